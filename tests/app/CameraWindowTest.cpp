// The main window's camera controls on simulated cameras: the per-model
// configuration of a connection, "WB", "Camera Control" and its dialog.
#include "app/MainControls.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "camera/CameraControls.h"
#include "camera/widgets/CameraControlDialog.h"
#include "capture/CaptureSession.h"
#include "hid/HidDevices.h"
#include "models/CameraModels.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "tests/app/SimulatedWindowTest.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <mutex>

namespace divari {
namespace {

using namespace std::chrono_literals;
using P = CameraProperty;
using Bytes = std::vector<uint8_t>;

// The warnings written to the log while it lives, from any thread.
class CapturedLog {
public:
    // Qt's message handler is a plain function pointer, so the lambda can capture nothing and the
    // lines live in static storage. Two instances alive at once would therefore share one list.
    // While one lives, messages of the other types are dropped, since the previous handler is not
    // called.
    CapturedLog()
    {
        std::lock_guard lock(Mutex());
        // The static list outlives each instance, so it is emptied here; otherwise a warning from
        // an earlier loop round could satisfy contains() in a later one.
        Lines().clear();
        previous_ =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                // This takes the same non-recursive mutex as contains(), so nothing may log
                // through Qt while holding it, or the thread would wait for itself.
                std::lock_guard lock(Mutex());
                if (type == QtWarningMsg)
                    Lines().push_back(text);
            });
    }
    // Puts back the handler found at construction, so nested instances have to end in reverse
    // order of their creation.
    ~CapturedLog() { qInstallMessageHandler(previous_); }
    bool contains(const QString &part) const
    {
        std::lock_guard lock(Mutex());
        return std::any_of(Lines().begin(), Lines().end(),
                           [&part](const QString &line) { return line.contains(part); });
    }

private:
    static std::vector<QString> &Lines()
    {
        static std::vector<QString> lines;
        return lines;
    }
    static std::mutex &Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    QtMessageHandler previous_ = nullptr;
};

// `name` is the part of a stored key after "CAMERA_CONFIG_1_"; the test that uses it adds the
// prefix.
struct ModelConfigValue {
    const char *name;
    int value;
};

// The camera head's control interface of a generic capture box, recording
// the reports it is sent.
class CameraInterfaceHid final : public HidDevices {
public:
    // Every role gets the same channel, which this class never opens; only the camera control
    // reports are simulated.
    HidChannel &Channel(HidRole) override { return closed_; }
    // Opening succeeds for the CameraKey role alone, so the window under test finds no other HID
    // device.
    bool OpenDevice(HidRole role) override
    {
        if (role != HidRole::CameraKey)
            return false;
        open_ = true;
        return true;
    }
    void CloseDevice(HidRole role) override
    {
        if (role == HidRole::CameraKey)
            open_ = false;
    }
    bool HidCameraControl() const override { return open_; }
    bool WriteCameraControlReport(std::span<const uint8_t> report) override
    {
        // A report sent before OpenDevice or after CloseDevice is refused and not recorded, so
        // written() holds only what went to an open interface.
        if (!open_)
            return false;
        std::lock_guard lock(mutex_);
        // The span only borrows the caller's bytes, so they are copied to stay readable after the
        // call.
        written_.emplace_back(report.begin(), report.end());
        return true;
    }
    // Returns a copy made under the lock, so the caller can go through it while further reports
    // arrive.
    std::vector<Bytes> written() const
    {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    // Atomic because the write path reads it before it takes the mutex, and that may happen on
    // another thread than the one that opens or closes.
    std::atomic<bool> open_{false};
    HidChannel closed_;
    mutable std::mutex mutex_;
    std::vector<Bytes> written_;
};

class CameraWindowTest : public SimulatedWindowTest {
protected:
    // Opens a window on a simulated backend with this one camera, at a fixed time, and returns
    // once the connection's settings have been sent. It returns void because the ASSERT_ macros
    // need that; a failed one leaves only this helper, not the test that called it.
    void connect(const std::string &camera)
    {
        openWindow({camera}, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0)); });
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, kEventWaitMs));
        // The camera's values go out through a worker, so a disabled connection button alone does
        // not mean that they have arrived.
        idle();
    }
    // Needed before sent() or the HID reports are looked at after a change; the long limit matters
    // only when the worker hangs.
    void idle() { ASSERT_TRUE(window_->cameraControls().worker().waitIdle(120s)); }
    // A snapshot of what device 0, the first camera of the backend, has received; a property that
    // was never sent has no entry, and at() throws for it.
    std::map<P, int32_t> sent() { return *backend_->properties(0); }
    // Reads the configuration file directly instead of asking the window's store, so it shows what
    // was really written. A key that is absent gives an invalid QVariant, whose toInt() is 0.
    QVariant stored(const QString &model, const char *name)
    {
        QSettings raw(dir_.filePath(QStringLiteral("DIVARI.conf")), QSettings::IniFormat);
        return raw.value(model + u'/' + QLatin1String(name));
    }
    // Goes through the button, so a disabled button opens nothing and the result is then whatever
    // dialog the window already has, or null.
    CCameraControl *openDialog()
    {
        window_->controls().get<QPushButton>(kIdCameraControl)->click();
        return window_->cameraDialog();
    }
};

