// The main window on the V4L2 backend against the lab's loopback camera: the
// whole path from the kernel node through connection, grabber and display.
#include "LabPicture.h"
#include "LabProcess.h"
#include "PollUntil.h"

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "capture/SharedState.h"
#include "hid/hidraw/HidrawDevices.h"
#include "hid/hidraw/SystemHidOps.h"
#include "platform/DeviceChangeListeners.h"
#include "platform/UdevDeviceMonitor.h"
#include "platform/v4l2/V4l2CaptureBackend.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <linux/videodev2.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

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

// Device change and reconnection on the real backends: a small camera
// whose frames the emulated machine keeps up with, so that only a stalled
// or gone feeder makes silent seconds.
constexpr char kSmallModel[] = "Gen Video Camera V3";

class ReconnectLab : public LiveWindowLab {
protected:
    void TearDown() override
    {
        LiveWindowLab::TearDown();
        if (udevdStarted_) {
            const int stopped = std::system("udevadm control --exit");
            EXPECT_EQ(stopped, 0);
        }
        for (FixtureProcess *fixture : {&smallFeeder_, &footSwitch_, &strobe_, &cameraKey_}) {
            if (fixture->Pid() > 0) {
                fixture->Signal(SIGTERM);
                fixture->Stop();
            }
        }
    }

    bool startSmallFeeder(const char *model = kSmallModel, const char *size = "640x480")
    {
        std::string error;
        if (!smallFeeder_.Start({FixturePath("devicelab_camera_feeder"), "--model", model, "--size", size,
                                 "--fps", "30", "--format", "yuyv"},
                                &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const bool ready = smallFeeder_.WaitFor("ready ", 30s).has_value();
        EXPECT_TRUE(ready) << "the feeder did not start:\n" << smallFeeder_.Transcript();
        return ready;
    }

    // Opens the window on the V4L2 backend and connects the small camera.
    void connectSmallCamera(const char *model = kSmallModel)
    {
        V4l2BackendOptions options;
        options.framePath = framePath();
        backend_ = std::make_unique<V4l2CaptureBackend>(options);
        openWindowOn(*backend_, [this] { return now_; });
        auto *combo = window_->controls().get<QComboBox>(kIdDeviceCombo);
        ASSERT_EQ(combo->count(), 1);
        ASSERT_EQ(combo->itemText(0), QString::fromLatin1(model));
        window_->OnConnection();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, 60000));
        ASSERT_TRUE(pictureAdvances());
    }

    // A frame newer than the one shown now reaches the live slot.
    bool pictureAdvances()
    {
        const std::optional<uint32_t> shown = liveFrameNumber();
        return QTest::qWaitFor(
            [&] {
                const std::optional<uint32_t> now = liveFrameNumber();
                return now.has_value() && now != shown && window_->shared().g_bStreamPause.load() == 0;
            },
            60000);
    }

    FixtureProcess smallFeeder_;
    FixtureProcess footSwitch_;
    FixtureProcess strobe_;
    FixtureProcess cameraKey_;
    // Outlive the window, which TearDown closes first.
    DeviceChangeListeners changes_;
    std::unique_ptr<UdevDeviceMonitor> monitor_;
    std::ostringstream hidLog_;
    std::unique_ptr<HidrawDevices> systemHid_;
    bool udevdStarted_ = false;

    // The window hears the system's device events and opens hidraw nodes.
    bool useSystemDevices(UdevDeviceMonitor::Source source = UdevDeviceMonitor::ChooseSource())
    {
        monitor_ = std::make_unique<UdevDeviceMonitor>(changes_, source);
        EXPECT_TRUE(monitor_->started()) << monitor_->error();
        systemHid_ = std::make_unique<HidrawDevices>(SystemHidOps(), messages_, hidLog_);
        hidDevices_ = systemHid_.get();
        deviceChanges_ = &changes_;
        return monitor_->started();
    }

