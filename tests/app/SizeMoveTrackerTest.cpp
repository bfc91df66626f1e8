#include "app/SizeMoveTracker.h"

#include <gtest/gtest.h>

#include <QTest>

namespace divari {
namespace {

TEST(SizeMoveTracker, ARunOfFrameChangesIsOneDragThatEndsWhenTheyStop)
{
    int enters = 0;
    int exits = 0;
    SizeMoveTracker tracker([&] { ++enters; }, [&] { ++exits; }, 50);
    for (int change = 0; change < 5; ++change) {
        tracker.frameChanged();
        QTest::qWait(10);
    }
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(exits, 0) << "a drag still moving has not ended";
    EXPECT_TRUE(tracker.dragging());
    QTRY_COMPARE(exits, 1);
    EXPECT_FALSE(tracker.dragging());

    tracker.frameChanged();
    EXPECT_EQ(enters, 2);
    QTRY_COMPARE(exits, 2);
}

} // namespace
} // namespace divari