TEST_F(CameraWindowTest, FirstConnectionStoresTheModelsDefaultsAndSendsThem)
{
    connect("QD-410WKS");
    const QString model = QStringLiteral("QD-410WKS");
    const std::vector<std::pair<const char *, int>> expected = {
        {"CAMERA_CONFIG_1_BRIGHT", 0},     {"CAMERA_CONFIG_1_CONTRAST", 128},
        {"CAMERA_CONFIG_1_HUE", 0},        {"CAMERA_CONFIG_1_SATURATION", 60},
        {"CAMERA_CONFIG_1_SHARPNESS", 96}, {"CAMERA_CONFIG_1_GAMMA", 0},
        {"CAMERA_CONFIG_1_WB", 0},         {"CAMERA_CONFIG_1_WB_AUTO", 0},
        {"CAMERA_CONFIG_1_HDR", 0},        {"CAMERA_CONFIG_1_GAIN", 0},
        {"CAMERA_CONFIG_1_ZOOM", 0},       {"CAMERA_CONFIG_1_FOCUS", 0},
        {"CAMERA_CONFIG_1_EXPOSURE", -10}, {"CAMERA_CONFIG_1_EXPOSURE_AUTO", 0},
        {"CAMERA_CONFIG_1_IRIS", 0},       {"CAMERA_CONFIG_1_PAN", 0},
        {"CAMERA_CONFIG_1_TILT", 0},       {"CAMERA_CONFIG_1_FLIP", 0},
        {"CAMERA_CONFIG_1_RESOLUTION", 0}, {"CAMERA_CONFIG_1_REC_FPS", 30},
    };
    for (const auto &[name, value] : expected)
        EXPECT_EQ(stored(model, name).toInt(), value) << name;

    // White balance's entry is off; the other disabled ones still go.
    const std::map<P, int32_t> camera = sent();
    EXPECT_FALSE(camera.count(P::WhiteBalance));
    for (P property : {P::Gamma, P::Zoom, P::Iris, P::Pan, P::Tilt, P::Roll, P::Brightness})
        EXPECT_EQ(camera.count(property), 1u) << static_cast<int>(property);
    EXPECT_EQ(camera.at(P::Contrast), 128);
    EXPECT_EQ(camera.at(P::Exposure), -10);
    // The first connection has no stored setup, so the values in use must equal the defaults of
    // table entry 0, the model connected here.
    EXPECT_EQ(window_->cameraValues(), DefaultCameraValues(g_CameraModels[0]));

    EXPECT_TRUE(window_->controls().widget(kIdCameraControl)->isVisible());
    EXPECT_TRUE(window_->controls().widget(kIdCameraControl)->isEnabled());
    ASSERT_TRUE(window_->controls().widget(kIdWhiteBalance)->isVisible());
    window_->controls().get<QPushButton>(kIdWhiteBalance)->click();
    // The push is made by the worker as well; without the wait the count could still be 0.
    idle();
    EXPECT_EQ(backend_->whiteBalancePushes(0), 1);

    // The anti-moire list: filled, first entry, ten rows, never shown.
    auto *antiMoire = window_->controls().get<QComboBox>(kIdHiddenCombo);
    ASSERT_EQ(antiMoire->count(), 10);
    EXPECT_EQ(antiMoire->itemText(0), "Antimoire OFF");
    EXPECT_EQ(antiMoire->itemText(9), "Antimoire Level 9");
    EXPECT_EQ(antiMoire->currentIndex(), 0);
    EXPECT_EQ(antiMoire->maxVisibleItems(), 10);
    EXPECT_FALSE(antiMoire->isVisible());
}