    // Plugs one of the lab's uhid devices (footswitch, camerakey, strobe).
    bool plugHid(FixtureProcess &device, const char *kind)
    {
        std::string error;
        if (!device.Start({FixturePath("devicelab_hid_device"), "--device", kind}, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const bool plugged = device.WaitFor("plugged ", 30s).has_value();
        EXPECT_TRUE(plugged) << device.Transcript();
        return plugged;
    }

    // Starts udevd; true once the monitor would choose udev's source.
    bool startUdevd()
    {
        if (std::system("/lib/systemd/systemd-udevd --daemon") != 0)
            return false;
        udevdStarted_ = true;
        return divari::test::PollUntil(
            [] { return UdevDeviceMonitor::ChooseSource() == UdevDeviceMonitor::Source::Udev; }, 30s);
    }
};

TEST_F(ReconnectLab, FeederPausedEightSecondsReconnectsOnceAndThePictureReturnsOnResume)
{
    ASSERT_TRUE(startSmallFeeder());
    connectSmallCamera();
    const int before = window_->reconnections();
    const auto paused = std::chrono::steady_clock::now();
    ASSERT_TRUE(smallFeeder_.Signal(SIGUSR1));
    ASSERT_TRUE(smallFeeder_.WaitFor("paused", 30s)) << smallFeeder_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->reconnections() == before + 1; }, 60000));
    const auto eight = paused + 8s;
    if (std::chrono::steady_clock::now() < eight)
        QTest::qWait(static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(eight - std::chrono::steady_clock::now()).count()));
    ASSERT_TRUE(smallFeeder_.Signal(SIGUSR2));
    ASSERT_TRUE(pictureAdvances());
    EXPECT_EQ(window_->reconnections(), before + 1);
}

TEST_F(ReconnectLab, FeederEndedIsRetriedEveryFiveSecondsUntilANewFeederBringsThePictureBack)
{
    ASSERT_TRUE(startSmallFeeder());
    connectSmallCamera();
    const int before = window_->reconnections();
    smallFeeder_.Signal(SIGTERM);
    smallFeeder_.Stop();
    // The node is no camera while nobody feeds it: each rebuild fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->reconnections() >= before + 2; }, 90000));
    EXPECT_EQ(window_->session().device(), nullptr);
    ASSERT_TRUE(startSmallFeeder());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->session().device() != nullptr; }, 60000));
    EXPECT_TRUE(pictureAdvances());
}

// The kernel's device events through the libudev monitor: the strobe light
// and the foot switch unplugged and plugged again, one event each.
TEST_F(ReconnectLab, StrobeAndFootSwitchComeAndGoWhileTheStreamGoesOn)
{
    ASSERT_TRUE(useSystemDevices());
    UdevDeviceMonitor &monitor = *monitor_;
    HidrawDevices &hid = *systemHid_;
    ASSERT_TRUE(plugHid(footSwitch_, "footswitch"));
    ASSERT_TRUE(plugHid(strobe_, "strobe"));
    ASSERT_TRUE(startSmallFeeder());
    connectSmallCamera();
    QWidget *strobeButton = window_->controls().widget(kIdStrobeControl);
    EXPECT_TRUE(strobeButton->isVisible());
    EXPECT_EQ(window_->inputMode(), 2);
    // What the start-up nodes raised is over before the count starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.bursts() == window_->deviceChangesHandled(); }, 30000));
    const int bursts = monitor.bursts();
    const int handled = window_->deviceChangesHandled();

    ASSERT_TRUE(strobe_.Send("unplug"));
    ASSERT_TRUE(strobe_.WaitFor("unplugged", 30s)) << strobe_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->deviceChangesHandled() == handled + 1; }, 30000));
    EXPECT_FALSE(strobeButton->isVisible());
    window_->OnStatusTimer();
    EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("[Strobe]")));
    ASSERT_TRUE(strobe_.Send("plug"));
    ASSERT_TRUE(strobe_.WaitFor("plugged ", 30s)) << strobe_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->deviceChangesHandled() == handled + 2; }, 30000));
    EXPECT_EQ(monitor.bursts(), bursts + 2);
    EXPECT_TRUE(strobeButton->isVisible());
    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Strobe]")));
    EXPECT_TRUE(pictureAdvances());

    ASSERT_TRUE(footSwitch_.Send("unplug"));
    ASSERT_TRUE(footSwitch_.WaitFor("unplugged", 30s)) << footSwitch_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->deviceChangesHandled() == handled + 3; }, 30000));
    EXPECT_FALSE(hid.Channel(HidRole::FootSwitch).isOpen());
    ASSERT_TRUE(footSwitch_.Send("plug"));
    ASSERT_TRUE(footSwitch_.WaitFor("plugged ", 30s)) << footSwitch_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hid.Channel(HidRole::FootSwitch).isOpen(); }, 30000));
    ASSERT_TRUE(footSwitch_.Send("send 05 01"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->controlFreezeRequests() == 1; }, 30000));
    EXPECT_EQ(window_->reconnections(), 0);
}

