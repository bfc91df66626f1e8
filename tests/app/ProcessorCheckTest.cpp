/*
 * Checks that ProcessorCheck returns 1 for a processor file whose vendor line names GenuineIntel,
 * and -1 for another vendor, no vendor line, an empty file or a missing one. One test writes small
 * files into a temporary folder; the other compares the result with its own scan of the running
 * machine's file.
 */
#include "app/ProcessorCheck.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <string>

namespace divari {
namespace {

TEST(ProcessorCheck, VendorDecidesAndUnreadableInfoCountsAsNotIntel)
{
    QTemporaryDir dir;
    struct Case {
        const char *contents;
        int expected;
    };
    const Case cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 2400.000\n", 1},
        {"processor\t: 0\nvendor_id\t: AuthenticAMD\n", -1},
        {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", -1}, // no vendor line (ARM)
        {"", -1},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("cpuinfo"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.contents);
        // Closing flushes QFile's buffer; the check opens the file by its path and could otherwise
        // find it still empty.
        file.close();
        EXPECT_EQ(ProcessorCheck(path), c.expected) << c.contents;
    }
    EXPECT_EQ(ProcessorCheck(dir.filePath(QStringLiteral("missing"))), -1);
}

// The kernel's own file reports a size of 0 however much it holds: the
// check still finds its vendor line.
TEST(ProcessorCheck, ReadsTheKernelsProcessorFile)
{
    std::ifstream info("/proc/cpuinfo");
    if (!info)
        GTEST_SKIP() << "no /proc/cpuinfo here";
    std::string line;
    int expected = -1;
    while (std::getline(info, line)) {
        // rfind from position 0 matches only at the start of a line. The first vendor line
        // decides.
        if (line.rfind("vendor_id", 0) == 0) {
            expected = line.find("GenuineIntel") != std::string::npos ? 1 : -1;
            break;
        }
    }
    EXPECT_EQ(ProcessorCheck(QStringLiteral("/proc/cpuinfo")), expected);
}

} // namespace
} // namespace divari
