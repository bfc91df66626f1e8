// The main window with HID control devices on scripted hidraw nodes: the
// input mode, the foot switch's pedals and the camera head's key.
#include "app/MainWindow.h"
#include "app/NoticeLine.h"
#include "app/layout/ControlIds.h"
#include "hid/hidraw/HidrawDevices.h"
#include "tests/app/SimulatedWindowTest.h"
#include "tests/hid/FakeHid.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <sstream>

namespace divari {
namespace {

using fake::HidStep;

// Scripted reports take the path a device's would: from a node of the fake kernel through
// HidrawDevices and the window's polling timers to a freeze request or the recording flag. The
// tests add their nodes first and connect a simulated camera afterwards, because the input mode
// and the timers are checked as soon as the connection stands. Reports scripted later reach nodes
// that are already there. The tests then wait on counters and flags with qWaitFor, which keeps the
// event loop, and so the timers, running.
class ControlDevicesWindowTest : public SimulatedWindowTest {
protected:
    // Stores the address and nothing more. The members are already constructed when gtest calls
    // SetUp, and connect() opens the window later, so the pointer is in place in time.
    void SetUp() override { hidDevices_ = &devices_; }

    // Call it before connect(). The node name is also the key by which kernel_.script() finds the
    // node afterwards.
    void plugCameraKey()
    {
        // The identifier string repeats the vendor and product numbers that follow it, so change
        // them together.
        kernel_.addNode("hidraw0", {"0003:0483:7E60.0001", 0x0483, 0x7E60, fake::LabDescriptor({5}, {1})});
    }
    // Has a node name of its own, so both devices can be present at once. Its descriptor lists 5
    // and 6, the first bytes of the pedal reports scripted below.
    void plugFootSwitch()
    {
        kernel_.addNode("hidraw1", {"0003:0483:4F80.0002", 0x0483, 0x4F80, fake::LabDescriptor({5, 6}, {})});
    }

    // Returns void because gtest's ASSERT macros can only be used in such a function. The
    // Connection button going disabled is the sign that the connection stands.
    void connect(const std::string &camera)
    {
        openWindow({camera}, [] { return QDateTime(QDate(2026, 12, 15), QTime(9, 5, 3)); });
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, kEventWaitMs));
    }

    QString recText() const { return window_->controls().get<QPushButton>(kIdRec)->text(); }

    // The order of these members matters: devices_ is built from kernel_ and log_, so both must be
    // declared before it.
    fake::FakeHidKernel kernel_;
    std::ostringstream log_;
    HidrawDevices devices_{kernel_.ops(), messages_, log_};
};

// The baseline of the modes: 0 without a device, 1 with the camera key alone, 2 once a foot switch
// is there, with or without the key.
TEST_F(ControlDevicesWindowTest, NoDeviceArmsNoTimerAndShowsNoMode)
{
    connect("QD-410WKS");
    EXPECT_EQ(window_->inputMode(), 0);
    EXPECT_FALSE(window_->timers().isActive(WindowTimers::kCameraKeys));
    EXPECT_FALSE(window_->timers().isActive(WindowTimers::kFootSwitch));
}

// A foot switch the system does not let the user open would leave the pedals
// dead without a word: the notice line (and standard error) says which
// device and why, once, with no box; a reconnection does not say it again.
TEST_F(ControlDevicesWindowTest, RefusedFootSwitchIsToldOnceOnTheNoticeLine)
{
    // The same node as in plugFootSwitch(), with EACCES added as the error for opening it.
    kernel_.addNode("hidraw1",
                    {"0003:0483:4F80.0002", 0x0483, 0x4F80, fake::LabDescriptor({5, 6}, {}), EACCES});
    connect("QD-410WKS");
    EXPECT_EQ(window_->inputMode(), 0);
    window_->Reconnect();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->reconnections() == 1; }, kEventWaitMs));
    // Lets a notice still pending from the reconnection reach the line before the notices are
    // counted.
    QCoreApplication::processEvents();
    const QStringList notices = window_->noticeLine().notices();
    const QStringList refused = notices.filter(QStringLiteral("permission was refused"));
    ASSERT_EQ(refused.size(), 1) << notices.join('|').toStdString();
    EXPECT_TRUE(refused[0].startsWith(QStringLiteral("The foot switch (/dev/hidraw1) was not opened")))
        << refused[0].toStdString();
    EXPECT_TRUE(window_->noticeLine().isVisible());
    EXPECT_TRUE(log_.str().empty()) << log_.str();
    for (const QString &text : messages_.texts())
        EXPECT_FALSE(text.contains(QStringLiteral("permission"))) << "no box: " << text.toStdString();
}

