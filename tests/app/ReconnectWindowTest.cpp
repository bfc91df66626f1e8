// The main window when devices come and go: the stall rule's reconnection,
// device changes raised by the simulated cameras and HID devices, and the
// control devices and strobe light that follow them.
#include "app/MainControls.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "hid/sim/SimulatedHidDevices.h"
#include "tests/app/SimulatedWindowTest.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace divari {
namespace {

class ReconnectWindowTest : public SimulatedWindowTest {
protected:
    void withHid(const std::vector<HidRole> &kinds)
    {
        devices_ = std::make_unique<SimulatedHidDevices>(kinds, messages_, log_);
        hidDevices_ = devices_.get();
    }

    void open(const std::vector<std::string> &cameras)
    {
        openWindow(cameras, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0)); });
        messages_.clear();
    }

    // Connects the selected entry and waits until frames flow. The status
    // timer is then stopped: the test runs its seconds itself.
    void connect()
    {
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->timers().isActive(WindowTimers::kStatus); },
                                    kEventWaitMs));
        window_->timers().stop(WindowTimers::kStatus);
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return window_->shared().g_nFrameCount.load() >= 2; }, kEventWaitMs));
    }

    // Seconds of the status timer until the stall rule reconnects, and then
    // the wait until that reconnection has ended.
    void stallUntilReconnected()
    {
        const int before = window_->reconnections();
        // The camera is silent: at most a frame in flight follows.
        window_->shared().g_nFrameCount = 0;
        for (int second = 0; second < 5; ++second) {
            ASSERT_FALSE(window_->reconnecting()) << second;
            window_->OnStatusTimer();
        }
        ASSERT_TRUE(window_->reconnecting() || window_->reconnections() > before);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->reconnections() == before + 1; }, kEventWaitMs));
    }

    // Waits until the window has handled the device changes raised so far.
    void handleDeviceChanges(int expected)
    {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window_->deviceChangesHandled() == expected; }, kEventWaitMs))
            << window_->deviceChangesHandled();
    }

    bool framesFlow()
    {
        window_->shared().g_nFrameCount = 0;
        return QTest::qWaitFor([this] { return window_->shared().g_nFrameCount.load() >= 2; }, kEventWaitMs);
    }

    QComboBox *combo() const { return window_->controls().get<QComboBox>(kIdDeviceCombo); }
    std::string connectedName()
    {
        std::string name;
        window_->session().withDevice([&](CaptureDevice &device) { name = device.info().name; });
        return name;
    }

    std::ostringstream log_;
    std::unique_ptr<SimulatedHidDevices> devices_;
};

TEST_F(ReconnectWindowTest, StalledCameraIsRebuiltOnTheFifthSilentSecondAndStreamsWhenItDeliversAgain)
{
    open({"QD-410WKS"});
    connect();
    QWidget *button = window_->controls().widget(kIdReConnection);
    EXPECT_FALSE(button->isVisible());

    backend_->stall(0, true);
    // At most the frame in flight follows: every second is a silent one.
    window_->shared().g_nFrameCount = 0;
    for (int second = 1; second <= 4; ++second) {
        window_->OnStatusTimer();
        EXPECT_EQ(window_->stallCount(), second);
    }
    window_->OnStatusTimer();
    EXPECT_EQ(window_->stallCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->reconnections() == 1; }, kEventWaitMs));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->isVisible());
    EXPECT_EQ(window_->shared().g_bStreamPause.load(), 0);
    EXPECT_EQ(connectedName(), "QD-410WKS");

    // Still stalled: the next attempt comes five seconds later.
    stallUntilReconnected();
    EXPECT_EQ(window_->reconnections(), 2);
    backend_->stall(0, false);
    EXPECT_TRUE(framesFlow());
    EXPECT_EQ(messages_.texts(), std::vector<QString>{});
}