TEST_F(CameraWindowTest, ModelWithoutControlsKeepsItsOwnSettings)
{
    connect("PLX-3000QF");
    // A model without controls gets no group in the store, yet its table defaults (entry 7) are
    // still the values in use.
    EXPECT_FALSE(store_->subkeyExists(QStringLiteral("PLX-3000QF")));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(window_->controls().widget(kIdCameraControl)->isVisible());
    EXPECT_EQ(window_->cameraValues(), DefaultCameraValues(g_CameraModels[7]));
}

TEST_F(CameraWindowTest, GenericBoxWithItsInterfaceGetsReports)
{
    CameraInterfaceHid hid;
    // Has to be set before connect(), which creates the window that uses these devices.
    hidDevices_ = &hid;
    connect("Gen UVC Capture Cam1");
    EXPECT_TRUE(store_->subkeyExists(QStringLiteral("Gen UVC Capture Cam1")));
    EXPECT_TRUE(sent().empty()); // nothing through the capture device
    EXPECT_TRUE(window_->controls().widget(kIdCameraControl)->isVisible());
    // 300 does not fit the report's single value byte. The report carries 0xFF, the value held to
    // 255, and not 0x2C, the low byte of 300, while cameraValues() keeps 300.
    window_->cameraControls().SetBrightness(300);
    window_->PushWhiteBalance();
    idle();
    const std::vector<Bytes> written = hid.written();
    // Ten reports come from the connection; the brightness change and the white balance push add
    // indexes 10 and 11.
    ASSERT_EQ(written.size(), 12u);
    // The third byte selects the setting and the fourth is its value: 0x05 is brightness, here
    // with 150 and again at index 10 with 0xFF.
    EXPECT_EQ(written.front(), (Bytes{1, 0, 0x05, 150}));
    EXPECT_EQ(written[8], (Bytes{1, 0, 0x0D, 80}));
    EXPECT_EQ(written[9], (Bytes{1, 0, 0x0E, 80}));
    EXPECT_EQ(written[10], (Bytes{1, 0, 0x05, 0xFF}));
    EXPECT_EQ(written[11], (Bytes{1, 0, 0x0B, 0x01}));
    EXPECT_EQ(window_->cameraValues().brightness, 300);
    // `hid` is a local of this test but the window belongs to the fixture and would outlive it, so
    // the window is destroyed first.
    window_.reset();
}

// "WB" shows only for the models whose white balance is not automatic by
// default.
TEST_F(CameraWindowTest, WbButtonIsHiddenForTheModelsWithAutomaticWhiteBalance)
{
    const std::pair<const char *, bool> cases[] = {
        {"QD-410WKS", true},   {"Gen UVC Capture Cam1", true}, {"Gen Video Camera V3", false},
        {"Gen Cam V4", false}, {"Gen HD Cam V5", false},
    };
    for (const auto &[camera, shown] : cases) {
        SCOPED_TRACE(camera);
        // The window of the previous camera is closed before connect() opens the next one.
        window_.reset();
        connect(camera);
        EXPECT_EQ(window_->controls().widget(kIdWhiteBalance)->isVisible(), shown);
    }
}

TEST_F(CameraWindowTest, SavedResolutionIsCapturedAtTheNextConnection)
{
    connect("Gen HD Cam V5");
    // Nothing is stored yet, so resolution index 0 applies, which is 1280x720 for this model;
    // index 1, chosen below, is 1920x1080.
    EXPECT_EQ(window_->captureSize(), QSize(1280, 720));
    CCameraControl *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Clicking again while it is open opens no second one.
    EXPECT_EQ(openDialog(), dialog);
    dialog->get<QComboBox>(kIdResolutionCombo)->setCurrentIndex(1);
    // Setting the index from code does not emit the combo box's activated() signal, which Qt keeps
    // for a user's choice, so the handler is called directly.
    dialog->OnResolution(1);
    dialog->get<QPushButton>(kIdCameraSave)->click();
    EXPECT_FALSE(window_->cameraDialogOpen());
    EXPECT_EQ(stored(QStringLiteral("Gen HD Cam V5"), "CAMERA_CONFIG_1_RESOLUTION").toInt(), 1);
    // With the first window gone, the second connection can know the resolution only from the
    // file.
    window_.reset();

    connect("Gen HD Cam V5");
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return window_->captureSize() == QSize(1920, 1080); }, kEventWaitMs));
}

