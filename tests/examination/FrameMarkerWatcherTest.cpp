// The frame-marker watcher (pThread_sample): the marker in a frame, and the
// loop that looks once per new frame and hands a marker on after letting go
// of the frame's lock.
#include "examination/FrameMarkerWatcher.h"
#include "capture/FrameSignal.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace divari;

namespace {

cv::Mat FrameWithPixel(int width, int height, int row, int column, cv::Vec3b bgr, int type = CV_8UC3)
{
    cv::Mat frame(height, width, type, cv::Scalar::all(40));
    if (type == CV_8UC3)
        frame.at<cv::Vec3b>(row, column) = bgr;
    return frame;
}

TEST(FrameHasMarker, FrameSizeDecidesPlaceAndColourBadFramesHaveNone)
{
    struct Case {
        const char *what;
        cv::Mat frame;
        bool marker;
    };
    const Case cases[] = {
        {"640x480 red 120: too bright for standard definition",
         FrameWithPixel(640, 480, 478, 638, {0, 0, 120}), false},
        {"640x480 red 80", FrameWithPixel(640, 480, 478, 638, {0, 0, 80}), true},
        {"1920x1080 red 120", FrameWithPixel(1920, 1080, 1078, 1915, {0, 0, 120}), true},
        {"1920x1080 at the standard-definition place", FrameWithPixel(1920, 1080, 1078, 1918, {0, 0, 120}),
         false},
        {"720x480 red 80 with some green", FrameWithPixel(720, 480, 478, 718, {0, 1, 80}), false},
        {"empty", cv::Mat(), false},
        {"too small", cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 80)), false},
        {"grey", cv::Mat(480, 640, CV_8UC1, cv::Scalar(0)), false},
        {"four channels", cv::Mat(480, 640, CV_8UC4, cv::Scalar(0, 0, 80, 0)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FrameHasMarker(c.frame), c.marker);
    }
}

// The loop on a thread of its own, fed frames by the test as the grabber
// feeds them.
class WatcherLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        FrameMarkerContext context{run_, sampleMutex_, sample_, frames_, [this] { onMarker(); }, &checked_};
        thread_ = std::thread([context] { RunFrameMarkerWatcher(context); });
    }
    void TearDown() override
    {
        run_ = 0;
        frames_.close();
        thread_.join();
    }

    // A new frame, as the grabber copies it; returns once the watcher has
    // looked at it.
    void feed(const cv::Mat &frame)
    {
        const uint64_t before = checked_.load();
        {
            std::lock_guard lock(sampleMutex_);
            frame.copyTo(sample_);
        }
        frames_.post();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (checked_.load() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(checked_.load(), before) << "the watcher did not look at the frame";
    }

    void onMarker()
    {
        // The frame's lock is free: another thread takes it at once.
        auto other = std::async(std::launch::async, [this] {
            const bool free = sampleMutex_.try_lock();
            if (free)
                sampleMutex_.unlock();
            return free;
        });
        lockFreeAtEveryMarker_ = lockFreeAtEveryMarker_ && other.get();
        ++markers_;
    }

    std::atomic<int32_t> run_{1};
    std::recursive_mutex sampleMutex_;
    cv::Mat sample_;
    FrameSignal frames_;
    std::atomic<uint64_t> checked_{0};
    std::atomic<int> markers_{0};
    bool lockFreeAtEveryMarker_ = true;
    std::thread thread_;
};

TEST_F(WatcherLoop, OneMarkerPerAppearanceCalledWithTheFrameLockFree)
{
    const cv::Mat plain = FrameWithPixel(720, 480, 478, 718, {0, 0, 0});
    const cv::Mat marked = FrameWithPixel(720, 480, 478, 718, {0, 0, 80});
    for (const cv::Mat *frame : {&plain, &marked, &marked, &marked, &plain, &marked})
        ASSERT_NO_FATAL_FAILURE(feed(*frame));
    EXPECT_EQ(markers_.load(), 2);
    EXPECT_TRUE(lockFreeAtEveryMarker_);
    // A watcher that polled instead of waiting would have looked more often.
    EXPECT_EQ(checked_.load(), 6u) << "one look per frame";
}

} // namespace
