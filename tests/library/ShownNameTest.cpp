/*
 * Checks that ShownFileName keeps a stored name on one line: a line feed, carriage return or tab
 * becomes a blank, a CR LF pair just one, and blanks at the ends or in runs stay.
 */
#include "library/ShownName.h"

#include <gtest/gtest.h>

namespace divari {
namespace {

TEST(ShownFileName, LineBreaksAndTabsBecomeBlanksAndNothingElseChanges)
{
    // The null name passes through too; QString compares null and empty as equal.
    const struct {
        QString stored;
        QString shown;
    } cases[] = {
        {QStringLiteral("2026_12_16_ 9_ 5_ 3.avi"), QStringLiteral("2026_12_16_ 9_ 5_ 3.avi")},
        {QStringLiteral("first\nsecond.avi"), QStringLiteral("first second.avi")},
        {QStringLiteral("first\r\nsecond\rthird.jpg"), QStringLiteral("first second third.jpg")},
        {QStringLiteral("\n\ttab  two.avi\n"), QStringLiteral("  tab  two.avi ")},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ShownFileName(c.stored), c.shown) << c.stored.toStdString();
        EXPECT_FALSE(ShownFileName(c.stored).contains(QLatin1Char('\n')));
    }
}

} // namespace
} // namespace divari
