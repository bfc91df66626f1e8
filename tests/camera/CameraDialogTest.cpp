/*
 * Drives the camera dialog through its widgets against a fake main window and checks three places:
 * what the controls show, what values the host holds, and which property calls reached a recording
 * device. A user action goes from a slider, box or button through the dialog to CameraControls,
 * whose worker passes it on to the device, so the recorded calls are read only after waiting for
 * that worker. The host also plays the store, and saving, closing and loading are judged by
 * comparing its stored configuration with its live values. The dialog refers to the host, so it
 * has to be deleted before the host is replaced or destroyed.
 */
#include "camera/widgets/CameraControlDialog.h"

#include "CameraFakes.h"
#include "camera/CameraControls.h"
#include "camera/CameraDialogHost.h"
#include "models/CameraModels.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <optional>

namespace divari {
namespace {

using namespace std::chrono_literals;
using test::PropertyCall;
using P = CameraProperty;
using M = PropertyMode;

// Positions in g_CameraModels, used both to build the host and to read the model's expected
// values. They must follow the table when rows are inserted or moved.
constexpr int kQd410 = 0;
constexpr int kGenVideoV3 = 10;
constexpr int kGenHdV5 = 12;
constexpr int kQg470 = 14;
constexpr int kQe410 = 15;

// The main window as the dialog sees it, on a recording camera.
class FakeHost final : public CameraDialogHost {
public:
    explicit FakeHost(int model)
    {
        CameraPorts ports;
        ports.deviceOpen = [] { return true; };
        // Runs the call directly on the recording device and reports success. Together with
        // deviceOpen this makes the camera look open in all tests that use this host.
        ports.withDevice = [this](const std::function<void(CaptureDevice &)> &call) {
            call(device);
            return true;
        };
        controls = std::make_unique<CameraControls>(values, ports, clock.timing());
        controls->setModel(model);
        values = DefaultCameraValues(g_CameraModels[static_cast<std::size_t>(model)]);
    }

    CameraControls &cameraControls() override { return *controls; }
    CameraValues &cameraValues() override { return values; }
    uint8_t resolutionIndex() const override { return resolution; }
    void setResolutionIndex(uint8_t index) override { resolution = index; }
    // A failing save returns before it touches the store or the camera, so tests can tell a
    // refused save from a partial one. A successful save stores first and then sends all values.
    bool SaveCameraConfig() override
    {
        if (saveFails)
            return false;
        stored = ModelConfig{values, resolution};
        controls->ApplyAll(values);
        return true;
    }
    // With nothing stored it returns false and leaves values and resolution as they were. The last
    // test relies on this.
    bool LoadCameraConfig() override
    {
        if (!stored)
            return false;
        values = stored->values;
        resolution = stored->resolutionIndex;
        return true;
    }
    int32_t storedHueShift() override { return storedHue; }
    bool storeHueShift(int32_t shift) override
    {
        storedHue = shift;
        return true;
    }
    void setHueOffset(int32_t shift) override { hueOffset = shift; }
    void cameraDialogClosed() override { ++closed; }

    // Waits until the worker has nothing left to do, then returns the calls recorded since the
    // host was made, including those sent while the dialog opened. Tests therefore look at the end
    // of the list or compare sizes. The minute is an upper limit; running into it is reported as a
    // failure.
    std::vector<PropertyCall> calls()
    {
        EXPECT_TRUE(controls->worker().waitIdle(60s));
        return device.calls();
    }
    std::vector<PropertyCall> callsOf(P property)
    {
        std::vector<PropertyCall> of;
        for (const PropertyCall &call : calls())
            if (call.property == property)
                of.push_back(call);
        return of;
    }

