#pragma once

// The three USB HID devices of the lab: the program's own device model (ids,
// report identifiers, report descriptors, the strobe light's answers), so
// that the lab's emulator and the simulated devices play the same devices.

#include "hid/HidDevicePath.h"
#include "hid/SimulatedHidModel.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace divari::lab {

using divari::kCameraKeyProduct;
using divari::kFootSwitchProduct;
using divari::kHidVendor;
using divari::kStrobeProduct;

constexpr std::size_t kReportBytes = divari::kSimulatedReportBytes;

using divari::kCameraCommandReport;
using divari::kCameraKeyReport;
using divari::kPedal1Report;
using divari::kPedal2Report;
using divari::kStrobeCommandReport;
using divari::kStrobeStatusReport;

using HidKind = divari::SimulatedHidKind;
using HidDeviceInfo = divari::SimulatedHidInfo;

inline HidDeviceInfo DeviceInfo(HidKind kind)
{
    return divari::SimulatedHidDevice(kind);
}

inline std::optional<HidKind> KindFromOption(std::string_view option)
{
    return divari::SimulatedHidKindFromOption(option);
}

using divari::StrobeChecksumOk;
using divari::StrobeFrame;

} // namespace divari::lab
