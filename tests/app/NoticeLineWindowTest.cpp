// The window's notice line: where it sits in each layout, several notices
// close together, putting it away, and the refused real-time priority of the
// camera's stream thread.
#include "app/MainWindow.h"
#include "app/NoticeLine.h"
#include "app/layout/ControlIds.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "storage/RecordingOverlay.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <atomic>
#include <thread>

namespace divari {
namespace {

class NoticeLineWindowTest : public SimulatedWindowTest {
protected:
    void open()
    {
        openWindow({"QD-410WKS"}, [] { return QDateTime(QDate(2026, 12, 15), QTime(9, 5, 3)); });
        messages_.clear();
    }

    NoticeLine &line() { return window_->noticeLine(); }
    QRect rectOf(int id) { return window_->controls().widget(id)->geometry(); }

    // Inside the window from its first letter on, over the picture's top
    // below the recording notice when a picture is shown, and clear of every
    // visible part of the file panel.
    void expectPlacedWell()
    {
        const QRect placed = line().geometry();
        EXPECT_GE(placed.left(), 0);
        EXPECT_LE(placed.right(), window_->width() - 1);
        EXPECT_GT(placed.width(), 200);
        const QWidget *picture = window_->controls().widget(kIdMainPicture);
        if (picture->isVisible()) {
            EXPECT_EQ(placed.top(), picture->y() + kRecordingOverlayRows);
            EXPECT_GE(picture->x(), 0) << "the picture and the notices on it begin inside the window";
        }
        for (int id : {kIdThumbnailTabs, kIdThumbnailList, kIdThumbnailFileName, kIdThumbnailHide}) {
            const QWidget *panel = window_->controls().widget(id);
            if (panel->isVisible()) {
                EXPECT_FALSE(placed.intersects(panel->geometry()))
                    << id << ": line " << placed.x() << "," << placed.width() << ", panel " << panel->x();
            }
        }
    }
};

// With the file panel shown, the picture takes all the room left of it: the
// line starts inside the window and stops at the panel, in every mode, with
// the panel hidden and in full display.
TEST_F(NoticeLineWindowTest, LineStaysInsideTheWindowAndOffTheFilePanelInEveryLayout)
{
    open();
    auto *panelButton = window_->controls().get<QPushButton>(kIdThumbnailHide);
    if (!window_->controls().widget(kIdThumbnailTabs)->isVisible())
        panelButton->click();
    ASSERT_LE(rectOf(kIdMainPicture).right(), rectOf(kIdThumbnailTabs).left())
        << "the layout this case is about";
    window_->TellNotice(QStringLiteral("Something to know"));
    {
        SCOPED_TRACE("panel shown");
        expectPlacedWell();
    }
    auto *modes = window_->controls().get<QTabBar>(kIdModeTabs);
    for (int mode : {1, 2, 3, 0}) {
        SCOPED_TRACE(mode);
        modes->setCurrentIndex(mode);
        expectPlacedWell();
    }
    panelButton->click();
    ASSERT_FALSE(window_->controls().widget(kIdThumbnailTabs)->isVisible());
    {
        SCOPED_TRACE("panel hidden");
        expectPlacedWell();
    }
    window_->OnFullDisplay();
    {
        SCOPED_TRACE("full display");
        expectPlacedWell();
    }
    window_->OnFullDisplay();
    EXPECT_TRUE(line().isVisible());
    EXPECT_EQ(line().focusPolicy(), Qt::NoFocus);
}

// Notices close together: the newest is shown with a count of the others,
// which the tooltip lists, newest first; a click puts them all away and the
// next notice stands alone.
TEST_F(NoticeLineWindowTest, NewestNoticeIsShownAndTheOthersStayInItsTooltipUntilAClick)
{
    open();
    window_->TellNotice(QStringLiteral("First notice"));
    window_->TellNotice(QStringLiteral("Second notice,\non two lines"));
    ASSERT_TRUE(line().isVisible());
    EXPECT_EQ(line().newest(), QStringLiteral("Second notice, on two lines"));
    EXPECT_EQ(line().notices(),
              (QStringList{QStringLiteral("First notice"), QStringLiteral("Second notice, on two lines")}));
    EXPECT_TRUE(line().text().startsWith(QStringLiteral("Second notice, on two lines")))
        << line().text().toStdString();
    EXPECT_TRUE(line().text().endsWith(QStringLiteral("[+1 more]"))) << line().text().toStdString();
    const QString tip = line().toolTip();
    EXPECT_LT(tip.indexOf(QStringLiteral("09:05:03 Second notice")),
              tip.indexOf(QStringLiteral("09:05:03 First notice")))
        << tip.toStdString();

    QTest::mouseClick(&line(), Qt::LeftButton);
    EXPECT_FALSE(line().isVisible());
    EXPECT_TRUE(line().notices().isEmpty());
    // From another thread, as the writer threads tell theirs.
    std::thread worker([this] { window_->TellNotice(QStringLiteral("Third")); });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([this] { return line().isVisible(); }, kEventWaitMs));
    EXPECT_EQ(line().text(), QStringLiteral("Third"));
    EXPECT_TRUE(messages_.texts().empty());
}

// The fast frame path asks for real-time priority for the stream thread;
// what it got instead is said once a run, also when a second connection
// starts the thread again. The plain path asks nothing.
TEST_F(NoticeLineWindowTest, RefusedRealTimePriorityIsToldOnceARun)
{
    std::atomic<int> asked{0};
    raiseThreadPriority_ = [&asked] {
        ++asked;
        return RaisedPriority::Nicer;
    };
    open();
    backend_->setBusy(0, true); // the first connection fails and ends its thread
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !messages_.texts().empty(); }, kEventWaitMs));
    backend_->setBusy(0, false);
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->controls().widget(kIdConnection)->isEnabled(); },
                                kEventWaitMs));
    ASSERT_TRUE(waitForMoreFrames(2));
    QCoreApplication::processEvents();
    if (plainFramePath_) {
        EXPECT_EQ(asked.load(), 0);
        EXPECT_TRUE(line().notices().isEmpty()) << line().notices().join('|').toStdString();
        return;
    }
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(line().notices(),
              QStringList{QStringLiteral("Real-time priority was refused: the camera's stream "
                                         "thread runs at nice -5, so a busy machine can delay "
                                         "frames.")});
}

} // namespace
} // namespace divari
