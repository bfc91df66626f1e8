// Quick keys typed through a real X server: the keys come from the server's
// keyboard, as a USB keyboard or a foot switch that types keys would send
// them, with the server's own auto-repeat at a desktop's figures. CTest runs
// this under Xvfb (x_keys_test_xvfb); elsewhere it is skipped.
#include "SimulatedWindowTest.h"
#include "XServerKeyboard.h"
#include "app/layout/ControlIds.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace divari {
namespace {

// A desktop's key repeat: after 660 ms, 25 a second.
constexpr int kRepeatDelayMs = 660;
constexpr int kRepeatIntervalMs = 40;

// Counts the Record key's presses and releases that reach the window's
// widgets, and sees the release of the key typed after it: the server
// delivers in order, so every event of the held key has been handled then.
class KeyCounter : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && qobject_cast<QWidget *>(watched)) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_R) {
                ++(type == QEvent::KeyPress ? presses : releases);
                if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->isAutoRepeat())
                    ++markedPresses;
            }
            if (key == Qt::Key_F12 && type == QEvent::KeyRelease)
                sentinelSeen = true;
        }
        return false;
    }

    int presses = 0;
    int releases = 0;
    int markedPresses = 0; // marked as repeats by the toolkit
    bool sentinelSeen = false;
};

// Child processes that keep every core busy at normal priority while they
// live; each ends by itself after a minute, and with the test process.
class BusyMachine {
public:
    explicit BusyMachine(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                alarm(60);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children_.push_back(pid);
        }
    }
    ~BusyMachine()
    {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::size_t size() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

class XKeysTest : public SimulatedWindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server; runs as x_keys_test_xvfb under Xvfb";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool to type through the X server";
        ASSERT_TRUE(SetServerKeyRepeat(kRepeatDelayMs, kRepeatIntervalMs));
    }

    static void xdotool(const QStringList &arguments)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
            << arguments.join(' ').toStdString();
    }

    // The window on a simulated camera, connected, with the input focus.
    void openConnected()
    {
        openWindow({"QD-410WKS"}, [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
        DIVUZAV30Eze &w = *window_;
        w.OnConnection();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !w.controls().widget(kIdConnection)->isEnabled(); }, kEventWaitMs));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(w.winId())});
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kEventWaitMs));
    }

    // Config Start of Record, then R typed on the server.
    void configureRecordKey()
    {
        DIVUZAV30Eze &w = *window_;
        w.controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(kModeOption);
        QTest::mouseClick(w.controls().get<QPushButton>(kIdRecordKeyConfig), Qt::LeftButton);
        xdotool({QStringLiteral("key"), QStringLiteral("r")});
        auto *recordEdit = w.controls().get<QLineEdit>(kIdRecordKeyEdit);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recordEdit->text() == QStringLiteral("Record key = 52"); },
                                    kEventWaitMs))
            << recordEdit->text().toStdString();
        w.controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(kModeNormal);
    }

    // Holds R on the server for three seconds while the window takes its
    // events as they come, then types F12; returns when all were handled.
    void holdRecordKey(KeyCounter &counter)
    {
        QProcess hold;
        hold.start(QStringLiteral("xdotool"),
                   {QStringLiteral("keydown"), QStringLiteral("r"), QStringLiteral("sleep"),
                    QStringLiteral("3"), QStringLiteral("keyup"), QStringLiteral("r"), QStringLiteral("key"),
                    QStringLiteral("F12")});
        ASSERT_TRUE(hold.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return hold.state() == QProcess::NotRunning && counter.sentinelSeen; }, kEventWaitMs));
        ASSERT_EQ(hold.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(hold.exitCode(), 0);
        std::printf("held R: %d presses (%d marked as repeats) and %d releases reached the window\n",
                    counter.presses, counter.markedPresses, counter.releases);
        // The server repeated the held key (about 58 times in 3 s).
        EXPECT_GT(counter.presses + counter.releases, 10);
        EXPECT_GE(counter.releases, 1);
    }

    // After the hold: exactly one recording started and runs; one more
    // press stops it.
    void expectOneRecording()
    {
        DIVUZAV30Eze &w = *window_;
        EXPECT_EQ(w.quickKeyRequests(QuickAction::Record), 1);
        EXPECT_EQ(w.shared().g_bRecording.load(), 1);
        EXPECT_FALSE(w.quickKeys().keyHeld());
        const int before = w.quickKeyRequests(QuickAction::Record);
        xdotool({QStringLiteral("key"), QStringLiteral("r")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.quickKeyRequests(QuickAction::Record) == before + 1; },
                                    kEventWaitMs));
        EXPECT_EQ(w.shared().g_bRecording.load(), 0);
    }
};

TEST_F(XKeysTest, KeyTypedOnTheServerIsConfiguredAndHeldItRecordsOnce)
{
    openConnected();
    configureRecordKey();
    // The server repeats a held key as presses alone.
    EXPECT_TRUE(window_->detectableAutoRepeat());

    KeyCounter counter;
    qApp->installEventFilter(&counter);
    holdRecordKey(counter);
    qApp->removeEventFilter(&counter);
    expectOneRecording();

    // The Option tab's edits take the same key as typing.
    DIVUZAV30Eze &w = *window_;
    w.controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(kModeOption);
    auto *doctor = w.controls().get<QLineEdit>(kIdDoctorEdit);
    doctor->setFocus();
    xdotool({QStringLiteral("type"), QStringLiteral("rr")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return doctor->text() == QStringLiteral("rr"); }, kEventWaitMs))
        << doctor->text().toStdString();
    EXPECT_EQ(w.quickKeyRequests(QuickAction::Record), 2);
}

// The same hold while every core is taken by other work: the window reads
// the server's events late and in other batches.
TEST_F(XKeysTest, HeldRecordKeyRecordsOnceWhileTheMachineIsBusy)
{
    openConnected();
    configureRecordKey();
    KeyCounter counter;
    {
        const BusyMachine busy(std::clamp(QThread::idealThreadCount(), 2, 8));
        ASSERT_GE(busy.size(), 2u);
        qApp->installEventFilter(&counter);
        holdRecordKey(counter);
        qApp->removeEventFilter(&counter);
    }
    expectOneRecording();
}

} // namespace
} // namespace divari
