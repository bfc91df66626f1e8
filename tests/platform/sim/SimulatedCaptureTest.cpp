#include "platform/sim/SimulatedCaptureBackend.h"

#include "PollUntil.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace divari {
namespace {

using namespace std::chrono_literals;
using TimePoint = SimulatedClock::TimePoint;

// Only ends a test that would otherwise hang (preparing the picture alone is
// slow under the sanitizers).
constexpr auto kHangGuard = 60s;

using test::PollUntil;

// Stream time that moves only when the test moves it. It tells the test which
// deadline the stream waits for, so that frames can be stepped one by one.
class StepClock final : public SimulatedClock {
public:
    TimePoint now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void waitUntil(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, TimePoint due) override
    {
        {
            std::lock_guard guard(mutex_);
            if (now_ >= due)
                return;
            waiting_ = due;
            streamWake_ = &wake;
            streamMutex_ = lock.mutex();
        }
        changed_.notify_all();
        wake.wait(lock);
    }

    void set(TimePoint to)
    {
        std::condition_variable *wake = nullptr;
        std::mutex *streamMutex = nullptr;
        {
            std::lock_guard lock(mutex_);
            now_ = to;
            waiting_.reset();
            wake = streamWake_;
            streamMutex = streamMutex_;
        }
        if (streamMutex) {
            // The stream holds its mutex from reading the time until it waits:
            // once we have it, the stream either waits or reads the new time.
            std::lock_guard lock(*streamMutex);
        }
        if (wake)
            wake->notify_all();
    }

    // Waits until the stream waits for a deadline not yet reached.
    bool waitForWaiter(TimePoint *due)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kHangGuard, [this] { return waiting_.has_value(); }))
            return false;
        *due = *waiting_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{std::chrono::hours(1000)};
    std::optional<TimePoint> waiting_;
    std::condition_variable *streamWake_ = nullptr;
    std::mutex *streamMutex_ = nullptr;
};

// Stream time `periods` frames after `origin`, reckoned as the device does.
TimePoint FramesAfter(TimePoint origin, double fps, double periods)
{
    const std::chrono::duration<double> period(1.0 / fps);
    return origin + std::chrono::duration_cast<TimePoint::duration>(period * periods);
}

double PeriodsBetween(TimePoint from, TimePoint to, double fps)
{
    return std::chrono::duration<double>(to - from).count() * fps;
}

// Takes a stream's frames and still presses and tells the test what came.
class Recorder {
public:
    FrameCallback frameCallback()
    {
        return [this](FrameBuffer &frame) { onFrame(frame); };
    }
    StillCallback stillCallback()
    {
        return [this] { onStill(); };
    }