TEST_F(CameraWindowTest, ConfigurationFollowsTheDeviceThatWasOpened)
{
    // A rebuild onto another model's camera (as a reconnection does) gets
    // that model's values and size, not those of the model before.
    backend_ =
        std::make_unique<SimulatedCaptureBackend>(std::vector<std::string>{"QD-410WKS", "Gen HD Cam V5"});
    openWindowOn(*backend_, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0)); });
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->controls().widget(kIdConnection)->isEnabled(); },
                                kEventWaitMs));
    window_->session().Teardown();
    // Names the second simulated camera ("sim:1") and its model's table index, 12, although the
    // window was connected to the first.
    const GraphBuildResult built = window_->session().BuildGraph({"Gen HD Cam V5", "sim:1"}, 12);
    EXPECT_EQ(built.captureWidth, 1280);
    EXPECT_EQ(window_->cameraControls().modelIndex(), 12);
    EXPECT_EQ(window_->cameraValues(), DefaultCameraValues(g_CameraModels[12]));
    ASSERT_TRUE(window_->cameraControls().worker().waitIdle(120s));
    // Looks at device 1; sent() would show device 0, the camera of the model before.
    EXPECT_EQ(backend_->properties(1)->at(P::Saturation), 70);
}

TEST_F(CameraWindowTest, EscapeEndsTheDialogSoThatItOpensAgain)
{
    connect("QD-410WKS");
    CCameraControl *dialog = openDialog();
    ASSERT_TRUE(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(window_->cameraDialogOpen());
    // The dialog counts as closed at once, but its pointer is cleared only later while events are
    // processed. Opening again before that could hand back the old dialog.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->cameraDialog() == nullptr; }, kEventWaitMs));
    ASSERT_TRUE(openDialog());
    EXPECT_TRUE(window_->cameraDialog()->isVisible());
}

TEST_F(CameraWindowTest, UnwritableStoreKeepsTheDialogOpenWithItsValues)
{
    connect("QD-410WKS");
    CCameraControl *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Made read-only only after the connection, so the model's defaults are already in the file.
    // That is why the stored brightness is still 0 at the end.
    const test::ReadOnlyFolder readOnly(dir_.path());
    ASSERT_TRUE(readOnly.ok());
    // Drops earlier messages, so the comparison below sees exactly the one that the failed save
    // produces.
    messages_.clear();
    auto *bright = dialog->get<QSlider>(1055);
    // Imitates a drag with the mouse: while the slider is down, a new position emits
    // sliderMoved(), and letting go emits sliderReleased(). A plain setValue() would emit neither.
    bright->setSliderDown(true);
    bright->setSliderPosition(120);
    bright->setSliderDown(false);
    dialog->get<QPushButton>(kIdCameraSave)->click();
    EXPECT_EQ(messages_.texts(), std::vector<QString>{QStringLiteral("Error : Save Reg...")});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(window_->cameraDialogOpen());
    idle();
    // The drag itself sent 120 to the camera, so a failed save takes back neither the camera's
    // value nor the one in use.
    EXPECT_EQ(sent().at(P::Brightness), 120);
    EXPECT_EQ(window_->cameraValues().brightness, 120);
    EXPECT_EQ(stored(QStringLiteral("QD-410WKS"), "CAMERA_CONFIG_1_BRIGHT").toInt(), 0);
}

TEST_F(CameraWindowTest, UnreadableConfigurationSendsNoZeros)
{
    // The model's first write fails: there is no stored configuration to
    // go back to, and the camera keeps the values it has.
    openWindow({"QD-410WKS"}, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0)); });
    // Placed between opening the window and connecting, so that of the two only the connection,
    // with the model's first write, meets the read-only folder.
    const test::ReadOnlyFolder readOnly(dir_.path());
    ASSERT_TRUE(readOnly.ok());
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->controls().widget(kIdConnection)->isEnabled(); },
                                kEventWaitMs));
    idle();
    EXPECT_FALSE(store_->subkeyExists(QStringLiteral("QD-410WKS")));
    CCameraControl *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Closing without "SAVE" is the moment at which a stored setup would be restored. The three
    // values checked below have defaults other than 0, so zeros sent here would show.
    dialog->close();
    idle();
    const std::map<P, int32_t> camera = sent();
    EXPECT_EQ(camera.at(P::Contrast), 128);
    EXPECT_EQ(camera.at(P::Saturation), 60);
    EXPECT_EQ(camera.at(P::Exposure), -10);
    EXPECT_EQ(window_->cameraValues().contrast, 128);
}

