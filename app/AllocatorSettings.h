#pragma once

namespace divari {

// Sets glibc's allocator up for a program that moves camera frames around;
// called once at the start, before any thread. See AllocatorSettings.cpp.
void SetAllocatorForFrames();

// The fixed size from which a block gets a mapping of its own.
inline constexpr int kLargeBlockBytes = 128 * 1024;

} // namespace divari
