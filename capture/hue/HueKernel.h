#pragma once

#include <cstdint>

namespace divari::hue {

// What a vector kernel needs: the offset and the way the linked OpenCV turns
// HSV back into bytes. Plain data only: the kernels are built for other
// instruction sets and share no inline code with the rest.
struct KernelArgs {
    int offset = 0;
    bool fused = true;  // "1 - s * f" as one fused step
    bool rounds = false; // float to byte rounds (else truncates)
};

// Shift `count` pixels at `p` in place; each returns how many it did (whole
// vectors only), the caller finishes the rest. Call only when the CPU has
// the instruction set (see HueShift.cpp).
int ShiftRunAvx2(const KernelArgs &args, uint8_t *p, int count);
int ShiftRunAvx512(const KernelArgs &args, uint8_t *p, int count);

} // namespace divari::hue