// A damaged hue shift would tint the live picture with no word: it is taken
// as no shift, at start and in the dialog, and logged.
TEST_F(CameraWindowTest, StoredHueShiftOutsideTheCircleIsTakenAsNoShiftAndLogged)
{
    // The key stands outside the model groups, so one hue shift serves all models. The local
    // QSettings writes the file when it is destroyed at the end of the lambda.
    const auto store = [this](int32_t stored) {
        QSettings raw(dir_.filePath(QStringLiteral("DIVARI.conf")), QSettings::IniFormat);
        raw.setValue(QStringLiteral("HueControlData"), stored);
    };
    struct Case {
        int32_t stored;
        int32_t shift;
        bool logged;
    };
    // Valid shifts run from 0 to 179: 180 is the first value above and gives 0 with a warning,
    // while 179 is kept as it is and logs nothing.
    for (const Case c : {Case{999999999, 0, true}, Case{180, 0, true}, Case{-3, 0, true},
                         Case{179, 179, false}, Case{40, 40, false}}) {
        SCOPED_TRACE(c.stored);
        store(c.stored);
        // Created before the window, because the stored shift is read, and the warning written,
        // while the window opens.
        const CapturedLog log;
        openWindow({"QD-410WKS"}, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0)); });
        EXPECT_EQ(window_->shared().g_nHueOffset.load(), c.shift);
        EXPECT_EQ(log.contains(QStringLiteral("hue shift %1").arg(c.stored)), c.logged);
        window_.reset();
    }

    connect("QD-410WKS");
    store(999999999);
    // 25 differs from both the stored number and 0, so the 0 expected below proves that opening
    // the dialog read the file again and replaced the live shift.
    window_->shared().g_nHueOffset = 25; // as last set, unsaved
    CCameraControl *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->get<QSlider>(1076)->value(), 0);
    EXPECT_EQ(dialog->hueShift(), 0);
    EXPECT_EQ(window_->shared().g_nHueOffset.load(), 0);
}

// Values outside the model's range are held to it when loaded, and an
// automatic flag other than 1 is manual in the box and on the camera.
TEST_F(CameraWindowTest, StoredValuesOutsideTheModelAreHeldToItAtConnection)
{
    {
        // The inner block ends this object's life, and so writes the file, before connect() reads
        // it.
        QSettings raw(dir_.filePath(QStringLiteral("DIVARI.conf")), QSettings::IniFormat);
        raw.beginGroup(QStringLiteral("Gen HD Cam V5"));
        for (const ModelConfigValue &v : {ModelConfigValue{"BRIGHT", 9999},
                                          {"CONTRAST", 32},
                                          {"WB", 4600},
                                          {"WB_AUTO", 2},
                                          {"EXPOSURE", -6},
                                          {"EXPOSURE_AUTO", 7},
                                          {"REC_FPS", 60}})
            raw.setValue(QStringLiteral("CAMERA_CONFIG_1_") + QLatin1String(v.name), v.value);
    }
    connect("Gen HD Cam V5");
    // 9999 is cut to this model's upper limit, 64, before it is sent, and the value in use is cut
    // in the same way.
    EXPECT_EQ(sent().at(P::Brightness), 64);
    EXPECT_EQ(window_->cameraValues().brightness, 64);
    EXPECT_EQ(window_->cameraValues().whiteBalanceAuto, 0);
    EXPECT_EQ(window_->cameraValues().exposureAuto, 0);

    CCameraControl *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->get<QLineEdit>(1064)->text(), "64");
    EXPECT_FALSE(dialog->get<QCheckBox>(kIdWhiteBalanceAuto)->isChecked());
    EXPECT_FALSE(dialog->get<QCheckBox>(kIdExposureAuto)->isChecked());
    dialog->get<QPushButton>(1085)->click(); // "<<" of Bright
    idle();
    // One step down counts from the held value: 64 becomes 63. Had 9999 been kept behind the
    // slider, the step would not give this.
    EXPECT_EQ(sent().at(P::Brightness), 63);
}

