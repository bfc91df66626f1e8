// Quick keys typed through a real X server: the keys come from the server's
// keyboard, as a USB keyboard or a foot switch that types keys would send
// them, with the server's own auto-repeat. CTest runs this under Xvfb
// (x_keys_test_xvfb); elsewhere it is skipped.
#include "SimulatedWindowTest.h"
#include "app/layout/ControlIds.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>

namespace divari {
namespace {

class XKeysTest : public SimulatedWindowTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server; runs as x_keys_test_xvfb under Xvfb";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool to type through the X server";
    }

    static void xdotool(const QStringList &arguments)
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
            << arguments.join(' ').toStdString();
    }
};

TEST_F(XKeysTest, KeyTypedOnTheServerIsConfiguredAndHeldItRecordsOnce)
{
    openWindow({}, [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
    DIVUZAV30Eze &w = *window_;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(w.winId())});
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kEventWaitMs));

    auto *tabs = w.controls().get<QTabBar>(kIdModeTabs);
    tabs->setCurrentIndex(kModeOption);
    QTest::mouseClick(w.controls().get<QPushButton>(kIdRecordKeyConfig), Qt::LeftButton);
    xdotool({QStringLiteral("key"), QStringLiteral("r")});
    auto *recordEdit = w.controls().get<QLineEdit>(kIdRecordKeyEdit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordEdit->text() == QStringLiteral("Record key = 52"); },
                                kEventWaitMs))
        << recordEdit->text().toStdString();

    // Held past the server's repeat delay: one Record.
    tabs->setCurrentIndex(kModeNormal);
    xdotool({QStringLiteral("keydown"), QStringLiteral("r"), QStringLiteral("sleep"), QStringLiteral("1"),
             QStringLiteral("keyup"), QStringLiteral("r")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.quickKeyRequests(QuickAction::Record) > 0 && !w.quickKeys().keyHeld(); },
        kEventWaitMs));
    EXPECT_EQ(w.quickKeyRequests(QuickAction::Record), 1);
    xdotool({QStringLiteral("key"), QStringLiteral("r")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.quickKeyRequests(QuickAction::Record) == 2; }, kEventWaitMs));

    // The Option tab's edits take the same key as typing.
    tabs->setCurrentIndex(kModeOption);
    auto *doctor = w.controls().get<QLineEdit>(kIdDoctorEdit);
    doctor->setFocus();
    xdotool({QStringLiteral("type"), QStringLiteral("rr")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return doctor->text() == QStringLiteral("rr"); }, kEventWaitMs))
        << doctor->text().toStdString();
    EXPECT_EQ(w.quickKeyRequests(QuickAction::Record), 2);
}

} // namespace
} // namespace divari
