// The "Strobe Control" dialog on the strobe protocol, with a channel whose
// writer runs when the test says.

#include "FakeStrobePort.h"
#include "StrobeTestFrames.h"
#include "strobe/StrobeProtocol.h"
#include "strobe/widgets/CUsbStrobe.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>

namespace divari {
namespace {

using test::FakeStrobePort;
using Bytes = std::vector<uint8_t>;
using test::StrobeFrame;

// Joins the dialog to a real protocol on a fake port. The members are destroyed in reverse order,
// so the dialog goes before the protocol and the port beneath it. A test that needs particular
// settings stores them before open(), since the dialog reads them as it opens.
class StrobeDialogTest : public ::testing::Test {
protected:
    void open()
    {
        // The new dialog is built before the assignment destroys the previous one, so a test may
        // call open() again in a loop. The callback stands in for saving the settings and counts
        // its calls.
        dialog_ = std::make_unique<CUsbStrobe>(protocol_, [this] {
            ++saves_;
            return saveWorks_;
        });
        dialog_->show();
    }
    // Every frame the dialog queued, as the light receives them.
    std::vector<Bytes> sent()
    {
        // The port holds one report, and a later one overwrites it. Each round therefore first
        // moves the waiting report to the sent list and then lets the protocol queue the next. The
        // list keeps growing over calls, so tests with several cases clear it.
        for (int i = 0; i < 20; ++i) {
            port_.writerCycle();
            protocol_.OnStrobeTimer();
        }
        return port_.sent;
    }
    QString text(int id) const
    {
        // The id must belong to a line edit or a push button; the button is tried only when there
        // is no such edit.
        if (auto *edit = dialog_->get<QLineEdit>(id))
            return edit->text();
        return dialog_->get<QPushButton>(id)->text();
    }
    QSlider *slider(int id) const { return dialog_->get<QSlider>(id); }
    // Qt ignores click() on a disabled button, so a test sees no change in that case.
    void click(int id) { dialog_->get<QPushButton>(id)->click(); }

