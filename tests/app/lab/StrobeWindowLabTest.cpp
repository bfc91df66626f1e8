// The main window on the system's hidraw against the lab's strobe light
// (uhid): the start-up sequence as the light receives it, status frames in
// the dialog, the range of what is sent, short reports, and unplugging.
#include "LabProcess.h"

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "hid/hidraw/HidrawDevices.h"
#include "hid/hidraw/SystemHidOps.h"
#include "strobe/widgets/CUsbStrobe.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <fstream>
#include <sstream>

namespace divari {
namespace {

using namespace std::chrono_literals;
using lab::FixturePath;
using lab::FixtureProcess;

const std::vector<std::string> kDefaultSequence = {
    "output 02 02 00 00 04 00 00 00", "output 02 03 00 00 05 00 00 00", "output 02 05 00 01 08 00 00 00",
    "output 02 06 00 0a 12 00 00 00", "output 02 07 00 64 6d 00 00 00",
};

class StrobeWindowLab : public SimulatedWindowTest {
protected:
    void SetUp() override { hidDevices_ = &devices_; }
    void TearDown() override
    {
        SimulatedWindowTest::TearDown();
        devices_.CloseHidChannels();
        if (light_.Pid() > 0)
            light_.Stop();
    }

    void plugLight()
    {
        record_ = dir_.filePath(QStringLiteral("light.record")).toStdString();
        std::string error;
        ASSERT_TRUE(light_.Start(
            {FixturePath("devicelab_hid_device"), "--device", "strobe", "--record", record_}, &error))
            << error;
        ASSERT_TRUE(light_.WaitFor("plugged ", 30s)) << light_.Transcript();
    }
    // The output reports the light received, in order.
    std::vector<std::string> received() const
    {
        std::ifstream in(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool waitReceived(std::size_t count)
    {
        return QTest::qWaitFor([&] { return received().size() >= count; }, 60000);
    }
    // The light's events so far, read without stopping the window's timers.
    std::string events()
    {
        while (auto line = light_.ReadLine(0ms))
            events_ += *line + "\n";
        return events_;
    }
    void open()
    {
        openWindow({"QD-410WKS"}, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0)); });
    }
    CUsbStrobe *openDialog()
    {
        window_->controls().get<QPushButton>(kIdStrobeControl)->click();
        return window_->strobeDialog();
    }
    static QString statusLine(CUsbStrobe *dialog)
    {
        return dialog->get<QLineEdit>(kIdStrobeStatusLine)->text();
    }

    FixtureProcess light_;
    std::string record_;
    std::string events_;
    std::ostringstream log_;
    HidrawDevices devices_{SystemHidOps(), messages_, log_};
};

TEST_F(StrobeWindowLab, FirstStartStatusFramesStepsAndUnplug)
{
    ASSERT_NO_FATAL_FAILURE(plugLight());
    open();
    ASSERT_TRUE(window_->strobePresent()) << log_.str();
    ASSERT_TRUE(waitReceived(5)) << light_.Transcript();
    EXPECT_EQ(received(), kDefaultSequence);

    CUsbStrobe *dialog = openDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(light_.Send("send 06 04 00 DC E6"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return statusLine(dialog) == QStringLiteral("Auto Mode 220 Hz"); }, 60000))
        << statusLine(dialog).toStdString();

    ASSERT_TRUE(light_.Send("send 06 07 03 E8 F8"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->strobe().settings().manualFreq == 1000; }, 60000));
    // A short report (the lab's kernel drops one shorter than its declared
    // size; another may hand it over short) changes nothing. Frames are
    // taken in order: once the next one shows, the short one is behind.
    ASSERT_TRUE(light_.Send("send-short 06 07 00 64"));
    ASSERT_TRUE(light_.Send("send 06 04 01 2C 37"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->strobe().record().reportedFrequency == 300; }, 60000));
    EXPECT_EQ(window_->strobe().settings().manualFreq, 1000);

    // Manual mode at 995, then "+ 10Hz". The mode's own frame reaches the
    // light first: counted before "+ 10Hz", so that it is not taken for it.
    const std::size_t beforeMode = received().size();
    dialog->get<QPushButton>(kIdStrobeModeButton)->click();
    ASSERT_TRUE(waitReceived(beforeMode + 1)) << light_.Transcript();
    EXPECT_EQ(received().back().rfind("output 02 03 ", 0), 0u) << received().back();
    window_->strobe().settings().manualFreq = 995;
    dialog->RefreshStrobeDialog();
    const std::size_t before = received().size();
    dialog->get<QPushButton>(kIdStrobePlus10)->click();
    ASSERT_TRUE(waitReceived(before + 1)) << light_.Transcript();
    EXPECT_EQ(received().back(), "output 02 07 03 e8 f4 00 00 00");
    EXPECT_EQ(events().find("out-of-range"), std::string::npos) << events();

    // Unplugged: the next probe hides the button, drops "[Strobe]" and closes the dialog.
    QPointer<CUsbStrobe> shown = dialog;
    ASSERT_TRUE(light_.Send("unplug"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events().find("unplugged") != std::string::npos; }, 60000));
    window_->ProbeStrobe();
    EXPECT_FALSE(window_->strobePresent());
    EXPECT_TRUE(shown.isNull());
    EXPECT_FALSE(window_->controls().widget(kIdStrobeControl)->isVisible());
    window_->OnStatusTimer();
    EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("[Strobe]")));
}

TEST_F(StrobeWindowLab, DamagedStoredValuesReachTheLightInRange)
{
    {
        QSettings raw(dir_.filePath(QStringLiteral("DIVARI.conf")), QSettings::IniFormat);
        raw.setValue(QStringLiteral("LX610SB/STROBE_INIT"), 80);
        raw.setValue(QStringLiteral("LX610SB/STROBE_MODE"), 1);
        raw.setValue(QStringLiteral("LX610SB/STROBE_TYPE"), 0);
        raw.setValue(QStringLiteral("LX610SB/STROBE_SYNC"), 1);
        raw.setValue(QStringLiteral("LX610SB/STROBE_BRIGHTNESS"), -1);
        raw.setValue(QStringLiteral("LX610SB/STROBE_MANUALFREQ"), 20);
    }
    ASSERT_NO_FATAL_FAILURE(plugLight());
    open();
    ASSERT_TRUE(waitReceived(5)) << light_.Transcript();
    const std::vector<std::string> sent = received();
    EXPECT_EQ(sent[3], "output 02 06 00 0a 12 00 00 00");
    EXPECT_EQ(sent[4], "output 02 07 00 32 3b 00 00 00");
    CUsbStrobe *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(statusLine(dialog), QStringLiteral("Manual Mode 50 Hz"));
    EXPECT_EQ(events().find("out-of-range"), std::string::npos) << events();
}

} // namespace
} // namespace divari
