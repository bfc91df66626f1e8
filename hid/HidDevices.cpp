/*
 * Builds the four-byte camera command and passes it to the virtual span overload, so the
 * implementing class decides where it goes.
 */
#include "hid/HidDevices.h"

#include <array>

namespace divari {

namespace {
constexpr uint8_t kCameraCommandReport = 0x01;
}

bool HidDevices::WriteCameraControlReport(uint8_t code, uint8_t value)
{
    const std::array<uint8_t, 4> report = {kCameraCommandReport, 0x00, code, value};
    return WriteCameraControlReport(std::span<const uint8_t>(report));
}

} // namespace divari
