// Leaving full display is a return: the window comes back to its place and
// size, with the controls it showed before. The controls part runs offscreen;
// the place and size run under a real window manager (Xvfb and openbox, as
// full_display_window_test_xvfb), where the frame is the window manager's.
#include "SimulatedWindowTest.h"
#include "app/MainControls.h"
#include "app/layout/ControlIds.h"
#include "app/layout/MainLayout.h"
#include "models/CameraModels.h"

#include <QGuiApplication>
#include <QMargins>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace divari {
namespace {

// What the user sees of one control; a hidden control's place is not seen.
struct ControlLook {
    bool visible;
    bool enabled;
    QRect rect;
    bool operator==(const ControlLook &other) const
    {
        return visible == other.visible && enabled == other.enabled && (!visible || rect == other.rect);
    }
};
using ControlsLook = std::map<int, ControlLook>;

ControlsLook LookOf(const DIVUZAV30Eze &window)
{
    ControlsLook look;
    for (const ControlEntry &entry : MainControlEntries()) {
        const QWidget *control = window.controls().widget(entry.id);
        look[entry.id] = {control->isVisible(), control->isEnabled(), control->geometry()};
    }
    return look;
}

testing::AssertionResult SameLook(const ControlsLook &before, const ControlsLook &after)
{
    std::ostringstream differences;
    for (const auto &[id, was] : before) {
        const ControlLook &is = after.at(id);
        if (is == was)
            continue;
        differences << "\n  control " << id << ": visible " << was.visible << " -> " << is.visible
                    << ", enabled " << was.enabled << " -> " << is.enabled << ", "
                    << testing::PrintToString(was.rect) << " -> " << testing::PrintToString(is.rect);
    }
    if (differences.str().empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << differences.str();
}

// The first model of the table with the trait asked for; none needs a HID
// control interface here (the fixture has no HID devices).
std::string ModelName(bool cameraControl)
{
    for (const CameraModel &model : g_CameraModels)
        if ((model.camCtrlAvail != 0) == cameraControl)
            return model.szName;
    return {};
}

class FullDisplayWindowTest : public SimulatedWindowTest {
protected:
    void connect(bool cameraControl)
    {
        const std::string model = ModelName(cameraControl);
        ASSERT_FALSE(model.empty());
        openWindow({model}, [] { return QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12)); });
        window_->OnConnection();
        // The model's configuration is applied before the commands come on.
        ASSERT_TRUE(QTest::qWaitFor([this] { return control(kIdFreeze)->isEnabled(); }, kEventWaitMs));
        ASSERT_EQ(control(kIdCameraControl)->isVisible(), cameraControl);
    }

    QWidget *control(int id) const { return window_->controls().widget(id); }

    void showPanel(bool shown)
    {
        if ((control(kIdThumbnailList)->isVisible()) != shown)
            window_->controls().get<QPushButton>(kIdThumbnailHide)->click();
        ASSERT_EQ(control(kIdThumbnailList)->isVisible(), shown);
    }
};

// Every mode, with the file panel shown and hidden, for a model with and one
// without camera control: back from full display, each control shows as
// before, in the same place. Without camera control "Camera Control" stays
// away.
TEST_F(FullDisplayWindowTest, LeavingRestoresEveryControlInEveryMode)
{
    for (bool cameraControl : {false, true}) {
        SCOPED_TRACE(cameraControl ? "camera control" : "no camera control");
        connect(cameraControl);
        const QRect place = window_->geometry();
        for (bool panel : {true, false}) {
            for (int mode : {kModeNormal, kModeTwoCapture, kModeFourCapture, kModeOption}) {
                SCOPED_TRACE(testing::Message() << "panel " << panel << ", mode " << mode);
                showPanel(panel);
                window_->controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(mode);
                const ControlsLook before = LookOf(*window_);
                window_->OnFullDisplay();
                ASSERT_TRUE(window_->fullDisplay());
                EXPECT_FALSE(control(kIdCameraControl)->isVisible());
                window_->OnFullDisplay();
                ASSERT_FALSE(window_->fullDisplay());
                EXPECT_EQ(window_->geometry(), place);
                EXPECT_TRUE(SameLook(before, LookOf(*window_)));
            }
        }
        window_.reset();
    }
}

