#pragma once

#include <cstdint>

namespace divari {

// The strobe light's stored settings, held as signed 16-bit numbers.
struct StrobeSettings {
    int16_t mode = 0;
    int16_t type = 0;
    int16_t brightness = 10;
    int16_t sync = 1;
    int16_t manualFreq = 100;

    bool operator==(const StrobeSettings &) const = default;
};

// "STROBE_INIT" holds this value when the other strobe values are valid.
constexpr int32_t kStrobeInitMarker = 80;

} // namespace divari
