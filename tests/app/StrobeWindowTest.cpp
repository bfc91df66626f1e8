// The main window with the simulated strobe light: the probe, the start-up
// sequence of frames, the status frames, the "Strobe Control" dialog and
// the light going away.

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "hid/sim/SimulatedHidDevices.h"
#include "strobe/widgets/CUsbStrobe.h"
#include "tests/app/SimulatedWindowTest.h"
#include "tests/strobe/StrobeTestFrames.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <sstream>

namespace divari {
namespace {

using Bytes = std::vector<uint8_t>;
using test::kStrobeDefaultSequence;
using test::StrobeFrame;

// Each test runs the real window against a simulated light: store() optionally prepares the
// settings file, open() builds the window on it, and kernel() plays the light's side by sending
// frames, unplugging it and recording what it was sent.
class StrobeWindowTest : public SimulatedWindowTest {
protected:
    void SetUp() override
    {
        // Must exist before open(), because openWindowOn() copies the hidDevices_ pointer into the
        // window's services.
        devices_ =
            std::make_unique<SimulatedHidDevices>(std::vector<HidRole>{HidRole::Strobe}, messages_, log_);
        hidDevices_ = devices_.get();
    }
    SimulatedHidKernel &kernel() { return *devices_->simulatedKernel(); }

    // Stored strobe values, as an edited settings file holds them.
    void store(const std::vector<std::pair<const char *, int>> &values)
    {
        // The same file that openWindowOn() gives to SettingsStore, so store() has to come before
        // open(). QSettings writes its values out when this local object is destroyed.
        QSettings raw(dir_.filePath(QStringLiteral("DIVARI.conf")), QSettings::IniFormat);
        // 80 is also what FirstStartSendsTheDefaultsInOrderAndShowsTheStrobe finds here after a
        // start without a stored file.
        raw.setValue(QStringLiteral("LX610SB/STROBE_INIT"), 80);
        for (const char *name : {"STROBE_MODE", "STROBE_TYPE", "STROBE_BRIGHTNESS", "STROBE_SYNC"})
            raw.setValue(QStringLiteral("LX610SB/") + QLatin1String(name), 0);
        // Replaces the 0 that the loop has just written, as the next line does for STROBE_SYNC.
        raw.setValue(QStringLiteral("LX610SB/STROBE_BRIGHTNESS"), 10);
        raw.setValue(QStringLiteral("LX610SB/STROBE_SYNC"), 1);
        raw.setValue(QStringLiteral("LX610SB/STROBE_MANUALFREQ"), 100);
        // The caller's values go last so that they win over the base set.
        for (const auto &[name, value] : values)
            raw.setValue(QStringLiteral("LX610SB/") + QLatin1String(name), value);
    }
    void open()
    {
        openWindow({"QD-410WKS"}, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0)); });
    }
    // Waits until the light has received `count` frames.
    std::vector<Bytes> written(std::size_t count)
    {
        // EXPECT, because a function that returns a value cannot use ASSERT. After a time-out the
        // list is shorter than `count`, and it may be longer when more frames have already gone
        // out.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return kernel().written(HidRole::Strobe).size() >= count; }, kEventWaitMs));
        return kernel().written(HidRole::Strobe);
    }
    void waitForSequence()
    {
        // The end of the sequence and an empty queue are separate conditions, so both are awaited
        // before a test relies on a quiet light.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->strobe().initPending(); }, kEventWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->strobe().queuedFrames() == 0; }, kEventWaitMs));
    }
    CUsbStrobe *openDialog()
    {
        window_->controls().get<QPushButton>(kIdStrobeControl)->click();
        return window_->strobeDialog();
    }
    QString statusLine(CUsbStrobe *dialog) { return dialog->get<QLineEdit>(kIdStrobeStatusLine)->text(); }

    // Declared before devices_, which is handed this stream, so that it is destroyed after them.
    std::ostringstream log_;
    std::unique_ptr<SimulatedHidDevices> devices_;
};