// A camera connected while the window is in full display (its configuration
// arrives from the stream thread) keeps the full display as it is, and
// leaving it shows the controls of the connected model.
TEST_F(FullDisplayWindowTest, ConnectionCompletedInFullDisplayKeepsIt)
{
    openWindow({ModelName(false)}, [] { return QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12)); });
    window_->OnFullDisplay();
    const ControlsLook full = LookOf(*window_);
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([this] { return control(kIdFreeze)->isEnabled(); }, kEventWaitMs));
    for (const ControlEntry &entry : MainControlEntries())
        EXPECT_EQ(control(entry.id)->isVisible(), full.at(entry.id).visible) << "control " << entry.id;
    window_->OnFullDisplay();
    EXPECT_FALSE(control(kIdCameraControl)->isVisible());
    EXPECT_TRUE(control(kIdDeviceCombo)->isVisible());
}

// Under openbox: ten round trips, the file panel shown and hidden in turn, on
// a window larger than the least size. Each return puts the client area and
// the frame exactly where they were, at the size they had, with the controls
// of before.
class FullDisplayUnderWindowManagerTest : public FullDisplayWindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server; runs as full_display_window_test_xvfb under Xvfb";
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            GTEST_SKIP() << "needs openbox";
        windowManager_.setProgram(openbox);
        windowManager_.setArguments({QStringLiteral("--sm-disable")});
        windowManager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager_.start();
        ASSERT_TRUE(windowManager_.waitForStarted(kEventWaitMs));
        // The window manager runs once it frames a window: the main window
        // is then placed by it from its first showing.
        QWidget probe;
        probe.resize(200, 100);
        probe.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frameOf(probe).isNull(); }, kEventWaitMs))
            << "openbox frames no window";
    }

    void TearDown() override
    {
        FullDisplayWindowTest::TearDown();
        if (windowManager_.state() != QProcess::NotRunning) {
            windowManager_.terminate();
            windowManager_.waitForFinished(kEventWaitMs);
        }
    }

    // The window manager's frame as the window system has it now.
    static QMargins frameOf(QWidget &widget) { return widget.windowHandle()->frameMargins(); }
    QRect frameGeometry() const { return window_->windowHandle()->frameGeometry(); }

    // The window is shown and the window manager has framed it: what it
    // placed has reached this side.
    testing::AssertionResult waitForFramedWindow()
    {
        if (!QTest::qWaitForWindowExposed(window_.get(), kEventWaitMs))
            return testing::AssertionFailure() << "not shown";
        if (!QTest::qWaitFor([this] { return !frameOf(*window_).isNull(); }, kEventWaitMs))
            return testing::AssertionFailure() << "not framed";
        return settled();
    }

    // What the window manager did has arrived: the window knows its frame as
    // the window system has it, and a change of the frame, which the window
    // takes as a drag, has been laid out.
    testing::AssertionResult settled()
    {
        QGuiApplication::sync();
        if (QTest::qWaitFor(
                [this] { return window_->frameGeometry() == frameGeometry() && !window_->sizing(); },
                kEventWaitMs))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the window's frame " << testing::PrintToString(window_->frameGeometry())
               << ", the window system's " << testing::PrintToString(frameGeometry())
               << (window_->sizing() ? ", in a drag" : "");
    }

    QProcess windowManager_;
};

TEST_F(FullDisplayUnderWindowManagerTest, TenRoundTripsReturnToThePlaceSizeAndControls)
{
    connect(false);
    ASSERT_TRUE(waitForFramedWindow()) << "openbox did not frame the window";
    // Larger than the least size, so that a size computed anew would show.
    window_->resize(1500, 820);
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->size() == QSize(1500, 820); }, kEventWaitMs));
    ASSERT_TRUE(settled());
    // Moved as the user would drag it: the frame's corner to a place of its own.
    window_->move(200, 150);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return frameGeometry().topLeft() == QPoint(200, 150); }, kEventWaitMs))
        << testing::PrintToString(frameGeometry());
    ASSERT_TRUE(settled());
    const QRect client = window_->geometry();
    const QRect frame = frameGeometry();
    std::map<bool, ControlsLook> before;
    for (bool panel : {false, true}) {
        showPanel(panel);
        before[panel] = LookOf(*window_);
    }
    const QRect screen = window_->screen()->geometry();

    for (int trip = 1; trip <= 10; ++trip) {
        SCOPED_TRACE(testing::Message() << "round trip " << trip);
        const bool panel = trip % 2 == 0;
        showPanel(panel);
        window_->OnFullDisplay();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kEventWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->geometry() == screen; }, kEventWaitMs))
            << testing::PrintToString(window_->geometry());
        EXPECT_FALSE(control(kIdCameraControl)->isVisible());

        window_->OnFullDisplay();
        ASSERT_TRUE(waitForFramedWindow());
        EXPECT_EQ(window_->geometry(), client);
        EXPECT_EQ(frameGeometry(), frame);
        EXPECT_TRUE(SameLook(before[panel], LookOf(*window_)));
    }
}

} // namespace
} // namespace divari