    // Declared before controls, and so destroyed after it: the ports lead to this device, and it
    // must exist as long as the worker can still make calls.
    test::RecordingCameraDevice device;
    test::WorkerClock clock;
    CameraValues values;
    std::unique_ptr<CameraControls> controls;
    std::optional<ModelConfig> stored;
    bool saveFails = false;
    uint8_t resolution = 0;
    int32_t storedHue = 0;
    int32_t hueOffset = 0;
    int closed = 0;
};

class CameraDialogTest : public ::testing::Test {
protected:
    // Builds a new host and a new dialog. Without a given configuration the model's defaults count
    // as stored, with resolution 0. Replacing host_ destroys the previous host, so a test that
    // opens more than once must first get rid of the previous dialog.
    void open(int model, std::optional<ModelConfig> stored = std::nullopt)
    {
        host_ = std::make_unique<FakeHost>(model);
        if (stored)
            host_->stored = *stored;
        else
            host_->stored = ModelConfig{host_->values, 0};
        dialog_ = new CCameraControl(*host_);
        dialog_->show();
    }
    // Runs before the fixture's members are destroyed, so the dialog goes while its host still
    // exists. The QPointer is null when the dialog has already been deleted after closing, and
    // deleting null does nothing.
    void TearDown() override { delete dialog_.data(); }

    QSlider *slider(int id) { return dialog_->get<QSlider>(id); }
    QString edit(int id) { return dialog_->get<QLineEdit>(id)->text(); }
    // A drag of the slider's handle by the user to `value`.
    void drag(int id, int value)
    {
        // With the slider marked as down, setSliderPosition() emits sliderMoved() as a real drag
        // does, which setValue() would not. The handle stays down until release(), so a second
        // drag() continues the same press and the state in the middle of a drag can be checked.
        slider(id)->setSliderDown(true);
        slider(id)->setSliderPosition(value);
    }
    void release(int id) { slider(id)->setSliderDown(false); }
    // A point on the track near its upper end, clear of the handle.
    static QPoint trackEnd(QSlider *slider)
    {
        // The option is filled by hand because QSlider's initStyleOption() is protected. Asking
        // the style for the groove keeps the point on the track whatever style the test runs with.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = option.sliderValue = slider->sliderPosition();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        const QRect groove =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
        return {groove.right() - 2, groove.center().y()};
    }

