/*
 * Checks how raw device events are merged into bursts, using made-up time points instead of a real
 * clock, so nothing sleeps. Events go in through onEvent, and takeDue reports a finished burst
 * once and clears it. A burst ends 300 ms after its last event, or 1000 ms after its first if that
 * comes sooner.
 */
#include "platform/DeviceChangeDebounce.h"

#include <gtest/gtest.h>

#include <vector>

namespace divari {
namespace {

using namespace std::chrono_literals;
using Clock = DeviceChangeDebounce::Clock;

// Raw events at the given milliseconds; the times (ms) at which bursts are
// raised, polling every millisecond as a timer would wake.
std::vector<int> Raised(const std::vector<int> &eventsMs, int untilMs)
{
    const Clock::time_point origin{};
    DeviceChangeDebounce debounce;
    std::vector<int> raised;
    std::size_t next = 0;
    for (int t = 0; t <= untilMs; ++t) {
        // The times must ascend, or a late entry would block those behind it. Events of this
        // millisecond go in before the poll, so one that falls on the deadline is seen first.
        while (next < eventsMs.size() && eventsMs[next] == t) {
            debounce.onEvent(origin + std::chrono::milliseconds(t));
            ++next;
        }
        if (debounce.takeDue(origin + std::chrono::milliseconds(t)))
            raised.push_back(t);
    }
    return raised;
}

TEST(DeviceChangeDebounce, BurstEndsAfterQuietOrAtTheLatestOneSecondAfterItBegan)
{
    struct Case {
        const char *what;
        std::vector<int> events;
        std::vector<int> raised;
    };
    const std::vector<Case> cases = {
        {"nothing happened", {}, {}},
        {"one event", {100}, {400}},
        {"a camera's nodes together", {100, 101, 102, 150}, {450}},
        {"events 299 ms apart are one burst", {0, 299, 598}, {898}},
        {"events 301 ms apart are two", {0, 301}, {300, 601}},
        {"a steady trickle is cut at one second", {0, 200, 400, 600, 800, 1000, 1200}, {1000, 1500}},
        {"unplug and plug again later", {0, 5, 2000, 2003}, {305, 2303}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Raised(c.events, 3000), c.raised) << c.what;
}

TEST(DeviceChangeDebounce, DeadlineIsTheEarlierOfQuietAndLongest)
{
    const Clock::time_point t0{};
    DeviceChangeDebounce debounce;
    EXPECT_FALSE(debounce.deadline());
    debounce.onEvent(t0);
    EXPECT_EQ(debounce.deadline(), t0 + 300ms);
    // Nobody took the burst at 300 ms, so this event still joins it. Quiet alone would end it at
    // 1200 ms, but the limit counted from the first event holds it to 1000 ms.
    debounce.onEvent(t0 + 900ms);
    EXPECT_EQ(debounce.deadline(), t0 + 1000ms);
    EXPECT_FALSE(debounce.takeDue(t0 + 999ms));
    EXPECT_TRUE(debounce.takeDue(t0 + 1000ms));
    EXPECT_FALSE(debounce.takeDue(t0 + 1001ms));
    EXPECT_FALSE(debounce.deadline());
}

} // namespace
} // namespace divari