// The same events once udevd runs: the monitor listens to udev's source,
// which tells of a node after udevd has set it up.
TEST_F(ReconnectLab, StrobeComesAndGoesThroughUdevd)
{
    constexpr char kUdevd[] = "/lib/systemd/systemd-udevd";
    if (::access(kUdevd, X_OK) != 0)
        GTEST_SKIP() << "no " << kUdevd << " (the udev package) on the host";
    ASSERT_TRUE(startUdevd());
    ASSERT_TRUE(useSystemDevices(UdevDeviceMonitor::Source::Udev));
    V4l2BackendOptions options;
    options.framePath = framePath();
    backend_ = std::make_unique<V4l2CaptureBackend>(options);
    openWindowOn(*backend_, [this] { return now_; });
    QWidget *strobeButton = window_->controls().widget(kIdStrobeControl);
    EXPECT_FALSE(strobeButton->isVisible());

    ASSERT_TRUE(plugHid(strobe_, "strobe"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return strobeButton->isVisible(); }, 30000));
    ASSERT_TRUE(strobe_.Send("unplug"));
    ASSERT_TRUE(strobe_.WaitFor("unplugged", 30s)) << strobe_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strobeButton->isVisible(); }, 30000));
    EXPECT_EQ(monitor_->bursts(), 2);
    EXPECT_EQ(window_->deviceChangesHandled(), 2);
}

// The window on hidraw with the lab's uhid devices: the camera head's key
// freezes a generic capture box, the foot switch plugged beside it takes
// over the mode, its pedals freeze once per press and start and stop a
// recording, and the camera's control reports reach the camera head only.
TEST_F(ReconnectLab, CameraKeyAndFootSwitchOnHidrawDriveTheWindow)
{
    constexpr char kCaptureBox[] = "Gen UVC Capture Cam1";
    ASSERT_TRUE(useSystemDevices());
    HidrawDevices &hid = *systemHid_;
    ASSERT_TRUE(plugHid(cameraKey_, "camerakey"));
    ASSERT_TRUE(startSmallFeeder(kCaptureBox, "720x480"));
    connectSmallCamera(kCaptureBox);
    EXPECT_EQ(window_->inputMode(), 1);
    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Internal Mode]")))
        << window_->windowTitle().toStdString();
    ASSERT_TRUE(cameraKey_.Send("send 05 01"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->controlFreezeRequests() == 1; }, 30000));

    // Plugged while connected: opened at the device change, and its mode wins.
    ASSERT_TRUE(plugHid(footSwitch_, "footswitch"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hid.Channel(HidRole::FootSwitch).isOpen(); }, 30000))
        << hidLog_.str();
    EXPECT_EQ(window_->inputMode(), 2);
    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Foot Switch Mode]")))
        << window_->windowTitle().toStdString();

    // A held pedal freezes once: four reports, two presses.
    for (const char *report : {"send 05 01", "send 05 01", "send 05 00", "send 05 01"})
        ASSERT_TRUE(footSwitch_.Send(report));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->controlFreezeRequests() == 3; }, 30000));
    ASSERT_TRUE(footSwitch_.Send("send 06 01"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->shared().g_bRecording.load() == 1; }, 30000));
    ASSERT_TRUE(footSwitch_.Send("send 06 00"));
    ASSERT_TRUE(footSwitch_.Send("send 06 01"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->shared().g_bRecording.load() == 0; }, 30000));
    // The camera key still works beside it.
    ASSERT_TRUE(cameraKey_.Send("send 05 01"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->controlFreezeRequests() == 4; }, 30000));

    // The model's configuration went out at the connection before it.
    ASSERT_TRUE(hid.WriteCameraControlReport(0x05, 300 & 0xFF));
    std::optional<std::string> output;
    while ((output = cameraKey_.WaitFor("output ", 30s)) && *output != "output 01 00 05 2c 00 00 00 00") {
    }
    EXPECT_TRUE(output) << cameraKey_.Transcript();
    EXPECT_FALSE(footSwitch_.WaitFor("output ", 300ms)) << footSwitch_.Transcript();
    EXPECT_EQ(window_->controlFreezeRequests(), 4);
    EXPECT_EQ(window_->reconnections(), 0);
}

