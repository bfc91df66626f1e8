// The main window on the V4L2 backend against the lab's loopback camera: the
// whole path from the kernel node through connection, grabber and display.
#include "LabPicture.h"
#include "LabProcess.h"

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "capture/SharedState.h"
#include "platform/v4l2/V4l2CaptureBackend.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <linux/videodev2.h>

#include <csignal>
#include <optional>

namespace divari {
namespace {

using namespace std::chrono_literals;
using lab::FixturePath;
using lab::FixtureProcess;

constexpr char kModel[] = "QD-410WKS";

class LiveWindowLab : public SimulatedWindowTest {
protected:
    void TearDown() override
    {
        SimulatedWindowTest::TearDown();
        for (FixtureProcess *fixture : {&feeder_, &button_}) {
            if (fixture->Pid() > 0) {
                fixture->Signal(SIGTERM);
                fixture->Stop();
            }
        }
    }

    // Feeds the loopback camera in MJPEG at the model's size.
    bool startFeeder()
    {
        std::string error;
        if (!feeder_.Start({FixturePath("devicelab_camera_feeder"), "--model", kModel, "--size", "1920x1080",
                            "--fps", "30", "--format", "mjpeg"},
                           &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const bool ready = feeder_.WaitFor("ready ", 30s).has_value();
        EXPECT_TRUE(ready) << "the feeder did not start:\n" << feeder_.Transcript();
        return ready;
    }

    // The frame number stamped into the live slot's copy of the last frame.
    std::optional<uint32_t> liveFrameNumber()
    {
        SharedState &shared = window_->shared();
        std::lock_guard lock(shared.g_DisplayMutex);
        const cv::Mat &slot = shared.g_SlotMat[0];
        if (slot.empty())
            return std::nullopt;
        // Read on green: white and black stay white and black.
        const lab::LumaView green{slot.data + 1, slot.cols, slot.rows, static_cast<int>(slot.step), 3};
        return lab::ReadFrameNumber(green);
    }

    std::unique_ptr<V4l2CaptureBackend> backend_;
    FixtureProcess feeder_;
    FixtureProcess button_;
    QDateTime now_{QDate(2026, 12, 15), QTime(9, 5, 3)};
};

TEST_F(LiveWindowLab, LoopbackCameraConnectsStreamsThroughTheGrabberAndItsRateFallsWhenItStalls)
{
    std::string error;
    ASSERT_TRUE(button_.Start({FixturePath("devicelab_still_button")}, &error)) << error;
    const auto plugged = button_.WaitFor("plugged ", 30s);
    ASSERT_TRUE(plugged) << button_.Transcript();
    V4l2BackendOptions options;
    options.stillButtonDevice = plugged->substr(8);
    options.framePath = framePath();
    backend_ = std::make_unique<V4l2CaptureBackend>(options);
    ASSERT_TRUE(startFeeder());

    openWindowOn(*backend_, [this] { return now_; });
    auto *combo = window_->controls().get<QComboBox>(kIdDeviceCombo);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), QString::fromLatin1(kModel));
    messages_.clear();

    window_->OnConnection();
    EXPECT_TRUE(messages_.texts().empty()) << messages_.texts().size() << " messages";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, 60000));
    EXPECT_TRUE(window_->controls().widget(kIdFreeze)->isEnabled());
    EXPECT_EQ(window_->session().device()->currentFormat().fourcc, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));

    // Frames reach the grabber and the live slot at the model's size, and
    // advance. (The emulated machine decodes only a few frames a second, and
    // the window's frame count starts again every second: the stamped
    // numbers are the proof.)
    std::optional<uint32_t> first;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (first = liveFrameNumber()).has_value(); }, 60000));
    EXPECT_EQ(window_->session().captureGrabber().nWidth.load(), 1920);
    EXPECT_EQ(window_->session().captureGrabber().nHeight.load(), 1080);
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveFrameNumber().value_or(0) > *first; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->windowTitle().contains(QStringLiteral("[Live ")); }, 60000));
    EXPECT_FALSE(window_->windowTitle().endsWith(QStringLiteral(" [Simulated devices]")));

    // The camera head's still button arrives on the GUI thread.
    ASSERT_TRUE(button_.Send("press"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->stillFreezeRequests() == 1; }, 60000)) << window_->stillFreezeRequests();

    // A stalled camera: the once-a-second title shows the rate falling to 0
    // within three refreshes of the last frame.
    ASSERT_TRUE(feeder_.Signal(SIGUSR1));
    ASSERT_TRUE(feeder_.WaitFor("paused", 30s)) << feeder_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->windowTitle().contains(QStringLiteral("[Live 0 fps ]")); }, 60000));
    EXPECT_EQ(window_->fpsAverage(), 0);

    // Fed again, frames come back. The window's count starts again every
    // second, but a frame shows in it until then; the title's average can
    // stay at 0 while a busy host slows the emulated machine below one
    // frame a second.
    ASSERT_TRUE(feeder_.Signal(SIGUSR2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->shared().g_nFrameCount.load() > 0; }, 60000));
}

} // namespace
} // namespace divari
