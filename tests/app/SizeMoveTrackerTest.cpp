#include "app/SizeMoveTracker.h"

#include <gtest/gtest.h>

#include <QTest>

namespace divari {
namespace {

TEST(SizeMoveTracker, ARunOfFrameChangesIsOneDragThatEndsWhenTheyStop)
{
    int enters = 0;
    int exits = 0;
    int64_t now = 1000;
    int clockReads = 0;
    SizeMoveTracker tracker([&] { ++enters; }, [&] { ++exits; }, 50, nullptr, [&] {
        ++clockReads;
        return now;
    });
    for (int change = 0; change < 5; ++change) {
        tracker.frameChanged();
        now += 10;
    }
    EXPECT_EQ(enters, 1);

    // 60 ms after the first change but 20 after the last: the timer looks at
    // the clock (more than once) and the drag goes on.
    now = 1000 + 60;
    const int reads = clockReads;
    ASSERT_TRUE(QTest::qWaitFor([&] { return clockReads >= reads + 2; }, 60000));
    EXPECT_EQ(exits, 0) << "a drag still moving has not ended";
    EXPECT_TRUE(tracker.dragging());

    now = 1000 + 40 + 50;
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 1; }, 60000)) << exits;
    EXPECT_FALSE(tracker.dragging());

    tracker.frameChanged();
    EXPECT_EQ(enters, 2);
    now += 50;
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 2; }, 60000)) << exits;
}

} // namespace
} // namespace divari
