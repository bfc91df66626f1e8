#pragma once

// The three USB HID devices of the lab: ids, report identifiers and report
// descriptors. Every report is 8 bytes on the wire (identifier + 7 data
// bytes), which fits the strobe channel's 8-byte output buffer and leaves the
// zero tail behind the command bytes that the control reports expect.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace divari::lab {

constexpr uint16_t kHidVendor = 0x0483;
constexpr uint16_t kFootSwitchProduct = 0x4F80;
constexpr uint16_t kCameraKeyProduct = 0x7E60;
constexpr uint16_t kStrobeProduct = 0x4F88;

constexpr std::size_t kReportBytes = 8;

// Input report identifiers.
constexpr uint8_t kPedal1Report = 5;
constexpr uint8_t kPedal2Report = 6;
constexpr uint8_t kCameraKeyReport = 5;
constexpr uint8_t kStrobeStatusReport = 0x06;
// Output report identifiers.
constexpr uint8_t kCameraCommandReport = 0x01;
constexpr uint8_t kStrobeCommandReport = 0x02;

enum class HidKind { FootSwitch, CameraKey, Strobe };

struct HidDeviceInfo {
    HidKind kind;
    std::string_view option;   // name on the emulator's command line
    std::string_view name;     // product string the kernel reports
    uint16_t product;
    std::vector<uint8_t> descriptor;
};

// Vendor-defined page; one 7-byte data field per report identifier.
inline std::vector<uint8_t> MakeDescriptor(std::span<const uint8_t> inputIds,
                                           std::span<const uint8_t> outputIds)
{
    std::vector<uint8_t> d = {
        0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x07,       //   Report Count (7)
    };
    uint8_t usage = 0x02;
    for (uint8_t id : inputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x81, 0x02}); // Report ID, Usage, Input (Data,Var,Abs)
    for (uint8_t id : outputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x91, 0x02}); // Report ID, Usage, Output (Data,Var,Abs)
    d.push_back(0xC0); // End Collection
    return d;
}

inline HidDeviceInfo DeviceInfo(HidKind kind)
{
    static constexpr uint8_t pedals[] = {kPedal1Report, kPedal2Report};
    static constexpr uint8_t cameraIn[] = {kCameraKeyReport};
    static constexpr uint8_t cameraOut[] = {kCameraCommandReport};
    static constexpr uint8_t strobeIn[] = {kStrobeStatusReport};
    static constexpr uint8_t strobeOut[] = {kStrobeCommandReport};
    switch (kind) {
    case HidKind::FootSwitch:
        return {kind, "footswitch", "Lab Foot Switch", kFootSwitchProduct, MakeDescriptor(pedals, {})};
    case HidKind::CameraKey:
        return {kind, "camerakey", "Lab Camera Key", kCameraKeyProduct, MakeDescriptor(cameraIn, cameraOut)};
    case HidKind::Strobe:
        return {kind, "strobe", "Lab Strobe Light", kStrobeProduct, MakeDescriptor(strobeIn, strobeOut)};
    }
    return {kind, "", "", 0, {}};
}

inline std::optional<HidKind> KindFromOption(std::string_view option)
{
    for (HidKind kind : {HidKind::FootSwitch, HidKind::CameraKey, HidKind::Strobe}) {
        if (DeviceInfo(kind).option == option)
            return kind;
    }
    return std::nullopt;
}

// Strobe frames: identifier, code, value high, value low, sum of the four.
inline std::vector<uint8_t> StrobeFrame(uint8_t id, uint8_t code, uint16_t value)
{
    std::vector<uint8_t> f(kReportBytes, 0);
    f[0] = id;
    f[1] = code;
    f[2] = static_cast<uint8_t>(value >> 8);
    f[3] = static_cast<uint8_t>(value & 0xFF);
    f[4] = static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3]);
    return f;
}

inline bool StrobeChecksumOk(std::span<const uint8_t> f)
{
    return f.size() >= 5 && static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3]) == f[4];
}

} // namespace divari::lab
