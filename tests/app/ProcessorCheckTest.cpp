#include "app/ProcessorCheck.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
        file.close();
        EXPECT_EQ(ProcessorCheck(path), c.expected) << c.contents;
    }
    EXPECT_EQ(ProcessorCheck(dir.filePath(QStringLiteral("missing"))), -1);
}

} // namespace
} // namespace divari