// A second camera plugged after start, on each source of device events:
// the kernel's (no udevd in the VM) and udevd's.
class CameraPlugLab : public ReconnectLab, public testing::WithParamInterface<UdevDeviceMonitor::Source> {
protected:
    void TearDown() override
    {
        ReconnectLab::TearDown();
        // Ends with the camera unplugged: the module leaves with it.
        if (plug_.Pid() > 0)
            plug_.Stop(30s);
    }

    // Starts udevd when the case wants its events; false when it cannot run.
    bool startEventSource()
    {
        if (GetParam() != UdevDeviceMonitor::Source::Udev)
            return true;
        constexpr char kUdevd[] = "/lib/systemd/systemd-udevd";
        if (::access(kUdevd, X_OK) != 0)
            return false;
        EXPECT_TRUE(startUdevd());
        return true;
    }

    bool listed(const char *name)
    {
        const auto *combo = window_->controls().get<QComboBox>(kIdDeviceCombo);
        return combo->findText(QString::fromLatin1(name), Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0;
    }

    FixtureProcess plug_;
};

TEST_P(CameraPlugLab, SecondCameraPluggedAfterStartIsListedAndGoesAgainWhileTheStreamGoesOn)
{
    constexpr char kPlugged[] = "Gen UVC Capture Cam1";
    if (!startEventSource())
        GTEST_SKIP() << "no /lib/systemd/systemd-udevd (the udev package) on the host";
    if (GetParam() == UdevDeviceMonitor::Source::Udev) {
        ASSERT_EQ(UdevDeviceMonitor::ChooseSource(), UdevDeviceMonitor::Source::Udev);
    }
    monitor_ = std::make_unique<UdevDeviceMonitor>(changes_, GetParam());
    ASSERT_TRUE(monitor_->started()) << monitor_->error();
    deviceChanges_ = &changes_;
    ASSERT_TRUE(startSmallFeeder());
    connectSmallCamera();
    auto *combo = window_->controls().get<QComboBox>(kIdDeviceCombo);
    CaptureDevice *connected = window_->session().device();
    ASSERT_NE(connected, nullptr);
    const int reconnections = window_->reconnections();

    std::string error;
    ASSERT_TRUE(plug_.Start({FixturePath("devicelab_camera_plug"), "--model", kPlugged}, &error)) << error;
    ASSERT_TRUE(plug_.Send("plug"));
    ASSERT_TRUE(plug_.WaitFor("plugged ", 30s)) << plug_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(kPlugged); }, 30000)) << monitor_->events() << " events";
    EXPECT_EQ(combo->count(), 2);
    // The connected camera keeps its entry and its stream.
    EXPECT_EQ(combo->currentText(), QString::fromLatin1(kSmallModel));
    EXPECT_TRUE(pictureAdvances());
    EXPECT_EQ(window_->session().device(), connected);

    ASSERT_TRUE(plug_.Send("unplug"));
    ASSERT_TRUE(plug_.WaitFor("unplugged", 30s)) << plug_.Transcript();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed(kPlugged); }, 30000)) << monitor_->events() << " events";
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentText(), QString::fromLatin1(kSmallModel));
    EXPECT_TRUE(pictureAdvances());
    EXPECT_EQ(window_->session().device(), connected);
    EXPECT_EQ(window_->reconnections(), reconnections);
}

INSTANTIATE_TEST_SUITE_P(EventSources, CameraPlugLab,
                         testing::Values(UdevDeviceMonitor::Source::Kernel, UdevDeviceMonitor::Source::Udev),
                         [](const testing::TestParamInfo<UdevDeviceMonitor::Source> &info) {
                             return info.param == UdevDeviceMonitor::Source::Udev ? "Udevd" : "Kernel";
                         });

} // namespace
} // namespace divari
