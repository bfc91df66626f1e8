// The main window with a simulated camera: connection, live picture, title
// and rate, still button.
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "app/layout/MainLayout.h"
#include "capture/CaptureSession.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "storage/StorageServices.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QComboBox>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace divari {
namespace {

class LiveWindowTest : public SimulatedWindowTest {
protected:
    void open(const std::vector<std::string> &cameras)
    {
        openWindow(cameras, [this] { return now_; });
        messages_.clear();
    }

    QDateTime now_{QDate(2026, 12, 15), QTime(9, 5, 3)};
};

// How far what picture control `id` paints lies from `stored` scaled to it:
// the mean difference per colour value (0: the same picture; a black control
// over a camera picture: far above 20).
double PaintedDistance(DIVUZAV30Eze &window, int id, const cv::Mat &stored)
{
    QWidget *view = window.controls().widget(id);
    const QImage painted = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const cv::Mat shown(painted.height(), painted.width(), CV_8UC4, const_cast<uchar *>(painted.bits()),
                        static_cast<std::size_t>(painted.bytesPerLine()));
    cv::Mat expected;
    cv::resize(stored, expected, shown.size(), 0, 0, cv::INTER_NEAREST);
    cv::Mat shownBgr;
    cv::cvtColor(shown, shownBgr, cv::COLOR_BGRA2BGR);
    cv::Mat difference;
    cv::absdiff(shownBgr, expected, difference);
    const cv::Scalar mean = cv::mean(difference);
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

TEST_F(LiveWindowTest, WithoutKnownDeviceConnectionRefuses)
{
    open({"Integrated Webcam"});
    EXPECT_EQ(window_->controls().get<QComboBox>(kIdDeviceCombo)->count(), 0);
    window_->OnConnection();
    EXPECT_EQ(messages_.texts(),
              std::vector<QString>{QStringLiteral("This software cannot open the other video device(s).")});
    EXPECT_FALSE(window_->streamThreadStarted());
}

TEST_F(LiveWindowTest, ConnectedCameraStreamsAndTheTitleShowsTheRateFallingWhenItStalls)
{
    open({"QD-410WKS"});
    window_->OnConnection();
    EXPECT_TRUE(messages_.texts().empty());
    // "Connection" goes off and the status timer starts in two separate
    // queued calls from the stream thread: wait for both.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !window_->controls().widget(kIdConnection)->isEnabled() &&
                   window_->timers().isActive(WindowTimers::kStatus);
        },
        kEventWaitMs));
    EXPECT_TRUE(window_->controls().widget(kIdFreeze)->isEnabled());
    EXPECT_EQ(window_->captureSize(), QSize(1920, 1080));
    ASSERT_TRUE(waitForMoreFrames(3));
    EXPECT_EQ(window_->shared().g_SlotMat[0].cols, 1920);

    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().startsWith(
        QStringLiteral("DIVARI - RMS-5100 XT / QD-410WKS / QD-470WKS / RMS-3000 [Ver 1.3.2.0]   "
                       "2026/12/15  9: 5: 3 \u2014 [Live ")));
    EXPECT_TRUE(window_->windowTitle().endsWith(QStringLiteral(" [Simulated devices]")));

    backend_->stall(0, true);
    // The still button is served on the streaming thread after the frame in
    // flight, if any: once the window has the press, no frame follows.
    ASSERT_TRUE(backend_->pressStill(0));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->stillFreezeRequests() == 1; }, kEventWaitMs));
    for (int second = 0; second < 3; ++second) {
        window_->shared().g_nFrameCount = 0;
        window_->OnStatusTimer();
    }
    EXPECT_EQ(window_->fpsAverage(), 0);
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Live 0 fps ]")));
}