    int frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    int stills() const
    {
        std::lock_guard lock(mutex_);
        return stills_;
    }
    // Waits until at least `count` frames (or stills) came.
    bool waitFrames(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return frames_ >= count; });
    }
    bool waitStills(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangGuard, [&] { return stills_ >= count; });
    }
    // Whether a frame callback is running now.
    bool inFrame() const { return inFrame_; }

    // From now on a callback is a fault.
    void markStopped()
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    bool callbackAfterStop() const
    {
        std::lock_guard lock(mutex_);
        return lateCallback_;
    }

    void setWork(std::chrono::milliseconds work) { work_ = work; }
    // Runs inside the next frame callbacks (on the streaming thread).
    void setInsideFrame(std::function<void()> inside)
    {
        std::lock_guard lock(mutex_);
        inside_ = std::move(inside);
    }

    struct Seen {
        int width = 0;
        int height = 0;
        std::size_t stride = 0;
        std::size_t bytes = 0;
        double blue = 0;
        double green = 0;
        double red = 0;
        std::size_t firstHash = 0;
        std::size_t lastHash = 0;
        std::thread::id frameThread;
        std::thread::id stillThread;
    };
    Seen seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void onFrame(FrameBuffer &frame)
    {
        inFrame_ = true;
        // Mean colour on a sparse grid, and a fingerprint of the middle row.
        double sum[3] = {0, 0, 0};
        int samples = 0;
        for (int y = 0; y < frame.height; y += 16) {
            const uint8_t *row = frame.data + static_cast<std::size_t>(y) * frame.stride;
            for (int x = 0; x < frame.width; x += 16, ++samples)
                for (int c = 0; c < 3; ++c)
                    sum[c] += row[x * 3 + c];
        }
        const std::size_t hash = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char *>(frame.data) + frame.stride * static_cast<std::size_t>(frame.height / 2),
                             static_cast<std::size_t>(frame.width) * 3));
        // The frame is ours to change; the next one must not show it.
        std::memset(frame.data, 0, frame.bytes);

        std::function<void()> inside;
        {
            std::lock_guard lock(mutex_);
            if (stopped_)
                lateCallback_ = true;
            seen_.width = frame.width;
            seen_.height = frame.height;
            seen_.stride = frame.stride;
            seen_.bytes = frame.bytes;
            seen_.blue = sum[0] / samples;
            seen_.green = sum[1] / samples;
            seen_.red = sum[2] / samples;
            if (frames_ == 0)
                seen_.firstHash = hash;
            seen_.lastHash = hash;
            seen_.frameThread = std::this_thread::get_id();
            inside = inside_;
        }
        if (inside)
            inside();
        const std::chrono::milliseconds work = work_;
        if (work.count() > 0)
            std::this_thread::sleep_for(work);
        {
            std::lock_guard lock(mutex_);
            ++frames_;
        }
        inFrame_ = false;
        changed_.notify_all();
    }

    void onStill()
    {
        {
            std::lock_guard lock(mutex_);
            if (stopped_)
                lateCallback_ = true;
            seen_.stillThread = std::this_thread::get_id();
            ++stills_;
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int frames_ = 0;
    int stills_ = 0;
    bool stopped_ = false;
    bool lateCallback_ = false;
    std::atomic<std::chrono::milliseconds> work_{0ms};
    std::atomic<bool> inFrame_{false};
    std::function<void()> inside_;
    Seen seen_;
};

CaptureDeviceInfo Listed(SimulatedCaptureBackend &backend, int index)
{
    return backend.listDevices().at(static_cast<std::size_t>(index));
}

std::vector<CaptureFormat> BothFourccs(std::vector<std::pair<int, int>> sizes, bool mjpegFirst)
{
    std::vector<CaptureFormat> formats;
    for (const auto &[width, height] : sizes) {
        const CaptureFormat mjpeg{V4L2_PIX_FMT_MJPEG, width, height};
        const CaptureFormat yuyv{V4L2_PIX_FMT_YUYV, width, height};
        formats.push_back(mjpegFirst ? mjpeg : yuyv);
        formats.push_back(mjpegFirst ? yuyv : mjpeg);
    }
    return formats;
}

TEST(SimulatedCaptureTest, ListsEveryNamedCameraWithItsOwnId)
{
    SimulatedCaptureBackend backend({"QD-410WKS", "TMS-3000 ", "No Such Camera", "QD-410WKS"});
    EXPECT_TRUE(backend.isSimulated());
    EXPECT_EQ(backend.cameraCount(), 4);
    const std::vector<CaptureDeviceInfo> expected = {
        {"QD-410WKS", "sim:0"}, {"TMS-3000 ", "sim:1"}, {"No Such Camera", "sim:2"}, {"QD-410WKS", "sim:3"}};
    EXPECT_EQ(backend.listDevices(), expected);

    // Open goes by id: the second camera of the same model is another device.
    std::unique_ptr<CaptureDevice> device = backend.open({"QD-410WKS", "sim:3"});
    ASSERT_TRUE(device);
    EXPECT_EQ(device->info(), expected[3]);
    EXPECT_FALSE(backend.open({"QD-410WKS", "sim:9"}));
    EXPECT_FALSE(backend.open({"QD-410WKS", "/dev/video0"}));
}

TEST(SimulatedCaptureTest, FormatsAreTheModelsSizesAsMjpegAndYuyv)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {"Gen HD Cam V5", {{1280, 720}, {1920, 1080}, {640, 480}}},
        {"Gen Cam V4", {{1920, 1080}, {1280, 720}}},
        {"TMS-3000 ", {{1280, 720}}},
        {"Gen PAL Capture Cam2", {{720, 576}}},
        {"QD-410WKS", {{1920, 1080}}},
        {"No Such Camera", {{640, 480}}},
    };
    for (bool mjpeg : {false, true}) {
        for (const Case &c : cases) {
            SimulatedCaptureBackend backend({c.name});
            backend.setMjpeg(mjpeg);
            std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
            ASSERT_TRUE(device) << c.name;
            const std::vector<CaptureFormat> expected = BothFourccs(c.sizes, mjpeg);
            EXPECT_EQ(device->formats(), expected) << c.name << (mjpeg ? " MJPEG" : " raw");
            EXPECT_EQ(device->currentFormat(), expected.front()) << c.name;
        }
    }
    // The constructor's choice is the same as setMjpeg's.
    SimulatedCaptureBackend mjpegBackend({"QD-410WKS"}, true);
    EXPECT_TRUE(mjpegBackend.mjpeg());
    EXPECT_EQ(mjpegBackend.open(Listed(mjpegBackend, 0))->currentFormat().fourcc, V4L2_PIX_FMT_MJPEG);
}