    std::unique_ptr<FakeHost> host_;
    QPointer<CCameraControl> dialog_;
};

TEST_F(CameraDialogTest, RowsTakeTheModelsRangesAndDisableWhatItLacks)
{
    open(kGenHdV5);
    const CameraModel &model = g_CameraModels[kGenHdV5];
    std::vector<std::string> captions;
    for (const QLabel *label : dialog_->findChildren<QLabel *>())
        captions.push_back(label->text().toStdString());
    for (const char *caption : {"Bright", "Saturaion", "FLIP & Roll", "Record Speed", "Hue", "Resolution"})
        EXPECT_NE(std::find(captions.begin(), captions.end(), caption), captions.end()) << caption;

    EXPECT_EQ(slider(1055)->minimum(), -64);
    EXPECT_EQ(slider(1055)->maximum(), 64);
    EXPECT_EQ(slider(1057)->tickInterval(), 2);
    EXPECT_EQ(slider(1067)->minimum(), 2800);
    EXPECT_EQ(edit(1026), "4600");
    EXPECT_EQ(dialog_->get<QLineEdit>(1024)->property("editLimit").toInt(), 1);
    EXPECT_EQ(dialog_->get<QLineEdit>(1064)->property("editLimit").toInt(), 3);
    EXPECT_EQ(slider(1075)->maximum(), model.RecSpeed.nMax);
    EXPECT_EQ(slider(1076)->maximum(), 179);
    EXPECT_EQ(slider(1076)->pageStep(), 10);
    // Zoom is no property of this model; roll is there but disabled.
    for (int id : {1068, 1027, 1096, 1112, 1062, 1024, 1102, 1118})
        EXPECT_FALSE(dialog_->control(id)->isEnabled()) << id;
    EXPECT_TRUE(dialog_->control(kIdWhiteBalanceAuto)->isEnabled());
    EXPECT_TRUE(dialog_->get<QPushButton>(kIdCameraSave)->isDefault());

    auto *combo = dialog_->get<QComboBox>(kIdResolutionCombo);
    ASSERT_EQ(combo->count(), 3);
    // Width and height are padded to four places and the rate has two decimals, hence the blank
    // before 640 and the two before 720.
    EXPECT_EQ(combo->itemText(0), "1280 X  720 60.00 FPS");
    EXPECT_EQ(combo->itemText(2), " 640 X  480 120.00 FPS");
    EXPECT_TRUE(combo->isEnabled());

    // Defaults and closing both send values, so after opening, defaults and reject the empty lists
    // below show that a disabled row stays silent in all three.
    dialog_->get<QPushButton>(kIdCameraDefaults)->click();
    dialog_->reject();
    EXPECT_TRUE(host_->callsOf(P::Zoom).empty());
    EXPECT_TRUE(host_->callsOf(P::Roll).empty());
}

TEST_F(CameraDialogTest, RowsWithoutExposureHaveNoLiveAutoBox)
{
    // Unchecking it would send a manual exposure of 0: one second.
    open(kGenVideoV3);
    EXPECT_FALSE(dialog_->control(kIdExposureAuto)->isEnabled());
    EXPECT_FALSE(dialog_->control(kIdWhiteBalanceAuto)->isEnabled());
    QTest::mouseClick(dialog_->control(kIdExposureAuto), Qt::LeftButton);
    // Covers the opening of the dialog as well as the click on the disabled box.
    EXPECT_TRUE(host_->callsOf(P::Exposure).empty());
    // One resolution: listed, not choosable.
    EXPECT_EQ(dialog_->get<QComboBox>(kIdResolutionCombo)->count(), 1);
    EXPECT_FALSE(dialog_->control(kIdResolutionCombo)->isEnabled());
}

// On these models the hue slider is a switch with two positions: 1 shows "Normal" and 0 the word
// for the other state. The position itself is sent as the hue value.
TEST_F(CameraDialogTest, ModeRowsShowTheModeAndSendTheSwitch)
{
    struct Case {
        int model;
        const char *caption;
        const char *off;
    };
    for (const Case c :
         {Case{kQg470, "Strobe Mode", "Strobe"}, Case{kQe410, "flicker Mode", "flickerness"}}) {
        SCOPED_TRACE(c.caption);
        open(c.model);
        EXPECT_EQ(dialog_->get<QLabel>(kIdHueCaption)->text(), c.caption);
        EXPECT_EQ(edit(1019), "Normal");
        drag(1057, 0);
        EXPECT_EQ(edit(1019), c.off);
        drag(1057, 1);
        EXPECT_EQ(edit(1019), "Normal");
        release(1057);
        const std::vector<PropertyCall> hue = host_->callsOf(P::Hue);
        ASSERT_GE(hue.size(), 3u);
        // Counted from the end, because opening the dialog may have sent hue values already. The
        // two drags give 0 and 1, and one more call follows them on release.
        EXPECT_EQ(hue[hue.size() - 3].value, 0);
        EXPECT_EQ(hue[hue.size() - 2].value, 1);
        delete dialog_.data();
    }
}

TEST_F(CameraDialogTest, StepsStopAtTheEndsAndTheHueShiftGoesRound)
{
    open(kQd410);
    dialog_->OnStep(1103); // ">>" of Bright
    EXPECT_EQ(host_->values.brightness, 1);
    // Starts from 1, so the first step reaches 0 and the other two must leave it there.
    for (int i = 0; i < 3; ++i)
        dialog_->OnStep(1085); // "<<" at 0
    EXPECT_EQ(edit(1064), "0");
    EXPECT_EQ(slider(1055)->value(), 0);
    drag(1055, 250);
    release(1055);
    dialog_->OnStep(1103);
    const std::vector<PropertyCall> bright = host_->callsOf(P::Brightness);
    // Looks at every brightness sent, not only the last, so a value that overshoots and is
    // corrected afterwards still fails.
    for (const PropertyCall &call : bright) {
        EXPECT_GE(call.value, 0);
        EXPECT_LE(call.value, 250);
    }
    EXPECT_EQ(bright.back().value, 250);

    // The hue shift: 0 "<<" gives 179, 179 ">>" gives 0, at once.
    dialog_->get<QPushButton>(1121)->click();
    EXPECT_EQ(host_->hueOffset, 179);
    EXPECT_EQ(edit(1034), "179");
    dialog_->get<QPushButton>(1122)->click();
    EXPECT_EQ(host_->hueOffset, 0);
    EXPECT_EQ(slider(1076)->value(), 0);
}

// While the handle is held, each value goes out with the automatic flag still set. Only the
// release sends the last value again as manual and clears the box, which is why 5100 is expected
// twice.
TEST_F(CameraDialogTest, WhiteBalanceDragKeepsTheAutoFlagUntilReleased)
{
    open(kGenHdV5);
    auto *box = dialog_->get<QCheckBox>(kIdWhiteBalanceAuto);
    EXPECT_TRUE(box->isChecked()); // the model's default, as stored
    drag(1067, 5000);
    drag(1067, 5100);
    release(1067);
    EXPECT_FALSE(box->isChecked());
    const std::vector<PropertyCall> wb = host_->callsOf(P::WhiteBalance);
    ASSERT_GE(wb.size(), 3u);
    const std::vector<PropertyCall> last(wb.end() - 3, wb.end());
    EXPECT_EQ(last, (std::vector<PropertyCall>{{P::WhiteBalance, 5000, M::Auto},
                                               {P::WhiteBalance, 5100, M::Auto},
                                               {P::WhiteBalance, 5100, M::Manual}}));
    EXPECT_EQ(host_->values.whiteBalanceAuto, 0);
    // The box sends the flag with the row's value.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(host_->callsOf(P::WhiteBalance).back(), (PropertyCall{P::WhiteBalance, 5100, M::Auto}));
}

// A click on the track moves the value a page without a handle to release:
// it ends as a drag does, manual and sent.
TEST_F(CameraDialogTest, TrackClickOnAnAutomaticRowLeavesAutomaticAndSendsTheValue)
{
    struct Case {
        P property;
        int slider;
        int edit;
        int box;
    };
    for (const Case c : {Case{P::WhiteBalance, 1067, 1026, kIdWhiteBalanceAuto},
                         Case{P::Exposure, 1070, 1029, kIdExposureAuto}}) {
        SCOPED_TRACE(static_cast<int>(c.property));
        open(kGenHdV5);
        auto *box = dialog_->get<QCheckBox>(c.box);
        ASSERT_TRUE(box->isChecked());
        const int before = slider(c.slider)->value();
        QTest::mouseClick(slider(c.slider), Qt::LeftButton, {}, trackEnd(slider(c.slider)));
        // Takes the value the click has reached instead of expecting a fixed step, since how far a
        // track click goes can depend on the style. The check below only demands that it moved up.
        const int shown = slider(c.slider)->value();
        ASSERT_GT(shown, before);
        EXPECT_EQ(edit(c.edit), QString::number(shown));
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(host_->callsOf(c.property).back(), (PropertyCall{c.property, shown, M::Manual}));
        EXPECT_EQ(ValueOf(host_->values, c.property), shown);
        EXPECT_EQ(*AutoFlagOf(host_->values, c.property), 0);
        delete dialog_.data();
    }
}

TEST_F(CameraDialogTest, DefaultsSendTheModelsValuesAndStoreNothing)
{
    // The stored configuration differs from the defaults in the automatic flag, the brightness and
    // the resolution, so a default that is not applied cannot go unnoticed.
    CameraValues changed = DefaultCameraValues(g_CameraModels[kGenHdV5]);
    changed.whiteBalanceAuto = 0;
    changed.brightness = 20;
    open(kGenHdV5, ModelConfig{changed, 2});
    EXPECT_FALSE(dialog_->get<QCheckBox>(kIdWhiteBalanceAuto)->isChecked());
    EXPECT_EQ(dialog_->get<QComboBox>(kIdResolutionCombo)->currentIndex(), 2);
    // calls() has waited for the worker, so everything sent by opening is in this number and the
    // difference below belongs to the button alone.
    const std::size_t before = host_->calls().size();
    dialog_->get<QPushButton>(kIdCameraDefaults)->click();
    EXPECT_TRUE(dialog_->get<QCheckBox>(kIdWhiteBalanceAuto)->isChecked());
    EXPECT_EQ(host_->callsOf(P::WhiteBalance).back(), (PropertyCall{P::WhiteBalance, 4600, M::Auto}));
    EXPECT_EQ(host_->callsOf(P::Brightness).back().value, 0);
    EXPECT_EQ(slider(1055)->value(), 0);
    EXPECT_EQ(host_->resolution, 0);
    EXPECT_EQ(dialog_->get<QComboBox>(kIdResolutionCombo)->currentIndex(), 0);
    // One call per enabled row; placing the sliders sent nothing more.
    EXPECT_EQ(host_->calls().size() - before, 10u);
    EXPECT_EQ(host_->stored->values, changed);
}

TEST_F(CameraDialogTest, CloseBoxAndEscapePutTheStoredConfigurationBack)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        open(kQd410);
        // A copy taken before the drag. The drag writes straight into the host's values, as the
        // check for 200 shows, so closing has to undo it both there and on the camera.
        const CameraValues stored = host_->values;
        drag(1055, 200);
        release(1055);
        EXPECT_EQ(host_->values.brightness, 200);
        dialog_->get<QComboBox>(kIdResolutionCombo)->setCurrentIndex(0);
        if (escape)
            QTest::keyClick(dialog_, Qt::Key_Escape);
        else
            dialog_->close();
        EXPECT_EQ(host_->values, stored);
        EXPECT_EQ(host_->callsOf(P::Brightness).back().value, stored.brightness);
        EXPECT_EQ(host_->closed, 1);
        EXPECT_FALSE(dialog_->isVisible());
        // The dialog deletes itself only once the event loop runs again, so the test keeps it
        // running until the pointer is null. The next round replaces the host and must not find
        // the old dialog alive.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_.isNull(); }, 60000));
    }
}

