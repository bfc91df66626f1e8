#include "storage/JpgWriterLoop.h"
#include "storage/StorageServices.h"

#include "PollUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace divari {
namespace {

using namespace std::chrono_literals;

// Only ends a test that would otherwise hang.
constexpr auto kHangGuard = 60s;

// Counts the loop's polls and frame waits, and keeps them short so that the
// tests never wait out a real poll period.
class CountingSleeper final : public PollSleeper {
public:
    void sleepFor(std::chrono::milliseconds) override
    {
        count(polls_);
        PollSleeper::sleepFor(1ms);
    }
    void pauseFor(std::chrono::milliseconds) override
    {
        count(pauses_);
        PollSleeper::pauseFor(1ms);
    }
    // Waits until the loop has polled, or looked at the frame in flight, at
    // least `count` times.
    bool waitPolls(int count) { return waitCount(polls_, count); }
    bool waitPauses(int count) { return waitCount(pauses_, count); }

private:
    void count(int &counter)
    {
        {
            std::lock_guard lock(mutex_);
            ++counter;
        }
        changed_.notify_all();
    }
    bool waitCount(const int &counter, int atLeast)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return counter >= atLeast; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int polls_ = 0;
    int pauses_ = 0;
};

struct Flags {
    std::atomic<int32_t> run{1};
    std::atomic<int32_t> request{0};
    std::atomic<int32_t> jpgHold{0};
    std::atomic<int32_t> captureSlot{0};
    std::atomic<int32_t> newFrame{0};
    CountingSleeper sleeper;
};

class CountingWriter final : public StillWriter {
public:
    explicit CountingWriter(Flags &flags) : flags_(flags) {}
    void SaveHeldFrame() override
    {
        // The frame in flight must have been processed before the save.
        sawNewFrame = flags_.newFrame.load();
        ++saves;
        flags_.request = 0;
        flags_.jpgHold = 0;
    }
    std::atomic<int> saves{0};
    std::atomic<int> sawNewFrame{-1};

private:
    Flags &flags_;
};

JpgWriterContext ContextOf(Flags &f, StillWriter *writer)
{
    return {f.run, f.request, f.jpgHold, f.captureSlot, f.newFrame, writer, f.sleeper};
}

template <typename Predicate> bool WaitFor(Predicate done)
{
    return test::PollUntil(done, kHangGuard);
}

TEST(JpgWriterLoop, HoldWithoutRequestIsReleasedAndNegativeSlotIsLeftAlone)
{
    Flags f;
    f.captureSlot = -1;
    f.jpgHold = 1;
    std::thread loop([&] { RunJpgWriterLoop(ContextOf(f, nullptr)); });
    // Two rounds of the loop have seen the hold.
    ASSERT_TRUE(f.sleeper.waitPolls(2));
    EXPECT_EQ(f.jpgHold.load(), 1) << "a hold on a slot below 0 is not touched";

    f.captureSlot = 0;
    EXPECT_TRUE(WaitFor([&] { return f.jpgHold.load() == 0; }));

    f.run = 0;
    f.sleeper.wake();
    loop.join();
}

TEST(JpgWriterLoop, RequestWaitsForTheFrameInFlightThenSavesOnce)
{
    Flags f;
    CountingWriter writer(f);
    f.newFrame = 1;
    f.jpgHold = 1;
    f.request = 1;
    std::thread loop([&] { RunJpgWriterLoop(ContextOf(f, &writer)); });
    // The request has looked at the frame in flight twice.
    ASSERT_TRUE(f.sleeper.waitPauses(2));
    EXPECT_EQ(writer.saves.load(), 0) << "no save while a frame is being processed";

    f.newFrame = 0;
    EXPECT_TRUE(WaitFor([&] { return writer.saves.load() == 1; }));
    EXPECT_EQ(writer.sawNewFrame.load(), 0);

    f.run = 0;
    f.sleeper.wake();
    loop.join();
    EXPECT_EQ(writer.saves.load(), 1);
}

} // namespace
} // namespace divari
