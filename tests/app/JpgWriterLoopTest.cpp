/*
 * Runs the still-writer loop on a thread of its own and steers it through shared atomic flags.
 * Each test sets the flags before the thread starts, changes one while it runs and watches the
 * result. To end, it clears the run flag, wakes the sleeper and joins, so the flags outlive the
 * loop.
 */
#include "storage/JpgWriterLoop.h"
#include "storage/StorageServices.h"

#include <gtest/gtest.h>

#include <thread>

namespace divari {
namespace {

struct Flags {
    std::atomic<int32_t> run{1};
    std::atomic<int32_t> request{0};
    std::atomic<int32_t> jpgHold{0};
    std::atomic<int32_t> captureSlot{0};
    std::atomic<int32_t> newFrame{0};
    PollSleeper sleeper;
};

class CountingWriter final : public StillWriter {
public:
    explicit CountingWriter(Flags &flags) : flags_(flags) {}
    void SaveHeldFrame() override
    {
        // The frame in flight must have been processed before the save.
        sawNewFrame = flags_.newFrame.load();
        // Counted after sawNewFrame is stored: the test waits for this count and then reads that
        // value.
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
    // Polls up to 2000 times with 1 ms sleeps, so at least two seconds pass before it gives up.
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// No request is ever made here, so the loop gets by with a null writer.
TEST(JpgWriterLoop, HoldWithoutRequestIsReleasedAndNegativeSlotIsLeftAlone)
{
    Flags f;
    f.captureSlot = -1;
    f.jpgHold = 1;
    std::thread loop([&] { RunJpgWriterLoop(ContextOf(f, nullptr)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(f.jpgHold.load(), 1) << "a hold on a slot below 0 is not touched";

    f.captureSlot = 0;
    EXPECT_TRUE(WaitFor([&] { return f.jpgHold.load() == 0; }));

    // Cleared before the wake, so that the woken loop finds 0 and ends.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(writer.saves.load(), 0) << "no save while a frame is being processed";

    f.newFrame = 0;
    EXPECT_TRUE(WaitFor([&] { return writer.saves.load() == 1; }));
    EXPECT_EQ(writer.sawNewFrame.load(), 0);

    f.run = 0;
    f.sleeper.wake();
    loop.join();
    // Read after the join, when no further save can come.
    EXPECT_EQ(writer.saves.load(), 1);
}

} // namespace
} // namespace divari