TEST_F(ReconnectWindowTest, UnpluggedCameraIsTornDownAndStreamsAgainAsSoonAsItIsPluggedIn)
{
    open({"QD-410WKS"});
    connect();
    int changes = window_->deviceChangesHandled();

    ASSERT_TRUE(backend_->unplug(0));
    handleDeviceChanges(++changes);
    EXPECT_EQ(combo()->count(), 0);
    EXPECT_EQ(window_->deviceCount(), 0);
    // No known camera listed: the reconnection only tears down, and frames
    // stay dropped.
    stallUntilReconnected();
    EXPECT_EQ(window_->session().device(), nullptr);
    EXPECT_EQ(window_->shared().g_bStreamPause.load(), 1);
    stallUntilReconnected();
    EXPECT_EQ(window_->reconnections(), 2);

    ASSERT_TRUE(backend_->replug(0));
    handleDeviceChanges(++changes);
    EXPECT_EQ(combo()->currentText(), QStringLiteral("QD-410WKS"));
    // The device change rebuilds at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->reconnections() == 3; }, kEventWaitMs));
    EXPECT_EQ(window_->shared().g_bStreamPause.load(), 0);
    EXPECT_TRUE(framesFlow());
    EXPECT_EQ(connectedName(), "QD-410WKS");
}

// A device change refills the list, which selects its first entry; while
// connected, the connected camera keeps its entry and its name, so that a
// later reconnection opens the same camera with the same model.
TEST_F(ReconnectWindowTest, DeviceChangeWhileConnectedKeepsTheConnectedCamera)
{
    open({"QD-410WKS", "RMS-3000"});
    combo()->setCurrentIndex(1);
    connect();
    const QSize size = window_->captureSize();
    int changes = window_->deviceChangesHandled();

    // Another camera comes and goes.
    ASSERT_TRUE(backend_->unplug(0));
    handleDeviceChanges(++changes);
    ASSERT_TRUE(backend_->replug(0));
    handleDeviceChanges(++changes);
    EXPECT_EQ(combo()->count(), 2);
    EXPECT_EQ(combo()->currentText(), QStringLiteral("RMS-3000"));

    backend_->stall(1, true);
    stallUntilReconnected();
    EXPECT_EQ(connectedName(), "RMS-3000");
    EXPECT_EQ(window_->captureSize(), size);
}

TEST_F(ReconnectWindowTest, CameraPluggedInAfterStartIsListedWithoutRestart)
{
    backend_ = std::make_unique<SimulatedCaptureBackend>(std::vector<std::string>{"QD-410WKS", "QD-470WKS"});
    ASSERT_TRUE(backend_->unplug(1));
    openWindowOn(*backend_, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0)); });
    EXPECT_EQ(combo()->count(), 1);
    const int changes = window_->deviceChangesHandled();
    ASSERT_TRUE(backend_->replug(1));
    handleDeviceChanges(changes + 1);
    ASSERT_EQ(combo()->count(), 2);
    EXPECT_EQ(combo()->itemText(1), QStringLiteral("QD-470WKS"));
    EXPECT_EQ(window_->deviceCount(), 2);
}

// After a camera and its control interface were plugged in again, the
// rebuild applies the model's configuration through the reopened interface.
TEST_F(ReconnectWindowTest, ReconnectionOpensTheControlInterfaceBeforeTheModelConfigurationIsApplied)
{
    withHid({HidRole::CameraKey});
    open({"Gen UVC Capture Cam1"});
    std::atomic<int> applied{0};
    std::atomic<int> appliedWithInterface{0};
    window_->session().setCameraConfigurator([&](CaptureDevice &, int) {
        ++applied;
        if (devices_->HidCameraControl())
            ++appliedWithInterface;
    });
    connect();
    ASSERT_EQ(applied.load(), 1);
    ASSERT_EQ(appliedWithInterface.load(), 1);

    // Both go and come back before the window hears of it.
    SimulatedHidKernel &kernel = *devices_->simulatedKernel();
    ASSERT_TRUE(backend_->unplug(0));
    kernel.unplug(HidRole::CameraKey);
    // The old interface's channel has seen the hang-up; the window's event
    // loop has not turned.
    ASSERT_TRUE(test::PollUntil([&] { return !devices_->Channel(HidRole::CameraKey).isOpen(); },
                                std::chrono::milliseconds(kEventWaitMs)));
    kernel.plug(HidRole::CameraKey);
    ASSERT_TRUE(backend_->replug(0));
    window_->Reconnect();
    // Still without turning the event loop, so that the device changes are
    // not handled before the rebuild has applied the configuration.
    ASSERT_TRUE(
        test::PollUntil([&] { return applied.load() >= 2; }, std::chrono::milliseconds(2 * kEventWaitMs)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->reconnections() >= 1; }, kEventWaitMs));
    EXPECT_EQ(applied.load(), 2);
    EXPECT_EQ(appliedWithInterface.load(), 2);
    EXPECT_TRUE(devices_->HidCameraControl());
    EXPECT_TRUE(framesFlow());
}