TEST_F(StrobeWindowTest, FirstStartSendsTheDefaultsInOrderAndShowsTheStrobe)
{
    open();
    EXPECT_TRUE(window_->strobePresent());
    EXPECT_TRUE(window_->controls().widget(kIdStrobeControl)->isVisible());
    EXPECT_TRUE(window_->timers().isActive(WindowTimers::kStrobe));
    // Called directly, so the title is refreshed without waiting for the timer's next tick.
    window_->OnStatusTimer();
    EXPECT_TRUE(window_->windowTitle().contains(QStringLiteral("[Strobe]")))
        << window_->windowTitle().toStdString();
    // Compares the whole record, so a wrong order or an extra frame already written fails as well
    // as a missing one.
    EXPECT_EQ(written(5), kStrobeDefaultSequence);
    EXPECT_EQ(store_->readNumber(QStringLiteral("LX610SB"), QStringLiteral("STROBE_INIT")), 80);
}

TEST_F(StrobeWindowTest, DamagedStoredValuesReachTheLightAsDefaults)
{
    struct Case {
        const char *name;
        int stored;
        Bytes sent;
    };
    // Bytes three and four hold the value, high byte first, and the last byte is the sum of those
    // before it: 0x02 + 0x07 + 0x00 + 0x32 = 0x3B. A stored frequency of 20 goes out as 50 (0x32),
    // while -1 and 70000 go out as 100 (0x64).
    const Case cases[] = {
        {"STROBE_MANUALFREQ", 20, StrobeFrame({0x02, 0x07, 0x00, 0x32, 0x3B})},
        {"STROBE_MANUALFREQ", -1, StrobeFrame({0x02, 0x07, 0x00, 0x64, 0x6D})},
        {"STROBE_MANUALFREQ", 70000, StrobeFrame({0x02, 0x07, 0x00, 0x64, 0x6D})},
        {"STROBE_BRIGHTNESS", -1, StrobeFrame({0x02, 0x06, 0x00, 0x0A, 0x12})},
        {"STROBE_TYPE", 2, StrobeFrame({0x02, 0x02, 0x00, 0x00, 0x04})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
        // The old window goes first: it was given pointers to the devices, the store and the
        // backend, all of which are replaced below.
        window_.reset();
        devices_ =
            std::make_unique<SimulatedHidDevices>(std::vector<HidRole>{HidRole::Strobe}, messages_, log_);
        hidDevices_ = devices_.get();
        store({{c.name, c.stored}});
        open();
        const std::vector<Bytes> sent = written(5);
        // Searched for rather than indexed, since the damaged value belongs to a different frame
        // of the sequence from case to case.
        EXPECT_NE(std::find(sent.begin(), sent.end(), c.sent), sent.end());
        for (const Bytes &frame : sent)
            EXPECT_TRUE(frame[1] == 1 || !SimulatedStrobe::outOfRange(frame));
        // The file keeps what it held.
        EXPECT_EQ(store_->readNumber(QStringLiteral("LX610SB"), QLatin1String(c.name)), c.stored);
    }
    // Opened on the last case's window, whose file still holds the damaged STROBE_TYPE of 2.
    CUsbStrobe *dialog = openDialog();
    ASSERT_TRUE(dialog);
}

TEST_F(StrobeWindowTest, StatusFramesReachTheDialogAndAFrameDuringTheSequenceWaits)
{
    kernel().setStrobeAutoReport(std::chrono::milliseconds(0));
    store({{"STROBE_MODE", 1}});
    // Waiting in the light's queue before the window opens it: read during
    // the sequence, taken after it.
    open();
    // 0x03E8 is 1000, the frequency awaited below; 0xF8 is the sum of the four bytes before it.
    kernel().send(HidRole::Strobe, StrobeFrame({0x06, 0x07, 0x03, 0xE8, 0xF8}));
    CUsbStrobe *dialog = openDialog();
    ASSERT_TRUE(dialog);
    waitForSequence();
    // The ticks end with the sequence; the frames of the light run the timer.
    EXPECT_FALSE(window_->timers().isTicking(WindowTimers::kStrobe));
    EXPECT_TRUE(window_->timers().isActive(WindowTimers::kStrobe));
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return window_->strobe().settings().manualFreq == 1000; }, kEventWaitMs));
    // The dialog shows the light's value without sending anything back.
    EXPECT_EQ(dialog->get<QSlider>(kIdStrobeManualSlider)->value(), 1000);
    EXPECT_EQ(statusLine(dialog), QStringLiteral("Manual Mode 1000 Hz"));
    // Still just the five frames of the sequence, so moving the slider to 1000 echoed nothing. The
    // fifth carries the stored 100 (0x64), not the 1000 that came from the light.
    EXPECT_EQ(kernel().written(HidRole::Strobe).size(), 5u);
    EXPECT_EQ(kernel().written(HidRole::Strobe)[4], StrobeFrame({0x02, 0x07, 0x00, 0x64, 0x6D}));

    // Leaves the manual mode that STROBE_MODE 1 selected; the frame sent next reports 0x00DC,
    // which is 220.
    dialog->get<QPushButton>(kIdStrobeModeButton)->click();
    kernel().send(HidRole::Strobe, StrobeFrame({0x06, 0x04, 0x00, 0xDC, 0xE6}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusLine(dialog) == QStringLiteral("Auto Mode 220 Hz"); },
                                kEventWaitMs));
}

