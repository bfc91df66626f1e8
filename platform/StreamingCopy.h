#pragma once

#include <cstddef>

namespace divari {

// Copies `bytes` from `from` to `to` past the caches: for pictures that the
// copy's reader takes up later (a still, a recording, a stored slot), so
// that the copy neither reads the destination in first nor pushes the
// frame in hand out of the cache. The copy is complete and visible to other
// threads when it returns, as after memcpy.
void StreamingCopy(void *to, const void *from, std::size_t bytes);

} // namespace divari