// A listed camera that does not open (it went away) or does not start
// (another program streams it) is no dead end: the window says which camera
// and the system's reason, keeps its capture size, gives "Connection" back
// with the commands off as before, and a second press connects once the
// camera is free again.
TEST_F(LiveWindowTest, CameraThatFailsToConnectSaysWhyAndCanBeConnectedAgain)
{
    const struct {
        const char *name;
        std::function<void(SimulatedCaptureBackend &, bool)> fail;
        const char *reason;
    } cases[] = {
        {"gone", [](SimulatedCaptureBackend &b, bool on) { on ? b.unplug(0) : b.replug(0); },
         "No such device"},
        {"busy", [](SimulatedCaptureBackend &b, bool on) { b.setBusy(0, on); }, "Device or resource busy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open({"QD-410WKS"});
        c.fail(*backend_, true);
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !messages_.texts().empty(); }, kEventWaitMs));
        EXPECT_EQ(messages_.texts(),
                  std::vector<QString>{QStringLiteral("The camera \"QD-410WKS\" could not be started: %1.\n"
                                                      "Close any other program that uses it, or plug it in "
                                                      "again, then press \"Connection\".")
                                           .arg(QLatin1String(c.reason))});
        EXPECT_EQ(messages_.entries()[0].icon, MessageIcon::Error);
        EXPECT_EQ(window_->captureSize(), QSize(640, 480));
        EXPECT_EQ(window_->shared().g_nFrameCount.load(), 0);
        EXPECT_TRUE(window_->controls().widget(kIdConnection)->isEnabled());
        EXPECT_TRUE(window_->controls().widget(kIdDeviceCombo)->isEnabled());
        for (int id : {kIdRec, kIdCapture, kIdFreeze, kIdWhiteBalance, kIdPrint})
            EXPECT_FALSE(window_->controls().widget(id)->isEnabled()) << id;

        c.fail(*backend_, false);
        // A camera plugged in again is listed again once the window hears of it.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return window_->controls().get<QComboBox>(kIdDeviceCombo)->count() == 1; },
            kEventWaitMs));
        messages_.clear();
        window_->OnConnection();
        ASSERT_TRUE(waitForMoreFrames(3));
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, kEventWaitMs));
        EXPECT_TRUE(window_->controls().widget(kIdFreeze)->isEnabled());
        EXPECT_EQ(window_->captureSize(), QSize(1920, 1080));
        EXPECT_TRUE(messages_.texts().empty());
        window_.reset();
    }
}

TEST_F(LiveWindowTest, SecondOfTwoSameNamedCamerasIsTheOneConnected)
{
    open({"QD-410WKS", "QD-410WKS"});
    auto *combo = window_->controls().get<QComboBox>(kIdDeviceCombo);
    ASSERT_EQ(combo->count(), 2);
    combo->setCurrentIndex(1);
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->session().device() != nullptr; }, kEventWaitMs));
    EXPECT_EQ(window_->session().device()->info().id, "sim:1");
}

TEST_F(LiveWindowTest, StillButtonReachesTheGuiThreadAsFreeze)
{
    open({"QD-410WKS"});
    window_->OnConnection();
    ASSERT_TRUE(waitForMoreFrames(1));
    ASSERT_TRUE(backend_->pressStill(0));
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->stillFreezeRequests() == 1; }, kEventWaitMs));
}

// A picture that no frame draws again (frozen, or the camera silent) is
// redrawn from the stored pictures whenever its control changes size: entering
// full display, a resize while in it, and leaving it.
TEST_F(LiveWindowTest, FrozenPicturesStayThroughFullDisplayInEveryMode)
{
    open({"QD-410WKS"});
    window_->OnConnection();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return window_->controls().widget(kIdFreeze)->isEnabled(); }, kEventWaitMs));
    SharedState &shared = window_->shared();
    // The stored picture each visible control shows, by mode.
    const auto stored = [&](int mode, int id) {
        std::lock_guard lock(shared.g_DisplayMutex);
        if (mode == kModeTwoCapture)
            return (id == kIdMainPicture ? shared.g_HalfMat[0] : shared.g_HalfMat[1]).clone();
        const int slot = id == kIdMainPicture ? 0 : id == kIdPictureSlot1 ? 1 : id == kIdPictureSlot2 ? 2 : 3;
        return shared.g_SlotMat[slot].clone();
    };
    const auto showsStored = [&](int mode, int id) {
        const cv::Mat picture = stored(mode, id);
        if (picture.empty())
            return testing::AssertionSuccess() << "nothing stored";
        const double distance = PaintedDistance(*window_, id, picture);
        if (distance < 8.0)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "control " << id << " is " << distance << " from its picture";
    };
    for (int mode : {kModeNormal, kModeTwoCapture, kModeFourCapture}) {
        SCOPED_TRACE(mode);
        backend_->stall(0, false);
        window_->controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(mode);
        ASSERT_TRUE(waitForMoreFrames(2));
        window_->controls().get<QPushButton>(kIdFreeze)->click();
        backend_->stall(0, true);
        {
            std::lock_guard settle(shared.g_FrameMutex);
        }
        ASSERT_GT(cv::mean(stored(mode, kIdMainPicture))[1], 20.0) << "a camera picture, not black";

        window_->OnFullDisplay();
        QCoreApplication::processEvents();
        EXPECT_TRUE(showsStored(mode, kIdMainPicture)) << "entering full display";
        window_->resize(window_->width() - 100, window_->height() - 60);
        QCoreApplication::processEvents();
        EXPECT_EQ(window_->controls().widget(kIdMainPicture)->height(), window_->height());
        EXPECT_TRUE(showsStored(mode, kIdMainPicture)) << "resized in full display";

        window_->OnFullDisplay();
        QCoreApplication::processEvents();
        for (int id : kPictureSlotIds) {
            if (window_->controls().widget(id)->isVisible()) {
                EXPECT_TRUE(showsStored(mode, id)) << "leaving full display";
            }
        }
    }
}

} // namespace
} // namespace divari