// "Camera Control" waits for a camera: before one is connected there are no
// values of a model to show or to store.
TEST_F(CameraWindowTest, CameraControlWaitsForAConnectionAndStoresNoUnloadedSetup)
{
    openWindow({"QD-410WKS"}, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0)); });
    auto *button = window_->controls().get<QPushButton>(kIdCameraControl);
    EXPECT_FALSE(button->isEnabled());
    // Calls the handler directly, since a disabled button ignores clicks; the handler itself must
    // refuse too.
    window_->OnCameraControl();
    EXPECT_FALSE(window_->cameraDialogOpen());
    EXPECT_FALSE(window_->SaveCameraConfig());
    EXPECT_FALSE(store_->subkeyExists(QStringLiteral("QD-410WKS")));

    // A connection that fails to stream leaves it off.
    backend_->setBusy(0, true);
    window_->OnConnection();
    // The failed attempt shows itself by a message, so the test waits for that before it looks at
    // the button.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !messages_.texts().empty(); }, kEventWaitMs));
    EXPECT_FALSE(button->isEnabled());

    backend_->setBusy(0, false);
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([button] { return button->isEnabled(); }, kEventWaitMs));
    EXPECT_TRUE(openDialog());
}

// A reconnection while the dialog is open: the rebuild applies the stored
// configuration, then the camera takes what the dialog shows, and "SAVE"
// stores that.
TEST_F(CameraWindowTest, ReconnectionUnderTheOpenDialogKeepsTheShownValues)
{
    connect("Gen HD Cam V5");
    CCameraControl *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Moves a slider as the mouse would, so the dialog's drag handling runs and not just a change
    // of value.
    const auto drag = [dialog](int id, int value) {
        auto *slider = dialog->get<QSlider>(id);
        slider->setSliderDown(true);
        slider->setSliderPosition(value);
        slider->setSliderDown(false);
    };
    drag(1055, 40);   // Bright
    // This model starts with automatic white balance, and moving the slider switches it to manual;
    // hence the flag of 0 expected after the reconnection and in the file.
    drag(1067, 5000); // WhiteBalance, leaving automatic
    drag(1075, 25);   // Record Speed
    dialog->get<QComboBox>(kIdResolutionCombo)->setCurrentIndex(1);
    dialog->OnResolution(1);
    idle();

    window_->Reconnect();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->reconnections() == 1; }, kEventWaitMs));
    idle();
    ASSERT_EQ(window_->cameraDialog(), dialog);
    // "SAVE" has not been pressed yet, so the file still holds the old brightness; 40 can only
    // have come from the open dialog, sent again after the rebuild.
    EXPECT_EQ(sent().at(P::Brightness), 40);
    EXPECT_EQ(sent().at(P::WhiteBalance), 5000);
    EXPECT_EQ(window_->cameraValues().brightness, 40);
    EXPECT_EQ(window_->cameraValues().whiteBalanceAuto, 0);
    EXPECT_EQ(window_->cameraValues().recordFps, 25);
    EXPECT_EQ(window_->shared().g_nResolutionIndex.load(), 1);

    dialog->get<QPushButton>(kIdCameraSave)->click();
    const QString model = QStringLiteral("Gen HD Cam V5");
    // These are the values dragged before the reconnection, so the rebuild has not put the stored
    // ones back into the dialog.
    EXPECT_EQ(stored(model, "CAMERA_CONFIG_1_BRIGHT").toInt(), 40);
    EXPECT_EQ(stored(model, "CAMERA_CONFIG_1_WB").toInt(), 5000);
    EXPECT_EQ(stored(model, "CAMERA_CONFIG_1_WB_AUTO").toInt(), 0);
    EXPECT_EQ(stored(model, "CAMERA_CONFIG_1_REC_FPS").toInt(), 25);
    EXPECT_EQ(stored(model, "CAMERA_CONFIG_1_RESOLUTION").toInt(), 1);
}

} // namespace
} // namespace divari
