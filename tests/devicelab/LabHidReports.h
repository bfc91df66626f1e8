#pragma once

// The three USB HID devices of the lab: the program's own device model (ids,
// report identifiers, report descriptors, the strobe light's answers), so
// that the lab's emulator and the simulated devices play the same devices.

#include "hid/HidDeviceTable.h"
#include "hid/sim/SimulatedStrobe.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace divari::lab {

using divari::kCameraKeyProduct;
using divari::kFootSwitchProduct;
using divari::kHidVendor;
using divari::kStrobeProduct;

constexpr std::size_t kReportBytes = divari::kHidReportBytes;

using divari::kCameraCommandReport;
using divari::kCameraKeyReport;
using divari::kPedal1Report;
using divari::kPedal2Report;
using divari::kStrobeCommandReport;
using divari::kStrobeStatusReport;

using HidKind = divari::HidRole;

// A device's row of the program's device table, with its report descriptor.
struct HidDeviceInfo {
    HidKind kind;
    std::string_view option;
    std::string_view name; // product string
    uint16_t product;
    std::vector<uint8_t> descriptor;
};

inline HidDeviceInfo DeviceInfo(HidKind kind)
{
    const divari::HidDeviceRow &row = divari::HidDevice(kind);
    return {kind, row.option, row.productName, row.product, divari::HidDeviceDescriptor(row)};
}

inline std::optional<HidKind> KindFromOption(std::string_view option)
{
    return divari::HidRoleFromOption(option);
}

using divari::StrobeChecksumOk;
using divari::StrobeFrame;

} // namespace divari::lab