TEST_F(StrobeWindowTest, OneDialogAndAHiddenOneIsReplaced)
{
    open();
    CUsbStrobe *first = openDialog();
    ASSERT_TRUE(first);
    EXPECT_EQ(openDialog(), first);
    EXPECT_EQ(window_->findChildren<CUsbStrobe *>().size(), 1);
    first->hide();
    // A QPointer turns null when its object is destroyed. Comparing `second` with `first` would
    // prove nothing, as a new dialog may get the old one's address.
    QPointer<CUsbStrobe> old = first;
    CUsbStrobe *second = openDialog();
    EXPECT_NE(second, nullptr);
    // No event loop runs after the click, so the hidden dialog has to be deleted within it, not
    // later.
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(window_->findChildren<CUsbStrobe *>().size(), 1);
}

TEST_F(StrobeWindowTest, SaveThatCannotWriteSaysSo)
{
    open();
    // Lets the start-up finish, so that the messages cleared below are the earlier ones and the
    // single text counted at the end comes from the save.
    waitForSequence();
    CUsbStrobe *dialog = openDialog();
    ASSERT_TRUE(dialog);
    messages_.clear();
    {
        test::ReadOnlyFolder readOnly(dir_.path());
        ASSERT_TRUE(readOnly.ok());
        dialog->get<QPushButton>(kIdStrobeSave)->click();
    }
    ASSERT_EQ(messages_.texts().size(), 1u);
    EXPECT_EQ(messages_.texts()[0], QStringLiteral("Error : Save Reg..."));
}

TEST_F(StrobeWindowTest, UnpluggedLightHidesTheButtonClosesTheDialogAndGetsNothingMore)
{
    open();
    CUsbStrobe *dialog = openDialog();
    ASSERT_TRUE(dialog);
    QPointer<CUsbStrobe> shown = dialog;
    // The sequence has not been waited for, so the light may vanish with frames still queued; the
    // checks below require that both the pending sequence and the queue are dropped.
    kernel().unplug(HidRole::Strobe);
    // Probes at once instead of waiting for the window to notice the change.
    window_->ProbeStrobe();
    EXPECT_TRUE(shown.isNull());
    EXPECT_FALSE(window_->strobePresent());
    EXPECT_FALSE(window_->controls().widget(kIdStrobeControl)->isVisible());
    EXPECT_FALSE(window_->strobe().initPending());
    EXPECT_EQ(window_->strobe().queuedFrames(), 0u);
    window_->OnStatusTimer();
    EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("[Strobe]")));

    // Plugged again: the whole sequence once more.
    const std::size_t before = kernel().written(HidRole::Strobe).size();
    // The record keeps the frames from before the unplugging, hence `before`: had 2 been written,
    // the test waits for 7 and compares the last five.
    kernel().plug(HidRole::Strobe);
    window_->ProbeStrobe();
    EXPECT_TRUE(window_->controls().widget(kIdStrobeControl)->isVisible());
    const std::vector<Bytes> sent = written(before + 5);
    EXPECT_EQ(std::vector<Bytes>(sent.end() - 5, sent.end()), kStrobeDefaultSequence);
}

} // namespace
} // namespace divari