TEST_F(ReconnectWindowTest, StrobePluggedAndUnpluggedComesAndGoesWhileTheStreamGoesOn)
{
    withHid({HidRole::Strobe});
    open({"QD-410WKS"});
    connect();
    QWidget *strobeButton = window_->controls().widget(kIdStrobeControl);
    EXPECT_TRUE(strobeButton->isVisible());
    SimulatedHidKernel &kernel = *devices_->simulatedKernel();
    int changes = window_->deviceChangesHandled();

    kernel.unplug(HidRole::Strobe);
    handleDeviceChanges(++changes);
    EXPECT_FALSE(strobeButton->isVisible());
    window_->OnStatusTimer();
    EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("[Strobe]")));
    EXPECT_TRUE(framesFlow());

    kernel.plug(HidRole::Strobe);
    handleDeviceChanges(++changes);
    EXPECT_TRUE(strobeButton->isVisible());
    EXPECT_TRUE(devices_->Channel(HidRole::Strobe).isOpen());
    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Strobe]")));
    EXPECT_TRUE(framesFlow());
    EXPECT_EQ(window_->reconnections(), 0);
}

TEST_F(ReconnectWindowTest, FootSwitchPluggedInAgainWorksWithoutACameraStall)
{
    withHid({HidRole::FootSwitch});
    open({"QD-410WKS"});
    connect();
    SimulatedHidKernel &kernel = *devices_->simulatedKernel();
    int changes = window_->deviceChangesHandled();

    kernel.unplug(HidRole::FootSwitch);
    handleDeviceChanges(++changes);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !devices_->Channel(HidRole::FootSwitch).isOpen(); }, kEventWaitMs));
    kernel.plug(HidRole::FootSwitch);
    handleDeviceChanges(++changes);
    EXPECT_TRUE(devices_->Channel(HidRole::FootSwitch).isOpen());
    EXPECT_EQ(window_->inputMode(), 2);

    ASSERT_TRUE(kernel.send(HidRole::FootSwitch, {5, 1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->controlFreezeRequests() == 1; }, kEventWaitMs));
    EXPECT_EQ(window_->reconnections(), 0);
}

// The title claims the hands-free devices that are open now: the foot
// switch's tag goes with its device and comes back with it, and the camera
// head's key shows when it is the one left.
TEST_F(ReconnectWindowTest, InputModeInTheTitleFollowsThePluggedDevices)
{
    withHid({HidRole::FootSwitch, HidRole::CameraKey});
    open({"Gen UVC Capture Cam1"});
    connect();
    SimulatedHidKernel &kernel = *devices_->simulatedKernel();
    int changes = window_->deviceChangesHandled();
    const auto title = [&] {
        window_->OnStatusTimer();
        const QString text = window_->windowTitle();
        if (text.contains(QStringLiteral("[Foot Switch Mode]")))
            return text.contains(QStringLiteral("[Internal Mode]")) ? "both" : "foot switch";
        return text.contains(QStringLiteral("[Internal Mode]")) ? "internal" : "none";
    };
    const auto change = [&](HidRole kind, bool plug, HidChannel &channel) {
        plug ? kernel.plug(kind) : kernel.unplug(kind);
        handleDeviceChanges(++changes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return channel.isOpen() == plug; }, kEventWaitMs));
    };
    EXPECT_STREQ(title(), "foot switch");

    change(HidRole::FootSwitch, false, devices_->Channel(HidRole::FootSwitch));
    EXPECT_STREQ(title(), "internal");
    EXPECT_EQ(window_->inputMode(), 1);
    change(HidRole::CameraKey, false, devices_->Channel(HidRole::CameraKey));
    EXPECT_STREQ(title(), "none");
    EXPECT_EQ(window_->inputMode(), 0);
    change(HidRole::FootSwitch, true, devices_->Channel(HidRole::FootSwitch));
    EXPECT_STREQ(title(), "foot switch");
    EXPECT_EQ(window_->inputMode(), 2);
    EXPECT_EQ(window_->reconnections(), 0);
}

