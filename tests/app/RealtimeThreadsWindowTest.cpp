// Which of the window's threads run in a real-time class while it records on
// the fast frame path: only those that asked for it (the stream thread and
// the frame helper; a V4L2 camera's streaming thread where there is one). A pool
// or library thread that one of them starts (OpenCV's, libx264's, libav's, a
// simulated camera's) must start at normal priority: at a real-time priority
// an idle pool worker spins in sched_yield and takes the cores the recorder
// needs.
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "platform/ThreadPriority.h"
#include "storage/recording/AviRecorder.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTest>

#include <set>
#include <vector>

namespace divari {
namespace {

class RealtimeThreadsWindowTest : public SimulatedWindowTest {
protected:
    QPushButton *button(int id) { return window_->controls().get<QPushButton>(id); }
};

TEST_F(RealtimeThreadsWindowTest, OnlyTheFramePathsOwnThreadsRunInARealTimeClassWhileRecording)
{
    if (plainFramePath_)
        GTEST_SKIP() << "the plain frame path raises no thread";
    const QString saveDir = dir_.filePath(QStringLiteral("save"));
    ASSERT_TRUE(QDir().mkpath(saveDir));
    bool anyRaised = false;
    // 1280 x 720 at 60 is recorded as it comes; 1920 x 1080 at 30 is scaled
    // to 1280 x 720 on the camera's thread.
    for (const char *camera : {"QD-470WKS", "QD-410WKS"}) {
        SCOPED_TRACE(camera);
        // The camera's thread raised as the program raises it; what it
        // starts (the picture's painters) must not be.
        backend_ = std::make_unique<SimulatedCaptureBackend>(std::vector<std::string>{camera});
        backend_->setRaisesPriority(true);
        openWindowOn(*backend_, [] { return QDateTime(QDate(2027, 1, 4), QTime(9, 0, 0)); });
        window_->shared().setSaveDir(saveDir);
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controls().widget(kIdCapture)->isEnabled(); },
                                    kEventWaitMs));
        ASSERT_TRUE(waitForMoreFrames(3));
        button(kIdRec)->click();
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return window_->recorder().framesWritten() >= 30; }, kEventWaitMs));

        const std::vector<pid_t> raised = RaisedThreadIds();
        const std::set<pid_t> meant(raised.begin(), raised.end());
        for (const ThreadScheduling &thread : ThreadsOfThisProcess()) {
            if (meant.count(thread.id)) {
                anyRaised = true;
                continue;
            }
            // Names are inherited: a pool thread carries its starter's.
            EXPECT_FALSE(thread.realTime())
                << "thread " << thread.id << " \"" << thread.name << "\" runs in a real-time class";
            EXPECT_GE(thread.nice, 0)
                << "thread " << thread.id << " \"" << thread.name << "\" runs at nice " << thread.nice;
        }
        button(kIdRec)->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
        window_.reset();
    }
    if (!anyRaised)
        GTEST_SKIP() << "no thread was granted real-time priority here (no rights, no RealtimeKit)";
}

} // namespace
} // namespace divari
