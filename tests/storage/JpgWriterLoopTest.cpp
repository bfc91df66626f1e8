#include "storage/JpgWriterLoop.h"
#include "storage/StorageServices.h"

#include "PollUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace divari {
namespace {

using namespace std::chrono_literals;

// Only ends a test that would otherwise hang.
constexpr auto kHangGuard = 60s;

struct Flags {
    std::atomic<int32_t> run{1};
    std::atomic<int32_t> request{0};
    std::atomic<int32_t> jpgHold{0};
    std::atomic<int32_t> captureSlot{0};
    PollSleeper sleeper;
};

class CountingWriter final : public StillWriter {
public:
    explicit CountingWriter(Flags &flags) : flags_(flags) {}
    void SaveHeldFrame() override
    {
        ++saves;
        flags_.request = 0;
        flags_.jpgHold = 0;
    }
    std::atomic<int> saves{0};

private:
    Flags &flags_;
};

JpgWriterContext ContextOf(Flags &f, StillWriter *writer)
{
    return {f.run, f.request, f.jpgHold, f.captureSlot, writer, f.sleeper};
}

template <typename Predicate> bool WaitFor(Predicate done)
{
    return test::PollUntil(done, kHangGuard);
}

// Nudges the loop and waits until it has looked at the flags since.
bool LookedAfterNudge(PollSleeper &sleeper)
{
    const uint64_t nudge = sleeper.nudge();
    return WaitFor([&] { return sleeper.nudgeTaken() >= nudge && sleeper.sleeping(); });
}

TEST(JpgWriterLoop, HoldWithoutRequestIsReleasedAndNegativeSlotIsLeftAlone)
{
    Flags f;
    f.captureSlot = -1;
    f.jpgHold = 1;
    std::thread loop([&] { RunJpgWriterLoop(ContextOf(f, nullptr)); });
    ASSERT_TRUE(LookedAfterNudge(f.sleeper));
    EXPECT_EQ(f.jpgHold.load(), 1) << "a hold on a slot below 0 is not touched";

    f.captureSlot = 0;
    ASSERT_TRUE(LookedAfterNudge(f.sleeper));
    EXPECT_EQ(f.jpgHold.load(), 0);

    f.run = 0;
    f.sleeper.wake();
    loop.join();
}

// The loop sleeps until nudged: a request set meanwhile is served by the
// nudge that follows it, once, and no round runs while the wait is held.
TEST(JpgWriterLoop, RequestIsServedOnceAtTheNudgeThatFollowsIt)
{
    Flags f;
    CountingWriter writer(f);
    std::thread loop([&] { RunJpgWriterLoop(ContextOf(f, &writer)); });
    ASSERT_TRUE(WaitFor([&] { return f.sleeper.sleeping(); }));
    f.sleeper.hold(true);
    const uint64_t begun = f.sleeper.sleepsBegun();
    f.jpgHold = 1;
    f.request = 1;
    const uint64_t nudge = f.sleeper.nudge();
    EXPECT_EQ(f.sleeper.nudgeTaken(), nudge - 1) << "a held wait takes no nudge";
    EXPECT_EQ(f.sleeper.sleepsBegun(), begun);
    EXPECT_EQ(writer.saves.load(), 0);

    f.sleeper.hold(false);
    EXPECT_TRUE(WaitFor([&] { return writer.saves.load() == 1; }));
    ASSERT_TRUE(LookedAfterNudge(f.sleeper));
    EXPECT_EQ(writer.saves.load(), 1);

    f.run = 0;
    f.sleeper.wake();
    loop.join();
}

} // namespace
} // namespace divari
