// The camera head's buttons on simulated cameras, pressed in the "Simulated
// devices" window: property polling (timer 1001) in both variants, the
// frame marker of the generic capture boxes, and the camera's other rows.
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "hid/widgets/SimulatedDevicesWindow.h"
#include "tests/app/CaptionedButton.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace divari {
namespace {

class CameraButtonsWindowTest : public SimulatedWindowTest {
protected:
    // A window connected to `camera`, with the simulated-devices window open;
    // no HID device is simulated.
    void start(const std::string &camera)
    {
        openWindow({camera}, [] { return QDateTime(QDate(2026, 12, 16), QTime(7, 30, 0)); });
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, kEventWaitMs));
        window_->ShowSimulatedDevices();
        panel_ = window_->simulatedDevicesWindow();
        ASSERT_TRUE(panel_);
    }

    QPushButton *button(const QString &text) const { return test::CaptionedButton(*panel_, text); }

    void hold(int headButton)
    {
        QTest::mousePress(button(QStringLiteral("Head button %1").arg(headButton)), Qt::LeftButton);
    }
    void letGo(int headButton)
    {
        QTest::mouseRelease(button(QStringLiteral("Head button %1").arg(headButton)), Qt::LeftButton);
    }
    // One round of timer 1001.
    void poll() { window_->timers().OnTimer(WindowTimers::kCameraButtons); }

    bool recording() const { return window_->shared().g_bRecording.load() != 0; }

    SimulatedDevicesWindow *panel_ = nullptr;
};

TEST_F(CameraButtonsWindowTest, ZoomPollingFreezesOncePerPressAndRecordsWithTheSecondButton)
{
    ASSERT_NO_FATAL_FAILURE(start("QD-410WKS"));
    EXPECT_TRUE(window_->timers().isActive(WindowTimers::kCameraButtons));
    EXPECT_FALSE(window_->buttonPollHold());
    EXPECT_FALSE(window_->markerWatcherRunning());

    // Zoom reads 1, 1, 2, 0, 2: Freeze at the first 1, nothing at the 2 the
    // latch still holds, REC at the last 2.
    hold(1);
    poll();
    poll();
    EXPECT_EQ(window_->cameraButtonRequests(), 1);
    hold(2);
    poll();
    EXPECT_EQ(window_->cameraButtonRequests(), 1);
    EXPECT_FALSE(recording());
    letGo(2);
    poll();
    hold(2);
    poll();
    EXPECT_EQ(window_->cameraButtonRequests(), 2);
    EXPECT_TRUE(recording());
    // The normal variant leaves the recording running when the button is let go.
    letGo(2);
    poll();
    EXPECT_TRUE(recording());
}

TEST_F(CameraButtonsWindowTest, HoldVariantRecordsWhileTheSecondButtonIsHeld)
{
    // The model's name ends in a blank; without it the camera is another model.
    ASSERT_NO_FATAL_FAILURE(start("TMS-3000 "));
    EXPECT_TRUE(window_->buttonPollHold());
    hold(2);
    poll();
    EXPECT_TRUE(recording());
    poll();
    EXPECT_TRUE(recording()) << "a held button acts once";
    letGo(2);
    poll();
    EXPECT_FALSE(recording());
    EXPECT_EQ(window_->controls().widget(kIdRec)->property("text").toString(), QStringLiteral("REC"));
}

TEST_F(CameraButtonsWindowTest, IrisCamerasFreezeOnTheFirstButtonOnly)
{
    ASSERT_NO_FATAL_FAILURE(start("QG-470WKS"));
    hold(2);
    poll();
    EXPECT_EQ(window_->cameraButtonRequests(), 0) << "the Iris read knows only the first button";
    letGo(2);
    hold(1);
    poll();
    EXPECT_EQ(window_->cameraButtonRequests(), 1);
}

TEST_F(CameraButtonsWindowTest, MarkerCapturesOncePerAppearanceAndTheWatcherEndsWithTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(start("Gen UVC Capture Cam1"));
    ASSERT_TRUE(window_->markerWatcherRunning());
    EXPECT_EQ(window_->shared().g_bSampling.load(), 1);
    EXPECT_FALSE(window_->timers().isActive(WindowTimers::kCameraButtons));
    const auto framesLooked = [this](uint64_t more) {
        const uint64_t target = window_->markerFramesChecked() + more;
        return QTest::qWaitFor([this, target] { return window_->markerFramesChecked() >= target; },
                               kEventWaitMs);
    };
    ASSERT_TRUE(framesLooked(3));
    EXPECT_EQ(window_->markerCaptureRequests(), 0) << "the picture alone carries no marker";

    QPushButton *marker = button(QStringLiteral("Marker"));
    marker->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->markerCaptureRequests() == 1; }, kEventWaitMs));
    // Frames that keep the marker capture nothing more; once it is gone, it
    // captures again when it comes back.
    ASSERT_TRUE(framesLooked(5));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->markerCaptureRequests(), 1);
    marker->click();
    ASSERT_TRUE(framesLooked(3));
    marker->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->markerCaptureRequests() == 2; }, kEventWaitMs));

    window_->OnClose();
    EXPECT_FALSE(window_->markerWatcherRunning()) << "joined at close";
}

TEST_F(CameraButtonsWindowTest, CameraRowStillStallAndReplug)
{
    ASSERT_NO_FATAL_FAILURE(start("QD-410WKS"));
    button(QStringLiteral("Still button"))->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->stillFreezeRequests() == 1; }, kEventWaitMs));

    button(QStringLiteral("Stall"))->click();
    EXPECT_TRUE(backend_->stalled(0));
    button(QStringLiteral("Stall"))->click();
    EXPECT_FALSE(backend_->stalled(0));

    QPushButton *plug = button(QStringLiteral("Unplug"));
    plug->click();
    EXPECT_FALSE(backend_->plugged(0));
    EXPECT_EQ(plug->text(), QStringLiteral("Re-plug"));
    plug->click();
    EXPECT_TRUE(backend_->plugged(0));
    EXPECT_EQ(plug->text(), QStringLiteral("Unplug"));
}

} // namespace
} // namespace divari