TEST_F(CameraDialogTest, SaveStoresOrStaysOpenWhenTheStoreFails)
{
    open(kGenHdV5);
    drag(1055, 30);
    release(1055);
    dialog_->get<QComboBox>(kIdResolutionCombo)->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the handler is called directly.
    dialog_->OnResolution(1);
    dialog_->get<QPushButton>(1122)->click(); // hue shift 1

    // A refused save must change nothing stored: the dialog stays open, the store keeps brightness
    // 0, and the hue shift is not written either. The second attempt then stores all three
    // settings.
    host_->saveFails = true;
    dialog_->get<QPushButton>(kIdCameraSave)->click();
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(host_->closed, 0);
    EXPECT_EQ(host_->values.brightness, 30); // still on the camera
    EXPECT_EQ(host_->stored->values.brightness, 0);
    EXPECT_EQ(host_->storedHue, 0);

    host_->saveFails = false;
    dialog_->get<QPushButton>(kIdCameraSave)->click();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(host_->closed, 1);
    EXPECT_EQ(host_->stored->values.brightness, 30);
    EXPECT_EQ(host_->stored->resolutionIndex, 1);
    EXPECT_EQ(host_->storedHue, 1);
}

TEST_F(CameraDialogTest, WithoutAStoredConfigurationTheCurrentValuesStay)
{
    // A store that cannot be read (or never written): opening and closing
    // send the values the camera has, never zeros.
    open(kQd410);
    // The store is emptied and the values are changed between two dialogs, so the second one opens
    // with contrast 128 and exposure -10 and finds nothing to load.
    host_->stored.reset();
    delete dialog_.data();
    host_->values.contrast = 128;
    host_->values.exposure = -10;
    dialog_ = new CCameraControl(*host_);
    dialog_->show();
    drag(1056, 100);
    release(1056);
    dialog_->close();
    EXPECT_EQ(host_->values.contrast, 100);
    // The list also holds calls made for the first dialog, so any exposure sent there has to be
    // -10 as well.
    for (const PropertyCall &call : host_->callsOf(P::Exposure)) {
        EXPECT_EQ(call.value, -10);
    }
    // With no stored configuration to go back to, closing keeps the dragged contrast.
    EXPECT_EQ(host_->callsOf(P::Contrast).back().value, 100);
}

} // namespace
} // namespace divari
