#pragma once

#include "hid/HidOps.h"

#include <cstdint>
#include <string>

namespace divari {

// Vendor id of the camera head's control interface, the foot switch and the
// strobe light.
constexpr uint16_t kHidVendor = 0x0483;
constexpr uint16_t kCameraKeyProduct = 0x7E60;
constexpr uint16_t kFootSwitchProduct = 0x4F80;
constexpr uint16_t kStrobeProduct = 0x4F88;

// The hidraw node of the first USB HID device with these ids, in node order
// (hidraw2 before hidraw10); empty when none is attached. The ids are read
// as numbers from the HID device's kernel name ("0003:0483:4F80.0001").
std::string FindHidDevicePath(const HidOps &ops, uint16_t vendor, uint16_t product);

} // namespace divari