TEST(SimulatedCaptureTest, SetFormatTakesOnlyOfferedFormatsAndNotWhileStreaming)
{
    SimulatedCaptureBackend backend({"Gen HD Cam V5"});
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    ASSERT_TRUE(device);

    const CaptureFormat fullHd{V4L2_PIX_FMT_MJPEG, 1920, 1080};
    EXPECT_TRUE(device->setFormat(fullHd));
    EXPECT_EQ(device->currentFormat(), fullHd);
    EXPECT_FALSE(device->setFormat({V4L2_PIX_FMT_YUYV, 800, 600}));
    EXPECT_FALSE(device->setFormat({V4L2_PIX_FMT_RGB24, 1280, 720}));
    EXPECT_EQ(device->currentFormat(), fullHd);

    const CaptureFormat small{V4L2_PIX_FMT_YUYV, 640, 480};
    ASSERT_TRUE(device->setFormat(small));
    Recorder recorder;
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    EXPECT_FALSE(device->setFormat(fullHd));
    EXPECT_EQ(device->currentFormat(), small);
    device->stop();
    EXPECT_TRUE(device->setFormat(fullHd));
}

struct RateCase {
    const char *name;
    bool mjpeg;
    CaptureFormat format; // fourcc 0: the default
    int width;
    int height;
    double fps;
};

class SimulatedStreamTest : public ::testing::TestWithParam<RateCase> {};