    FakeStrobePort port_;
    StrobeProtocol protocol_{port_};
    int saves_ = 0;
    bool saveWorks_ = true;
    std::unique_ptr<CUsbStrobe> dialog_;
};

TEST_F(StrobeDialogTest, OpeningShowsTheSettingsAndSendsNothing)
{
    // The last three values are brightness, sync and manual frequency. Brightness counts in steps
    // of 10 %, so 7 shows as 70 %, and sync in tenths of a hertz, so 25 shows as 2.5 Hz.
    protocol_.settings() = StrobeSettings{1, 0, 7, 25, 20};
    open();
    EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Strobe Control"));
    EXPECT_EQ(dialog_->get<QGroupBox>(kIdStrobeSyncGroup)->title(), QStringLiteral("Sync Frequncy"));
    EXPECT_EQ(text(kIdStrobeDefault), QStringLiteral("Defult"));
    EXPECT_EQ(text(kIdStrobeSyncEdit), QStringLiteral("2.5 Hz"));
    EXPECT_EQ(text(kIdStrobeBrightnessEdit), QStringLiteral("70 %"));
    // A stored 20 shows as the lowest step.
    EXPECT_EQ(slider(kIdStrobeManualSlider)->value(), 50);
    // The raised value is also written back to the settings, yet the last check shows that no
    // frame goes out for it.
    EXPECT_EQ(protocol_.settings().manualFreq, 50);
    EXPECT_EQ(text(kIdStrobeStatusLine), QStringLiteral("Manual Mode 50 Hz"));
    EXPECT_EQ(text(kIdStrobeModeButton), QStringLiteral("Manual Mode"));
    EXPECT_EQ(text(kIdStrobeTypeButton), QStringLiteral("Strobe Type"));
    const QFont status = dialog_->control(kIdStrobeStatusLine)->font();
    EXPECT_EQ(status.pixelSize(), 50);
    EXPECT_EQ(status.weight(), QFont::Weight(500));
    EXPECT_TRUE(sent().empty());
}

TEST_F(StrobeDialogTest, StepButtonsStopAtTheRangeAndSendTheirFrequency)
{
    struct Case {
        int16_t from;
        int button;
        int to;
    };
    // The results are clamped to 50 to 1000: 55 - 10 would be 45 and becomes 50, while 61 - 10
    // stays 51. Two rows start at a limit and stay there.
    const Case cases[] = {
        {55, kIdStrobeMinus10, 50},   {61, kIdStrobeMinus10, 51},   {51, kIdStrobeMinus1, 50},
        {50, kIdStrobeMinus1, 50},    {995, kIdStrobePlus10, 1000}, {989, kIdStrobePlus10, 999},
        {1000, kIdStrobePlus1, 1000}, {999, kIdStrobePlus1, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " button " + std::to_string(c.button));
        port_.sent.clear();
        protocol_.settings() = StrobeSettings{1, 0, 10, 1, c.from};
        open();
        click(c.button);
        EXPECT_EQ(protocol_.settings().manualFreq, c.to);
        EXPECT_EQ(slider(kIdStrobeManualSlider)->value(), c.to);
        EXPECT_EQ(text(kIdStrobeStatusLine), QString::asprintf("Manual Mode %d Hz", c.to));
        const StrobeReport frame = StrobeCommandFrame(kStrobeManualFrequency, c.to);
        // Exactly one frame is expected for each click, also where the value was already at its
        // limit and did not change.
        EXPECT_EQ(sent(), std::vector<Bytes>{Bytes(frame.begin(), frame.end())});
    }
    // 1000 is 0x03E8, so both value bytes count here. The last byte sums up those before it, as in
    // 0x02 + 0x05 + 0x00 + 0x19 = 0x20 for a sync of 25.
    EXPECT_EQ(StrobeCommandFrame(kStrobeManualFrequency, 1000)[4], 0xF4);
}

TEST_F(StrobeDialogTest, SlidersSendEveryChangeAndShowIt)
{
    open();
    slider(kIdStrobeSyncSlider)->setValue(25);
    EXPECT_EQ(text(kIdStrobeSyncEdit), QStringLiteral("2.5 Hz"));
    slider(kIdStrobeBrightnessSlider)->setFocus();
    // The key goes through the slider's own key handling, unlike setValue(). Its 9 never reaches
    // the light, because the 7 follows before the writer runs.
    QTest::keyClick(slider(kIdStrobeBrightnessSlider), Qt::Key_Left); // 10 -> 9, by key
    slider(kIdStrobeBrightnessSlider)->setValue(7);
    EXPECT_EQ(text(kIdStrobeBrightnessEdit), QStringLiteral("70 %"));
    EXPECT_EQ(protocol_.settings().sync, 25);
    EXPECT_EQ(protocol_.settings().brightness, 7);
    // The brightness frame waiting behind the sync frame carries its latest value.
    EXPECT_EQ(sent(), (std::vector<Bytes>{StrobeFrame({0x02, 0x05, 0x00, 0x19, 0x20}),
                                          StrobeFrame({0x02, 0x06, 0x00, 0x07, 0x0F})}));
}

TEST_F(StrobeDialogTest, TypeAndModeRules)
{
    open();
    // Automatic mode: no manual controls; the reported frequency, 0 until one came.
    EXPECT_FALSE(dialog_->control(kIdStrobeManualSlider)->isVisible());
    EXPECT_EQ(text(kIdStrobeStatusLine), QStringLiteral("Auto Mode 0 Hz"));
    // A newly reported frequency shows only after the dialog's next timer tick.
    protocol_.record().reportedFrequency = 220;
    dialog_->OnStrobeDialogTimer();
    EXPECT_EQ(text(kIdStrobeStatusLine), QStringLiteral("Auto Mode 220 Hz"));

    click(kIdStrobeModeButton);
    EXPECT_TRUE(dialog_->control(kIdStrobeManualSlider)->isVisible());
    EXPECT_EQ(text(kIdStrobeModeButton), QStringLiteral("Manual Mode"));
    EXPECT_EQ(text(kIdStrobeStatusLine), QStringLiteral("Manual Mode 100 Hz"));

    click(kIdStrobeTypeButton);
    EXPECT_EQ(text(kIdStrobeTypeButton), QStringLiteral("Light Type"));
    // The light type locks the mode and frequency controls but leaves the type button enabled, or
    // there would be no way back.
    for (int id : {kIdStrobeModeButton, kIdStrobeSyncSlider, kIdStrobeManualSlider, kIdStrobePlus10})
        EXPECT_FALSE(dialog_->control(id)->isEnabled()) << id;
    for (int id : {kIdStrobeBrightnessSlider, kIdStrobeTypeButton})
        EXPECT_TRUE(dialog_->control(id)->isEnabled()) << id;
    // The tick that refreshes the frequency in automatic mode must leave the brightness text in
    // place here.
    dialog_->OnStrobeDialogTimer();
    EXPECT_EQ(text(kIdStrobeStatusLine), QStringLiteral("LED Brightness 100 %"));
    EXPECT_EQ(sent(), (std::vector<Bytes>{StrobeFrame({0x02, 0x03, 0x00, 0x01, 0x06}),
                                          StrobeFrame({0x02, 0x02, 0x00, 0x01, 0x05})}));
}

TEST_F(StrobeDialogTest, DefaultStoresShowsAndSendsTheDefaultsToAnAttachedLight)
{
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "absent");
        port_.open = attached;
        port_.sent.clear();
        saves_ = 0;
        // Brightness 3, sync 40 and manual frequency 700 all differ from the defaults of 10, 1 and
        // 100, so a value that was not reset shows up.
        protocol_.settings() = StrobeSettings{1, 1, 3, 40, 700};
        open();
        click(kIdStrobeDefault);
        EXPECT_EQ(protocol_.settings(), StrobeSettings{});
        // The defaults are saved once whether or not a light is attached; only the sending depends
        // on it.
        EXPECT_EQ(saves_, 1);
        EXPECT_EQ(text(kIdStrobeTypeButton), QStringLiteral("Strobe Type"));
        EXPECT_EQ(slider(kIdStrobeSyncSlider)->value(), 1);
        EXPECT_EQ(protocol_.initPending(), attached);
        // The writer runs on every 25th tick only, so the protocol often finds its last report
        // still waiting. A report overwritten before its cycle would be missing from the five
        // counted below.
        for (int i = 0; i < 400; ++i) {
            protocol_.OnStrobeTimer();
            if (i % 25 == 0)
                port_.writerCycle();
        }
        // Takes a report queued after the loop's last writer cycle, at i = 375.
        port_.writerCycle();
        EXPECT_EQ(port_.sent.size(), attached ? 5u : 0u);
    }
}

} // namespace
} // namespace divari
