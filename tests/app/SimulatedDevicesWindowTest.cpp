// The main window on simulated HID devices, driven by hand through the
// "Simulated devices" window: pedals, the camera head's key, unplugging.
#include "hid/widgets/SimulatedDevicesWindow.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "hid/sim/SimulatedHidDevices.h"
#include "platform/CaptureBackend.h"
#include "tests/app/CaptionedButton.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <sstream>

namespace divari {
namespace {

class SimulatedDevicesWindowTest : public SimulatedWindowTest {
protected:
    // The devices, a window connected to `camera` and the simulated-devices
    // window opened from the main window's context menu.
    void start(const std::vector<HidRole> &kinds, const std::string &camera)
    {
        devices_ = std::make_unique<SimulatedHidDevices>(kinds, messages_, log_);
        hidDevices_ = devices_.get();
        openWindow({camera}, [] { return QDateTime(QDate(2026, 12, 16), QTime(7, 30, 0)); });
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, kEventWaitMs));
        QAction *open = nullptr;
        for (QAction *action : window_->actions()) {
            if (action->text() == QStringLiteral("Simulated devices..."))
                open = action;
        }
        ASSERT_TRUE(open);
        open->trigger();
        panel_ = window_->simulatedDevicesWindow();
        ASSERT_TRUE(panel_);
        ASSERT_TRUE(panel_->isVisible());
    }

    QPushButton *button(const QString &text) const { return test::CaptionedButton(*panel_, text); }

    // A press held for a while: the report of the press and that of the
    // release both reach the window.
    static void click(QPushButton *b)
    {
        QTest::mousePress(b, Qt::LeftButton);
        QTest::mouseRelease(b, Qt::LeftButton);
    }

    std::ostringstream log_;
    std::unique_ptr<SimulatedHidDevices> devices_;
    SimulatedDevicesWindow *panel_ = nullptr;
};

TEST_F(SimulatedDevicesWindowTest, PedalFiveFreezesOncePerPressByMouseOrF5)
{
    ASSERT_NO_FATAL_FAILURE(start({HidRole::FootSwitch, HidRole::Strobe}, "QD-410WKS"));
    EXPECT_EQ(window_->inputMode(), 2);
    QPushButton *pedal5 = button(QStringLiteral("Pedal 5"));
    ASSERT_TRUE(pedal5);

    // Held down, the pedal freezes once; the release lets the next press act.
    QTest::mousePress(pedal5, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controlFreezeRequests() == 1; }, kEventWaitMs));
    QTest::mouseRelease(pedal5, Qt::LeftButton);
    click(pedal5);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controlFreezeRequests() == 2; }, kEventWaitMs));

    // F5 held in the window is the same pedal; its auto-repeat adds nothing.
    QTest::keyPress(panel_, Qt::Key_F5);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(panel_, &repeat);
    QTest::keyRelease(panel_, Qt::Key_F5);
    // Pedal 6 then records: every report before it was handled.
    click(button(QStringLiteral("Pedal 6")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_bRecording.load() == 1; }, kEventWaitMs));
    EXPECT_EQ(window_->controlFreezeRequests(), 3);
}

TEST_F(SimulatedDevicesWindowTest, CameraKeyFreezesTheGenericUvcCamera)
{
    ASSERT_NO_FATAL_FAILURE(start({HidRole::CameraKey}, "Gen UVC Capture Cam1"));
    EXPECT_EQ(window_->inputMode(), 1);
    EXPECT_TRUE(devices_->HidCameraControl());
    EXPECT_FALSE(panel_->plugButton(HidRole::FootSwitch)) << "no foot switch is simulated";
    // The camera head's interface carries its buttons: no marker, no polling.
    EXPECT_FALSE(window_->markerWatcherRunning());
    EXPECT_FALSE(window_->timers().isActive(WindowTimers::kCameraButtons));
    click(button(QStringLiteral("Camera key")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controlFreezeRequests() == 1; }, kEventWaitMs));
}

TEST_F(SimulatedDevicesWindowTest, UnpluggingTheFootSwitchClosesItsChannel)
{
    ASSERT_NO_FATAL_FAILURE(start({HidRole::FootSwitch}, "QD-410WKS"));
    ASSERT_TRUE(devices_->Channel(HidRole::FootSwitch).isOpen());
    QPushButton *plug = panel_->plugButton(HidRole::FootSwitch);
    ASSERT_TRUE(plug);
    EXPECT_EQ(plug->text(), QStringLiteral("Unplug"));
    plug->click();
    EXPECT_EQ(plug->text(), QStringLiteral("Plug"));
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !devices_->Channel(HidRole::FootSwitch).isOpen(); }, kEventWaitMs));
    // An unplugged pedal sends nothing.
    click(button(QStringLiteral("Pedal 5")));
    plug->click();
    EXPECT_EQ(plug->text(), QStringLiteral("Unplug"));
    EXPECT_EQ(window_->controlFreezeRequests(), 0);
}

TEST_F(SimulatedDevicesWindowTest, StrobeFramesAndStatusButtons)
{
    ASSERT_NO_FATAL_FAILURE(start({HidRole::Strobe}, "QD-410WKS"));
    SimulatedHidKernel &kernel = *devices_->simulatedKernel();
    button(QStringLiteral("Frequency"))->click();
    const std::vector<SimulatedHidFrame> frames = kernel.strobeFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.back().fromDevice);
    EXPECT_EQ(frames.back().bytes, StrobeFrame(kStrobeStatusReport, 4, SimulatedStrobe::kWorkingFrequency));
    auto *shown = panel_->findChild<QPlainTextEdit *>(QStringLiteral("StrobeFrames"));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->toPlainText().contains(QStringLiteral("light  > 06 04 00 DC E6 00 00 00")))
        << shown->toPlainText().toStdString();
    // Frames a light sends on its own.
    kernel.setStrobeAutoReport(std::chrono::milliseconds(0));
    button(QStringLiteral("300 Hz automatic"))->click();
    EXPECT_TRUE(shown->toPlainText().contains(QStringLiteral("light  > 06 04 01 2C 37 00 00 00")))
        << shown->toPlainText().toStdString();
    button(QStringLiteral("Manual 500 Hz"))->click();
    EXPECT_EQ(kernel.strobeFrames().back().bytes, StrobeFrame(kStrobeStatusReport, 7, 500));
}

// The system's cameras (none here) with simulated HID devices: the title
// still says that devices are simulated, and the window is there to open.
TEST_F(SimulatedDevicesWindowTest, TitleSaysSimulatedWithSimulatedHidAlone)
{
    NoCaptureBackend noCameras;
    const auto clock = [] { return QDateTime(QDate(2026, 12, 16), QTime(7, 30, 0)); };
    openWindowOn(noCameras, clock);
    EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("[Simulated devices]")))
        << window_->windowTitle().toStdString();
    window_->ShowSimulatedDevices();
    EXPECT_FALSE(window_->simulatedDevicesWindow());
    window_.reset();

    devices_ = std::make_unique<SimulatedHidDevices>(std::vector<HidRole>{HidRole::Strobe}, messages_, log_);
    hidDevices_ = devices_.get();
    openWindowOn(noCameras, clock);
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Simulated devices]")))
        << window_->windowTitle().toStdString();
    window_->ShowSimulatedDevices();
    ASSERT_TRUE(window_->simulatedDevicesWindow());
    EXPECT_EQ(window_->simulatedDevicesWindow()->windowTitle(), QStringLiteral("Simulated devices"));
    window_.reset();
}

} // namespace
} // namespace divari