// Frames come at the model's size and rate, tissue-coloured and moving;
// changing a frame in the callback does not spoil the next ones. Deadlines
// are counted from the start: a stream woken late keeps to them, not drifting.
TEST_P(SimulatedStreamTest, FramesAtTheModelsSizeAndRate)
{
    const RateCase &c = GetParam();
    SimulatedCaptureBackend backend({c.name}, c.mjpeg);
    auto clock = std::make_shared<StepClock>();
    backend.setClock(clock);
    const TimePoint origin = clock->now();
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    ASSERT_TRUE(device);
    if (c.format.fourcc != 0) {
        ASSERT_TRUE(device->setFormat(c.format));
    }
    EXPECT_EQ(device->currentFormat().fourcc, c.mjpeg ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV);

    Recorder recorder;
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    ASSERT_TRUE(recorder.waitFrames(1)); // the first at once
    for (int frame = 1; frame <= 8; ++frame) {
        TimePoint due;
        ASSERT_TRUE(clock->waitForWaiter(&due));
        EXPECT_NEAR(PeriodsBetween(origin, due, c.fps), frame, 1e-6);
        EXPECT_EQ(recorder.frames(), frame);
        // Woken a little late: the next deadline stays where it was.
        clock->set(FramesAfter(origin, c.fps, frame + 0.4));
    }
    ASSERT_TRUE(recorder.waitFrames(9));
    device->stop();

    EXPECT_EQ(recorder.frames(), 9);
    const Recorder::Seen seen = recorder.seen();
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.height, c.height);
    EXPECT_EQ(seen.stride, static_cast<std::size_t>(c.width) * 3);
    EXPECT_EQ(seen.bytes, seen.stride * static_cast<std::size_t>(c.height));
    EXPECT_GT(seen.red, seen.green + 30) << "pinkish red";
    EXPECT_GT(seen.red, seen.blue + 30) << "pinkish red";
    EXPECT_NE(seen.firstHash, seen.lastHash) << "the picture moves";
}

INSTANTIATE_TEST_SUITE_P(
    Models, SimulatedStreamTest,
    ::testing::Values(RateCase{"QD-470WKS", false, {}, 1280, 720, 60.0},
                      RateCase{"Gen Video Camera V3", true, {}, 640, 480, 30.0},
                      RateCase{"Gen HD Cam V5", false, {V4L2_PIX_FMT_YUYV, 640, 480}, 640, 480, 120.0},
                      RateCase{"QD-410WKS", true, {}, 1920, 1080, 30.0},
                      RateCase{"No Such Camera", false, {}, 640, 480, 30.0}));

TEST(SimulatedCaptureTest, SlowConsumerMissesFramesInsteadOfQueueingThem)
{
    constexpr double kFps = 60.0;
    SimulatedCaptureBackend backend({"QD-470WKS"});
    auto clock = std::make_shared<StepClock>();
    backend.setClock(clock);
    const TimePoint origin = clock->now();
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    Recorder recorder;
    // The first four frames each keep the consumer 2.6 periods.
    int slowFrames = 4;
    double busyUntil = 0.0;
    recorder.setInsideFrame([&] {
        if (slowFrames > 0) {
            --slowFrames;
            busyUntil += 2.6;
            clock->set(FramesAfter(origin, kFps, busyUntil));
        }
    });
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));

    // Frames 0, 2, 5, 7 and 10 come, each the one due when the consumer was
    // done; a queue of the missed ones would bring all eleven before waiting.
    TimePoint due;
    ASSERT_TRUE(clock->waitForWaiter(&due));
    EXPECT_EQ(recorder.frames(), 5);
    EXPECT_NEAR(PeriodsBetween(origin, due, kFps), 11, 1e-6);

    // Fast again: the stream goes on at its rate.
    clock->set(due);
    ASSERT_TRUE(clock->waitForWaiter(&due));
    EXPECT_EQ(recorder.frames(), 6);
    EXPECT_NEAR(PeriodsBetween(origin, due, kFps), 12, 1e-6);
    device->stop();
}

