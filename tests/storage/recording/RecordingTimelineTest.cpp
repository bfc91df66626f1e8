#include "storage/recording/RecordingTimeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace divari {
namespace {

using Clock = RecordingTimeline::Clock;

Clock::time_point At(double seconds)
{
    return Clock::time_point(std::chrono::nanoseconds(std::llround(seconds * 1e9)));
}

// Arrival times (in frames of 30 fps, after a start at 0) and the places
// they take: jitter stays in its place, frames that share a place are
// nudged on in order without drift, and a loss leaves its places empty.
TEST(RecordingTimelineTest, FramesTakeTheirOwnPlaceOrTheNextFreeOne)
{
    const struct {
        const char *name;
        std::vector<double> arrivals;
        std::vector<int64_t> places;
        int64_t missing;
    } cases[] = {
        {"steady", {0.2, 1.2, 2.2, 3.2}, {0, 1, 2, 3}, 0},
        {"jitter within half a frame", {0.5, 1.9, 2.1, 3.95, 4.4}, {0, 1, 2, 3, 4}, 0},
        {"two in one place", {0, 1, 1.1, 3, 4}, {0, 1, 2, 3, 4}, 0},
        {"a burst after a hold", {0, 1, 4, 4, 4, 4, 5, 6}, {0, 1, 4, 5, 6, 7, 8, 9}, 2},
        {"two lost", {0, 1, 4, 5}, {0, 1, 4, 5}, 2},
        {"a camera at twice the rate", {0, 0.5, 1, 1.5, 2, 2.5}, {0, 1, 2, 3, 4, 5}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTimeline timeline(30.0, At(0));
        std::vector<int64_t> places;
        for (double frame : c.arrivals)
            places.push_back(timeline.place(At(frame / 30.0)));
        EXPECT_EQ(places, c.places);
        EXPECT_EQ(timeline.missing(), c.missing);
        EXPECT_EQ(timeline.length(), c.places.back() + 1);
        EXPECT_EQ(timeline.frames(), int64_t(c.arrivals.size()));
    }
}

// The stop decides the length: right after the last frame nothing is added,
// later the places up to the stop are a gap; without any frame there is
// nothing to hold.
TEST(RecordingTimelineTest, TheStopEndsTheTimeline)
{
    RecordingTimeline soon(30.0, At(0));
    soon.place(At(0.01));
    soon.place(At(0.01 + 1 / 30.0));
    EXPECT_EQ(soon.finish(At(0.01 + 1.4 / 30.0)), 2);
    EXPECT_EQ(soon.missing(), 0);

    RecordingTimeline late(30.0, At(0));
    late.place(At(0));
    EXPECT_EQ(late.finish(At(2.0)), 60);
    EXPECT_EQ(late.missing(), 59);
    ASSERT_EQ(late.gaps().size(), 1u);
    EXPECT_EQ(late.gaps()[0].from, 1);
    EXPECT_EQ(late.gaps()[0].to, 60);

    RecordingTimeline none(30.0, At(0));
    EXPECT_EQ(none.finish(At(5.0)), 0);
    EXPECT_EQ(none.missing(), 0);
}

// The log line: counts and times, at most ten ranges and then an ellipsis;
// a recording without a gap or a loss says nothing.
TEST(RecordingTimelineTest, LogTextGivesCountsAndTheFirstTenRanges)
{
    RecordingTimeline clean(30.0, At(0));
    for (int i = 0; i < 5; ++i)
        clean.place(At(i / 30.0));
    EXPECT_TRUE(TimelineLogText(QStringLiteral("a.avi"), clean, 0).isEmpty());
    EXPECT_EQ(TimelineLogText(QStringLiteral("a.avi"), clean, 3),
              QStringLiteral("Recording a.avi: 3 frame(s) lost to a full queue"));

    // One place lost every 10 s, twelve times, then a long stall.
    RecordingTimeline gaps(10.0, At(0));
    for (int i = 0; i < 120; ++i)
        if (i % 10 != 5 || i == 0)
            gaps.place(At(i / 10.0));
    gaps.place(At(14.0));
    EXPECT_EQ(gaps.gapCount(), 13);
    EXPECT_EQ(
        TimelineLogText(QStringLiteral("b.avi"), gaps, 0),
        QString::fromUtf8("Recording b.avi: 32 of 141 frames missing (picture held) at 0.5 s\u20130.6 s, "
                          "1.5 s\u20131.6 s, 2.5 s\u20132.6 s, 3.5 s\u20133.6 s, 4.5 s\u20134.6 s, "
                          "5.5 s\u20135.6 s, 6.5 s\u20136.6 s, 7.5 s\u20137.6 s, 8.5 s\u20138.6 s, "
                          "9.5 s\u20139.6 s, \u2026"));
}

} // namespace
} // namespace divari