// Traced through the reports: the first {5, 1} freezes, the second is the same hold and does
// nothing, {5, 0} ends the hold, and the last {5, 1} freezes again, which makes two.
TEST_F(ControlDevicesWindowTest, HeldPedalFreezesOnceAndTheOtherPedalStartsAndStopsRecording)
{
    plugFootSwitch();
    connect("QD-410WKS");
    EXPECT_EQ(window_->inputMode(), 2);
    EXPECT_TRUE(window_->timers().isActive(WindowTimers::kFootSwitch));
    EXPECT_FALSE(window_->timers().isActive(WindowTimers::kCameraKeys));

    kernel_.script("hidraw1", {{HidStep::Report, {5, 1}},
                               {HidStep::Report, {5, 1}},
                               {HidStep::Report, {5, 0}},
                               {HidStep::Report, {5, 1}}});
    // The fourth report makes the second Freeze: all four were handled.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controlFreezeRequests() == 2; }, kEventWaitMs));
    EXPECT_EQ(kernel_.reads("hidraw1"), 4);

    kernel_.script("hidraw1", {{HidStep::Report, {6, 1}}});
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_bRecording.load() == 1; }, kEventWaitMs));
    EXPECT_EQ(recText(), QStringLiteral("Stop REC"));
    // The release comes first so that the second {6, 1} is a new press and not the same hold.
    kernel_.script("hidraw1", {{HidStep::Report, {6, 0}}, {HidStep::Report, {6, 1}}});
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_bRecording.load() == 0; }, kEventWaitMs));
    EXPECT_EQ(window_->controlFreezeRequests(), 2);
}

TEST_F(ControlDevicesWindowTest, CameraKeyAndFootSwitchTogetherBothWork)
{
    plugCameraKey();
    plugFootSwitch();
    connect("Gen UVC Capture Cam1");
    EXPECT_EQ(window_->inputMode(), 2);
    EXPECT_TRUE(window_->timers().isActive(WindowTimers::kCameraKeys));
    EXPECT_TRUE(window_->timers().isActive(WindowTimers::kFootSwitch));
    EXPECT_TRUE(devices_.HidCameraControl());
    // Called directly so that the title is up to date now, without waiting for the status timer.
    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Foot Switch Mode]")))
        << window_->windowTitle().toStdString();

    // The camera key has no latch: each press freezes.
    kernel_.script("hidraw0", {{HidStep::Report, {5, 1}}, {HidStep::Report, {5, 1}}});
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controlFreezeRequests() == 2; }, kEventWaitMs));
    // A pedal-6 press is the foot switch's own: the camera key timer never takes it.
    kernel_.script("hidraw1", {{HidStep::Report, {6, 1}}});
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_bRecording.load() == 1; }, kEventWaitMs));
    // Releasing pedal 6 must not stop the recording, and pedal 5 must still freeze: the count goes
    // from 2 to 3 while the flag stays 1.
    kernel_.script("hidraw1", {{HidStep::Report, {6, 0}}, {HidStep::Report, {5, 1}}});
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controlFreezeRequests() == 3; }, kEventWaitMs));
    EXPECT_EQ(window_->shared().g_bRecording.load(), 1);

    // devices_ outlives the closed window here, so the channels can still be asked whether they
    // were closed.
    window_->close();
    EXPECT_FALSE(devices_.Channel(HidRole::CameraKey).isOpen());
    EXPECT_FALSE(devices_.Channel(HidRole::FootSwitch).isOpen());
}

TEST_F(ControlDevicesWindowTest, CameraKeyAloneIsInternalMode)
{
    plugCameraKey();
    connect("Gen UVC Capture Cam1");
    EXPECT_EQ(window_->inputMode(), 1);
    EXPECT_TRUE(window_->timers().isActive(WindowTimers::kCameraKeys));
    EXPECT_FALSE(window_->timers().isActive(WindowTimers::kFootSwitch));
    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Internal Mode]")))
        << window_->windowTitle().toStdString();
}

} // namespace
} // namespace divari