TEST(SimulatedCaptureTest, StallStopsFramesAndResumingRestartsThem)
{
    constexpr double kFps = 60.0;
    SimulatedCaptureBackend backend({"QD-470WKS"});
    auto clock = std::make_shared<StepClock>();
    backend.setClock(clock);
    const TimePoint origin = clock->now();
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    Recorder recorder;
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    TimePoint due;
    ASSERT_TRUE(clock->waitForWaiter(&due)); // frame 0 came, none is in delivery

    // Stalled while fifty frames fall due. The still button works during a
    // stall; its presses, taken on the streaming thread, show the stream
    // went round after the stall began.
    ASSERT_TRUE(backend.stall(0, true));
    clock->set(FramesAfter(origin, kFps, 50.5));
    for (int press = 1; press <= 2; ++press) {
        EXPECT_TRUE(backend.pressStill(0));
        ASSERT_TRUE(recorder.waitStills(press));
    }
    EXPECT_EQ(recorder.frames(), 1);
    EXPECT_FALSE(device->unplugged());

    // Resuming brings the frame due now and none of the missed ones: the
    // stream soon waits again, at most a period ahead.
    ASSERT_TRUE(backend.stall(0, false));
    ASSERT_TRUE(clock->waitForWaiter(&due));
    EXPECT_GE(recorder.frames(), 2);
    EXPECT_LE(recorder.frames(), 3);
    const double ahead = PeriodsBetween(clock->now(), due, kFps);
    EXPECT_GT(ahead, 0.0);
    EXPECT_LE(ahead, 1.0 + 1e-6);

    // Stopping a stalled stream does not wait for frames (the clock stands
    // still: it would wait for ever).
    ASSERT_TRUE(backend.stall(0, true));
    device->stop();

    // A stream started while the camera is stalled waits for the stall to end.
    Recorder second;
    ASSERT_TRUE(device->start(second.frameCallback(), second.stillCallback()));
    clock->set(FramesAfter(origin, kFps, 100));
    for (int press = 1; press <= 2; ++press) {
        EXPECT_TRUE(backend.pressStill(0));
        ASSERT_TRUE(second.waitStills(press));
    }
    EXPECT_EQ(second.frames(), 0);
    ASSERT_TRUE(backend.stall(0, false));
    EXPECT_TRUE(second.waitFrames(1));
    device->stop();
}

TEST(SimulatedCaptureTest, UnplugEndsStreamingAndReplugBringsTheCameraBack)
{
    SimulatedCaptureBackend backend({"QD-410WKS", "Gen HD Cam V5"});
    auto clock = std::make_shared<StepClock>();
    backend.setClock(clock);
    const CaptureDeviceInfo camera = Listed(backend, 1);
    std::unique_ptr<CaptureDevice> device = backend.open(camera);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->setFormat({V4L2_PIX_FMT_YUYV, 640, 480}));
    ASSERT_TRUE(device->setProperty(CameraProperty::Brightness, 12, PropertyMode::Manual));
    Recorder recorder;
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    TimePoint due;
    ASSERT_TRUE(clock->waitForWaiter(&due)); // frame 0 came, none is in delivery

    ASSERT_TRUE(backend.unplug(1));
    EXPECT_TRUE(device->unplugged());
    clock->set(due + 1h);
    // The stream ends by itself: a press then finds no stream to take it.
    EXPECT_TRUE(PollUntil([&] { return !backend.pressStill(1); })) << "no stream left to take a press";
    EXPECT_EQ(recorder.frames(), 1);
    const std::vector<CaptureDeviceInfo> onlyFirst = {{"QD-410WKS", "sim:0"}};
    EXPECT_EQ(backend.listDevices(), onlyFirst);
    EXPECT_FALSE(backend.open(camera));
    EXPECT_FALSE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    EXPECT_FALSE(device->setProperty(CameraProperty::Brightness, 3, PropertyMode::Manual));
    EXPECT_EQ(device->getProperty(CameraProperty::Brightness), std::nullopt);

    ASSERT_TRUE(backend.replug(1));
    const std::vector<CaptureDeviceInfo> both = {{"QD-410WKS", "sim:0"}, {"Gen HD Cam V5", "sim:1"}};
    EXPECT_EQ(backend.listDevices(), both);
    EXPECT_TRUE(device->unplugged()) << "the old handle stays dead";
    EXPECT_FALSE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    device->stop();
    device.reset();

    backend.setClock(nullptr); // frames in real time from here
    std::unique_ptr<CaptureDevice> again = backend.open(camera);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->unplugged());
    EXPECT_EQ(again->getProperty(CameraProperty::Brightness), 0) << "a fresh camera is at its defaults";
    Recorder afterReplug;
    ASSERT_TRUE(again->start(afterReplug.frameCallback(), afterReplug.stillCallback()));
    EXPECT_TRUE(afterReplug.waitFrames(3));
    again->stop();

    EXPECT_FALSE(backend.unplug(2));
    EXPECT_FALSE(backend.replug(-1));
    EXPECT_FALSE(backend.stall(5, true));
    EXPECT_FALSE(backend.pressStill(2));
}

