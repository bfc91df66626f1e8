/*
 * Keeps the fixed table of supported HID devices and answers lookups by role or by option name. A
 * row's report identifiers and length are also enough to build a matching report descriptor, so
 * the table is the one source for both.
 */
#include "hid/HidDeviceTable.h"

#include <array>

namespace divari {

namespace {

constexpr uint8_t kCameraKeyInput[] = {kCameraKeyReport};
constexpr uint8_t kCameraKeyOutput[] = {kCameraCommandReport};
constexpr uint8_t kFootSwitchInput[] = {kPedal1Report, kPedal2Report};
constexpr uint8_t kStrobeInput[] = {kStrobeStatusReport};
constexpr uint8_t kStrobeOutput[] = {kStrobeCommandReport};

// Rows must stand in the order of their role indexes. The foot switch has no output reports, so
// its output list is empty.
constexpr std::array<HidDeviceRow, kHidRoleCount> kTable = {{
    {HidRole::CameraKey, "camerakey", "Camera Key", "The camera head's key interface", kHidVendor,
     kCameraKeyProduct, kCameraKeyInput, kCameraKeyOutput, kHidReportBytes},
    {HidRole::FootSwitch,
     "footswitch",
     "Foot Switch",
     "The foot switch",
     kHidVendor,
     kFootSwitchProduct,
     kFootSwitchInput,
     {},
     kHidReportBytes},
    {HidRole::Strobe, "strobe", "Strobe Light", "The strobe light", kHidVendor, kStrobeProduct, kStrobeInput,
     kStrobeOutput, kHidReportBytes},
}};

// Evaluated at compile time, so a misplaced row stops the build instead of returning the wrong
// device.
constexpr bool InRoleOrder()
{
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (HidRoleIndex(kTable[i].role) != i)
            return false;
    }
    return true;
}
static_assert(InRoleOrder(), "HidDevice() finds a row by its role's index");

} // namespace

std::span<const HidDeviceRow> HidDeviceTable()
{
    return kTable;
}

const HidDeviceRow &HidDevice(HidRole role)
{
    return kTable[HidRoleIndex(role)];
}

// The match is exact, including case; an unknown name gives nothing.
std::optional<HidRole> HidRoleFromOption(std::string_view option)
{
    for (const HidDeviceRow &row : kTable) {
        if (row.option == option)
            return row.role;
    }
    return std::nullopt;
}

std::vector<uint8_t> VendorReportDescriptor(std::span<const uint8_t> inputIds,
                                            std::span<const uint8_t> outputIds, std::size_t reportBytes)
{
    // Size, count and logical range are global items, so stated once they hold for each report
    // below. The count leaves out the identifier byte: a 64-byte report declares 63.
    std::vector<uint8_t> d = {
        0x06, 0x00,
        0xFF,       // Usage Page (vendor 0xFF00)
        0x09, 0x01, // Usage (1)
        0xA1, 0x01, // Collection (Application)
        0x15, 0x00, //   Logical Minimum (0)
        0x26, 0xFF,
        0x00,                                        //   Logical Maximum (255)
        0x75, 0x08,                                  //   Report Size (8)
        0x95, static_cast<uint8_t>(reportBytes - 1), //   Report Count
    };
    // Usage 1 names the collection, so reports start at 2 and the number runs on through both
    // loops: two inputs take 2 and 3, and a following output would take 4.
    uint8_t usage = 0x02;
    for (uint8_t id : inputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x81, 0x02}); // Report ID, Usage, Input (Data,Var,Abs)
    for (uint8_t id : outputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x91, 0x02}); // Report ID, Usage, Output (Data,Var,Abs)
    d.push_back(0xC0);                                            // End Collection
    return d;
}

std::vector<uint8_t> HidDeviceDescriptor(const HidDeviceRow &row)
{
    return VendorReportDescriptor(row.inputReports, row.outputReports, row.reportBytes);
}

} // namespace divari
