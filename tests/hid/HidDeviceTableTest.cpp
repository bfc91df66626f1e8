// The device table: each row's report descriptor, as the simulated devices
// and the lab's emulator present it, gives the channel the report length the
// row states, and a command line's name finds the row.
#include "hid/HidDeviceTable.h"
#include "hid/HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <string>

using namespace divari;

namespace {

TEST(HidDeviceTable, EachRowsDescriptorGivesItsReportLengthAndItsNameFindsIt)
{
    ASSERT_EQ(HidDeviceTable().size(), kHidRoleCount);
    for (HidRole role : kHidRoles) {
        const HidDeviceRow &row = HidDevice(role);
        SCOPED_TRACE(std::string(row.option));
        EXPECT_EQ(row.role, role);
        EXPECT_EQ(HidRoleFromOption(row.option), role);
        const HidReportLengths lengths = ParseReportDescriptor(HidDeviceDescriptor(row));
        ASSERT_TRUE(lengths.ok) << lengths.error;
        EXPECT_TRUE(lengths.numbered);
        EXPECT_EQ(lengths.input, row.reportBytes);
        EXPECT_EQ(lengths.output, row.outputReports.empty() ? 0u : row.reportBytes);
    }
    EXPECT_FALSE(HidRoleFromOption("FootSwitch"));
    EXPECT_FALSE(HidRoleFromOption(""));
}

} // namespace