TEST(SimulatedCaptureTest, StillPressReachesOnStillOnTheStreamingThread)
{
    SimulatedCaptureBackend backend({"Gen Video Camera V3"});
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    EXPECT_FALSE(backend.pressStill(0)) << "not streaming";

    Recorder recorder;
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    ASSERT_TRUE(recorder.waitFrames(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(backend.pressStill(0));
    ASSERT_TRUE(recorder.waitStills(3));
    device->stop();
    EXPECT_EQ(recorder.stills(), 3);
    const Recorder::Seen seen = recorder.seen();
    EXPECT_EQ(seen.stillThread, seen.frameThread);
    EXPECT_NE(seen.stillThread, std::this_thread::get_id());
    EXPECT_FALSE(backend.pressStill(0));
}

TEST(SimulatedCaptureTest, StopIsPromptAndNoCallbackRunsAfterIt)
{
    SimulatedCaptureBackend backend({"QD-410WKS"});
    auto clock = std::make_shared<StepClock>();
    std::unique_ptr<CaptureDevice> waiting;
    {
        // A stream waiting for its next frame is woken by stop(): the clock
        // stands still, so a stop that only waited out the deadline would
        // never return.
        backend.setClock(clock);
        waiting = backend.open(Listed(backend, 0));
        Recorder recorder;
        ASSERT_TRUE(waiting->start(recorder.frameCallback(), recorder.stillCallback()));
        TimePoint due;
        ASSERT_TRUE(clock->waitForWaiter(&due));
        waiting->stop();
        EXPECT_FALSE(backend.pressStill(0)) << "the stream is gone";
        EXPECT_EQ(recorder.frames(), 1);
        backend.setClock(nullptr);
    }
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    std::vector<std::unique_ptr<Recorder>> stopped;
    for (const auto work : {0ms, 40ms}) {
        auto recorder = std::make_unique<Recorder>();
        recorder->setWork(work); // with work, stop() mostly meets a callback in progress
        ASSERT_TRUE(device->start(recorder->frameCallback(), recorder->stillCallback()));
        ASSERT_TRUE(recorder->waitFrames(3));
        backend.pressStill(0);
        device->stop();
        // The callback in progress, if any, has returned.
        EXPECT_FALSE(recorder->inFrame());
        recorder->markStopped();
        EXPECT_FALSE(backend.pressStill(0)) << "the stream is gone";
        device->stop(); // twice is harmless
        stopped.push_back(std::move(recorder));
    }
    // Nothing the later streams did reached the earlier recorders.
    for (const auto &recorder : stopped)
        EXPECT_FALSE(recorder->callbackAfterStop());
}

TEST(SimulatedCaptureTest, StopFromWithinAFrameCallbackEndsTheStream)
{
    SimulatedCaptureBackend backend({"QD-470WKS"});
    auto clock = std::make_shared<StepClock>();
    backend.setClock(clock);
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    Recorder recorder;
    // The frame stops the stream after moving the clock past many deadlines.
    recorder.setInsideFrame([&] {
        clock->set(clock->now() + 1h);
        device->stop();
    });
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    ASSERT_TRUE(recorder.waitFrames(1));
    // The stream has ended once the camera takes another stream.
    std::unique_ptr<CaptureDevice> next = backend.open(Listed(backend, 0));
    Recorder other;
    EXPECT_TRUE(PollUntil([&] { return next->start(other.frameCallback(), other.stillCallback()); }));
    next->stop();
    EXPECT_EQ(recorder.frames(), 1);
    device.reset(); // joins the ended stream
}

TEST(SimulatedCaptureTest, OneStreamPerCameraAtATime)
{
    SimulatedCaptureBackend backend({"Gen Video Camera V3", "Gen Video Camera V3"});
    std::unique_ptr<CaptureDevice> first = backend.open(Listed(backend, 0));
    std::unique_ptr<CaptureDevice> second = backend.open(Listed(backend, 0));
    std::unique_ptr<CaptureDevice> other = backend.open(Listed(backend, 1));
    Recorder a;
    Recorder b;
    Recorder c;
    ASSERT_TRUE(first->start(a.frameCallback(), a.stillCallback()));
    EXPECT_FALSE(first->start(a.frameCallback(), a.stillCallback())) << "already streaming";
    EXPECT_FALSE(second->start(b.frameCallback(), b.stillCallback())) << "camera busy";
    EXPECT_TRUE(other->start(c.frameCallback(), c.stillCallback())) << "another camera of the same model";
    first->stop();
    EXPECT_TRUE(second->start(b.frameCallback(), b.stillCallback()));
    EXPECT_TRUE(b.waitFrames(1));
    EXPECT_TRUE(c.waitFrames(1));
    second->stop();
    other->stop();
}

TEST(SimulatedCaptureTest, OpenDeviceOutlivesTheBackend)
{
    auto backend = std::make_unique<SimulatedCaptureBackend>(std::vector<std::string>{"Gen Video Camera V3"});
    std::unique_ptr<CaptureDevice> device = backend->open(Listed(*backend, 0));
    Recorder recorder;
    ASSERT_TRUE(device->start(recorder.frameCallback(), recorder.stillCallback()));
    ASSERT_TRUE(recorder.waitFrames(1));
    backend.reset();
    const int frames = recorder.frames();
    EXPECT_TRUE(recorder.waitFrames(frames + 3));
    device->stop();
}

TEST(SimulatedCaptureTest, PropertiesAreRememberedAndStartAtTheModelsDefaults)
{
    SimulatedCaptureBackend backend({"Gen HD Cam V5", "No Such Camera"});
    std::unique_ptr<CaptureDevice> device = backend.open(Listed(backend, 0));
    EXPECT_EQ(device->getProperty(CameraProperty::Saturation), 70);
    EXPECT_EQ(device->getProperty(CameraProperty::BacklightCompensation), 2) << "the HDR row";
    EXPECT_EQ(device->getProperty(CameraProperty::Roll), 0);
    EXPECT_EQ(device->getProperty(CameraProperty::Pan), std::nullopt) << "no model has pan";

    EXPECT_TRUE(device->setProperty(CameraProperty::Saturation, 99, PropertyMode::Manual));
    EXPECT_TRUE(device->setProperty(CameraProperty::Roll, 3, PropertyMode::Manual));
    EXPECT_TRUE(device->setProperty(CameraProperty::Exposure, -4, PropertyMode::Auto));
    EXPECT_EQ(device->getProperty(CameraProperty::Saturation), 99);
    EXPECT_EQ(device->getProperty(CameraProperty::Roll), 3);
    EXPECT_EQ(device->getProperty(CameraProperty::Exposure), -4);

    // The camera keeps its values when it is opened again.
    device.reset();
    device = backend.open(Listed(backend, 0));
    EXPECT_EQ(device->getProperty(CameraProperty::Saturation), 99);
    EXPECT_EQ(device->getProperty(CameraProperty::Roll), 3);

    std::unique_ptr<CaptureDevice> unknown = backend.open(Listed(backend, 1));
    EXPECT_EQ(unknown->getProperty(CameraProperty::Brightness), std::nullopt);
    EXPECT_TRUE(unknown->setProperty(CameraProperty::Brightness, 5, PropertyMode::Manual));
    EXPECT_EQ(unknown->getProperty(CameraProperty::Brightness), 5);
}

} // namespace
} // namespace divari
