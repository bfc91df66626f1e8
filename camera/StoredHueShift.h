#pragma once

#include <cstdint>

namespace divari {

// The software hue shift of the live picture goes round the hue circle.
inline constexpr int32_t kHueShiftMax = 179;

// The stored "HueControlData" as the shift to apply. A value outside
// 0 ... kHueShiftMax was not set by the dialog: the picture is shown without
// a shift rather than in colours nobody chose, and the log says so.
int32_t HueShiftFromStored(int32_t stored);

} // namespace divari
