/*
 * Checks the window title text and the frame rate average shown in it, comparing whole strings so
 * that a moved blank or tag fails the test.
 */
#include "capture/display/StatusText.h"

#include <gtest/gtest.h>

namespace divari {
namespace {

TEST(StatusText, TitleFormatPadsTimeWithBlanksAndListsTheTags)
{
    const QDateTime morning(QDate(2026, 3, 7), QTime(9, 5, 3));
    // No flag is set, yet eight blanks end the title: the gaps around the tags (2 + 2 + 3 + 1 in
    // the full title below) stay when the tags are empty.
    EXPECT_EQ(FormatStatusTitle(morning, 29, 0, {}),
              QStringLiteral("DIVARI - RMS-5100 XT / QD-410WKS / QD-470WKS / RMS-3000 [Ver 1.3.2.0]   "
                             "2026/03/07  9: 5: 3 \u2014 [Live 29 fps ] [AVI 0 fps]        "));

    StatusFlags all;
    all.inputMode = 2;
    all.strobe = true;
    all.autoDateFolder = true;
    all.hue = true;
    const QDateTime evening(QDate(2026, 12, 15), QTime(23, 59, 10));
    EXPECT_EQ(FormatStatusTitle(evening, 60, 58, all),
              QStringLiteral("DIVARI - RMS-5100 XT / QD-410WKS / QD-470WKS / RMS-3000 [Ver 1.3.2.0]   "
                             "2026/12/15 23:59:10 \u2014 [Live 60 fps ] [AVI 58 fps]  [Foot Switch Mode]  "
                             "[Strobe]   [Auto Date Folder] [Hue Use]"));
    all.inputMode = 1;
    EXPECT_TRUE(FormatStatusTitle(evening, 0, 0, all).contains(QStringLiteral("[Internal Mode]")));
}

TEST(StatusText, RateFallsToZeroWithinThreeSecondsInThirds)
{
    FpsRecord record;
    // The record acts as if it already held readings of 30, so a first 60 gives 120 / 3 = 40.
    EXPECT_EQ(record.add(60), (60 + 30 + 30) / 3);
    EXPECT_EQ(record.add(60), (60 + 60 + 30) / 3);
    EXPECT_EQ(record.add(60), 60);
    EXPECT_EQ(record.add(0), 40);
    EXPECT_EQ(record.add(0), 20);
    EXPECT_EQ(record.add(0), 0);
}

} // namespace
} // namespace divari
