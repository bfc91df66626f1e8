// The JPEG writer thread's save step on its own: what it asks of the window,
// in which order, and that closing cuts its sleeps short. Its sleeps are held
// so that they end only by close(); nothing here waits on the clock.
#include "storage/StillSaver.h"

#include "PollUntil.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace divari {
namespace {

// The window's side: a held frame, and a log of what the saver asked for.
class FakeWindow {
public:
    explicit FakeWindow(const std::atomic<int32_t> &jpgHold) : jpgHold_(jpgHold) {}

    StillSaverHooks hooks()
    {
        StillSaverHooks h;
        h.copyHeldFrame = [this] {
            log("copy");
            std::lock_guard lock(mutex_);
            return held_.clone();
        };
        h.releaseHeldFrame = [this] {
            // Still held: the grabber must not refill the frame being dropped.
            log(jpgHold_.load() ? "release" : "release after the hold ended");
            std::lock_guard lock(mutex_);
            held_.release();
        };
        h.storeStill = [this](const cv::Mat &image) {
            log("store");
            std::lock_guard lock(mutex_);
            stored_ = image.clone();
        };
        h.stillStored = [this] { log("stored"); };
        h.enableStillCommands = [this](bool enabled) { log(enabled ? "on" : "off"); };
        return h;
    }

    void hold(const cv::Mat &frame)
    {
        std::lock_guard lock(mutex_);
        held_ = frame;
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    cv::Mat stored() const
    {
        std::lock_guard lock(mutex_);
        return stored_;
    }
    bool heldEmpty() const
    {
        std::lock_guard lock(mutex_);
        return held_.empty();
    }

private:
    void log(const char *call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }

    const std::atomic<int32_t> &jpgHold_;
    mutable std::mutex mutex_;
    cv::Mat held_;
    cv::Mat stored_;
    std::vector<std::string> calls_;
};

struct Flags {
    std::atomic<int32_t> run{1};
    std::atomic<int32_t> jpgHold{0};
    std::atomic<int32_t> captureSlot{0};
};

using Calls = std::vector<std::string>;

TEST(StillSaver, CaptureThroughTheWriterLoopStoresTheHeldFrameThenCoolsDownUntilClosed)
{
    Flags f;
    FakeWindow window(f.jpgHold);
    StillSaver saver(f.jpgHold, window.hooks());
    const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    window.hold(frame);
    f.jpgHold = 1;
    saver.setRequest(1);
    EXPECT_EQ(saver.request(), 1);
    saver.sleeper().hold(true);

    std::thread loop([&] { RunJpgWriterLoop(saver.loopContext(f.run, f.captureSlot)); });
    // The cool-down after the still: everything but turning the commands on
    // again has happened.
    ASSERT_TRUE(test::PollUntil([&] { return saver.sleeper().sleeping(); }));
    EXPECT_EQ(window.calls(), (Calls{"copy", "off", "store", "stored", "release"}));
    EXPECT_EQ(cv::norm(window.stored(), frame, cv::NORM_INF), 0);
    EXPECT_TRUE(window.heldEmpty());
    EXPECT_EQ(f.jpgHold.load(), 0);
    EXPECT_EQ(saver.request(), 0);

    // Closing ends the held cool-down, and the loop's own sleeps after it.
    f.run = 0;
    saver.close();
    loop.join();
    EXPECT_EQ(window.calls(), (Calls{"copy", "off", "store", "stored", "release", "on"}));
}

TEST(StillSaver, HoldWithoutAFrameEndsTheRequestWithoutStoringOrTouchingTheCommands)
{
    Flags f;
    FakeWindow window(f.jpgHold);
    StillSaver saver(f.jpgHold, window.hooks());
    f.jpgHold = 1;
    saver.setRequest(1);
    // Closed first: its pause returns at once.
    saver.close();
    saver.SaveHeldFrame();
    EXPECT_EQ(window.calls(), Calls{"copy"});
    EXPECT_EQ(f.jpgHold.load(), 0);
    EXPECT_EQ(saver.request(), 0);
    EXPECT_EQ(saver.sleeper().sleepsBegun(), 1u);
}

} // namespace
} // namespace divari