// A stall's reconnections keep the foot switch open, so a pedal released
// meanwhile is read; a foot switch opened afresh starts with its pedals up,
// though the release of the pedal held on the one before never came.
TEST_F(ReconnectWindowTest, StallReconnectionKeepsTheFootSwitchOpenAndAReopenedOneHasItsPedalsUp)
{
    withHid({HidRole::FootSwitch});
    open({"QD-410WKS"});
    connect();
    SimulatedHidKernel &kernel = *devices_->simulatedKernel();
    HidChannel &pedals = devices_->Channel(HidRole::FootSwitch);
    const uint32_t opening = pedals.openings();

    ASSERT_TRUE(kernel.send(HidRole::FootSwitch, {6, 1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->shared().g_bRecording.load() == 1; }, kEventWaitMs));
    backend_->stall(0, true);
    stallUntilReconnected();
    stallUntilReconnected();
    EXPECT_EQ(pedals.openings(), opening);
    EXPECT_TRUE(pedals.isOpen());
    ASSERT_TRUE(kernel.send(HidRole::FootSwitch, {6, 0}));
    ASSERT_TRUE(kernel.send(HidRole::FootSwitch, {6, 1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->shared().g_bRecording.load() == 0; }, kEventWaitMs));
    backend_->stall(0, false);
    ASSERT_TRUE(framesFlow());

    ASSERT_TRUE(kernel.send(HidRole::FootSwitch, {5, 1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->controlFreezeRequests() == 1; }, kEventWaitMs));
    int changes = window_->deviceChangesHandled();
    kernel.unplug(HidRole::FootSwitch);
    handleDeviceChanges(++changes);
    kernel.plug(HidRole::FootSwitch);
    handleDeviceChanges(++changes);
    ASSERT_TRUE(pedals.isOpen());
    EXPECT_GT(pedals.openings(), opening);
    ASSERT_TRUE(kernel.send(HidRole::FootSwitch, {5, 1}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->controlFreezeRequests() == 2; }, kEventWaitMs));
}

// Cycles of unplugging and plugging the camera and the foot switch, each
// followed by the window's reconnection; DIVARI_SOAK_CYCLES sets how many
// (scripts/soak-reconnect runs 1,000 under the sanitizers).
TEST_F(ReconnectWindowTest, UnplugReplugCyclesOfCameraAndFootSwitch)
{
    const char *setting = std::getenv("DIVARI_SOAK_CYCLES");
    const int cycles = setting ? std::max(1, std::atoi(setting)) : 10;
    withHid({HidRole::FootSwitch});
    open({"QD-410WKS"});
    connect();
    SimulatedHidKernel &kernel = *devices_->simulatedKernel();
    int changes = window_->deviceChangesHandled();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int reconnections = window_->reconnections();
        ASSERT_TRUE(backend_->unplug(0));
        kernel.unplug(HidRole::FootSwitch);
        changes += 2;
        handleDeviceChanges(changes);
        kernel.plug(HidRole::FootSwitch);
        ASSERT_TRUE(backend_->replug(0));
        changes += 2;
        handleDeviceChanges(changes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->reconnections() > reconnections; }, kEventWaitMs))
            << "cycle " << cycle;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window_->shared().g_bStreamPause.load() == 0; }, kEventWaitMs));
    }
    EXPECT_TRUE(framesFlow());
    EXPECT_TRUE(devices_->Channel(HidRole::FootSwitch).isOpen());
    std::printf("soak: %d unplug and replug cycles, %d reconnections, %d device changes\n", cycles,
                window_->reconnections(), window_->deviceChangesHandled());
}

} // namespace
} // namespace divari
