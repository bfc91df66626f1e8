#pragma once

#include "hid/HidRole.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace divari {

// Vendor id of the camera head's control interface, the foot switch and the
// strobe light.
constexpr uint16_t kHidVendor = 0x0483;
constexpr uint16_t kCameraKeyProduct = 0x7E60;
constexpr uint16_t kFootSwitchProduct = 0x4F80;
constexpr uint16_t kStrobeProduct = 0x4F88;

// Every report of these devices is 8 bytes on the wire (identifier + 7 data
// bytes), which fits the strobe channel's 8-byte output buffer and leaves
// the zero tail behind the command bytes that the control reports expect.
constexpr std::size_t kHidReportBytes = 8;

// Input report identifiers.
constexpr uint8_t kPedal1Report = 5;
constexpr uint8_t kPedal2Report = 6;
constexpr uint8_t kCameraKeyReport = 5;
constexpr uint8_t kStrobeStatusReport = 0x06;
// Output report identifiers.
constexpr uint8_t kCameraCommandReport = 0x01;
constexpr uint8_t kStrobeCommandReport = 0x02;

// One HID device the program knows: the ids that find it, what the user
// and a command line call it, and its reports, from which its report
// descriptor is made wherever the program plays the device itself (the
// simulated devices, the device lab's emulator). The channels size their
// buffers from the descriptor the device gives, not from here.
struct HidDeviceRow {
    HidRole role;
    std::string_view option;      // on a command line: camerakey, footswitch, strobe
    std::string_view productName; // the USB product string
    std::string_view userName;    // in a sentence for the user: "The foot switch"
    uint16_t vendor;
    uint16_t product;
    std::span<const uint8_t> inputReports;  // identifiers
    std::span<const uint8_t> outputReports; // identifiers
    std::size_t reportBytes;                // each report, identifier included
};

// One row per role, in the roles' order.
std::span<const HidDeviceRow> HidDeviceTable();
const HidDeviceRow &HidDevice(HidRole role);
std::optional<HidRole> HidRoleFromOption(std::string_view option);

// Vendor-defined page; one data field of `reportBytes` - 1 bytes per report
// identifier.
std::vector<uint8_t> VendorReportDescriptor(std::span<const uint8_t> inputIds,
                                            std::span<const uint8_t> outputIds,
                                            std::size_t reportBytes = kHidReportBytes);
// The report descriptor of the row's device.
std::vector<uint8_t> HidDeviceDescriptor(const HidDeviceRow &row);

} // namespace divari
