#pragma once

#include "hid/HidOps.h"

#include <cstdint>
#include <string>

namespace divari {

// The hidraw node of the first USB HID device with these ids, in node order
// (hidraw2 before hidraw10); empty when none is attached. The ids are read
// as numbers from the HID device's kernel name ("0003:0483:4F80.0001").
std::string FindHidDevicePath(const HidOps &ops, uint16_t vendor, uint16_t product);

} // namespace divari
