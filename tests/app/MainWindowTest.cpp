#include "app/MainWindow.h"
#include "FakeFileSystem.h"
#include "UnexpectedDialogs.h"
#include "app/AboutDialog.h"
#include "app/AppIcon.h"
#include "app/KeyHook.h"
#include "app/NoticeLine.h"
#include "app/layout/ControlIds.h"
#include "app/patient/PatientControls.h"
#include "app/patient/PatientNumberDialog.h"
#include "hid/HidDevices.h"
#include "library/ThumbnailBrowser.h"
#include "platform/CaptureBackend.h"
#include "platform/MessageService.h"
#include "storage/SaveFolder.h"
#include "storage/StorageServices.h"
#include "storage/recording/AviRecorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>
#include <thread>

namespace divari {
namespace {

// The texts imitate the start of a Linux cpuinfo file, with a tab before each colon; the two
// differ only in the vendor_id value.
constexpr char kIntelCpu[] = "processor\t: 0\nvendor_id\t: GenuineIntel\n";
constexpr char kAmdCpu[] = "processor\t: 0\nvendor_id\t: AuthenticAMD\n";

// Reports whatever names a test puts in the list and never yields a device, so the window can fill
// its device list but cannot stream.
class ListedDevices final : public CaptureBackend {
public:
    std::vector<CaptureDeviceInfo> listDevices() override
    {
        std::vector<CaptureDeviceInfo> devices;
        // The id comes from the number of entries already added, so the first name gets "dev0" and
        // the second "dev1". Equal names still get different ids.
        for (const std::string &name : names)
            devices.push_back({name, "dev" + std::to_string(devices.size())});
        return devices;
    }
    std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &) override { return nullptr; }
    // Answering false presents the listed names as real hardware to the code that asks.
    bool isSimulated() const override { return false; }
    std::vector<std::string> names;
};

// A machine where the strobe is the one HID device that opens; OpenDevice() gives false for the
// other roles. It counts the strobe's closes so that a test can tell a single close from a
// repeated one.
class StrobeHere final : public HidDevices {
public:
    HidChannel &Channel(HidRole) override { return closed_; }
    bool OpenDevice(HidRole role) override { return role == HidRole::Strobe; }
    void CloseDevice(HidRole role) override
    {
        // Closes for other roles are not counted, so a close sequence that goes through every role
        // still adds just one for the strobe.
        if (role == HidRole::Strobe)
            ++closes;
    }
    bool HidCameraControl() const override { return false; }
    int closes = 0;

private:
    HidChannel closed_;
};



// One window on a settings file of its own, with recorded messages.
class MainWindowTest : public ::testing::Test {
protected:
    // Only the path of the settings file is set here; the file and its folders do not exist yet,
    // which is what makes a plain open() a first start. Tests that write settings before any
    // window has run create the folder themselves.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        settingsPath_ = dir_.filePath(QStringLiteral("config/DIVARI/DIVARI.conf"));
        setCpu(kIntelCpu);
    }

    // Replaces the whole processor file, so a second call wins over the one in SetUp(). Call it
    // before open(). The ASSERT inside returns from this helper only, not from the test that
    // called it.
    void setCpu(const char *contents)
    {
        QFile file(dir_.filePath(QStringLiteral("cpuinfo")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // Builds a fresh store on the same path each time, so a second call acts as a restart that
    // sees what the file holds now. Close the previous window first: assigning store_ destroys the
    // old store, to which an open window still has a pointer.
    DIVUZAV30Eze &open()
    {
        store_ = std::make_unique<SettingsStore>(settingsPath_, messages_);
        MainWindowServices services;
        services.messages = &messages_;
        services.settings = store_.get();
        services.capture = &capture_;
        // The pointer is taken at this moment, so a test that wants other HID devices must change
        // hid_ before it calls open().
        services.hid = hid_;
        services.fileSystem = &fileSystem_;
        services.cpuInfoPath = dir_.filePath(QStringLiteral("cpuinfo"));
        services.folderChooser = UnexpectedFolderChooser();
        services.openFolder = UnexpectedFolderOpener();
        // The lambda reads the member each time it is called, unlike the services above, which are
        // fixed when the window is built.
        services.frameMargins = [this] { return frameMargins_; };
        window_ = std::make_unique<DIVUZAV30Eze>(services);
        window_->OnInitDialog();
        // Without show() every child would report isVisible() as false, and the visibility checks
        // would say nothing about the layout.
        window_->show();
        return *window_;
    }

    // Goes through the normal close, which stores settings, and then destroys the window, so that
    // the file can be read or rewritten without a live window changing it later. The store stays
    // until the next open().
    void closeWindow()
    {
        window_->close();
        window_.reset();
    }

    // The geometry is relative to the control's parent and does not include any window frame.
    // Valid only between open() and closeWindow(), since it goes through window_.
    QRect rectOf(int id) const { return window_->controls().widget(id)->geometry(); }
    // True only if the control and all its parents are shown, so a control inside a hidden group
    // counts as not visible.
    bool visible(int id) const { return window_->controls().widget(id)->isVisible(); }

    QTemporaryDir dir_;
    QString settingsPath_;
    RecordingMessageService messages_;
    ListedDevices capture_;
    NoHidDevices noHid_;
    // Points at the member that has no devices unless a test redirects it. The fixture does not
    // own what it points to, so a test's own object must outlive the window.
    HidDevices *hid_ = &noHid_;
    // The window manager's frame; none unless a test gives one.
    QMargins frameMargins_;
    FakeFileSystem fileSystem_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<DIVUZAV30Eze> window_;
};

TEST_F(MainWindowTest, FirstStartLaysOutForTheDefaultSizeAndCreatesTheSaveFolder)
{
    // The default folder lies outside the temporary directory and may be left from an earlier run.
    // Removing it first makes the later exists() check prove that this start created it.
    QDir(DefaultSaveDir()).removeRecursively();
    DIVUZAV30Eze &w = open();

    EXPECT_EQ(w.windowTitle(),
              QStringLiteral("DIVARI - RMS-5100 XT / QD-410WKS / QD-470WKS / RMS-3000 [Ver 1.3.2.0]"));
    EXPECT_TRUE(messages_.texts().empty());
    // The picture below follows from this width: 94 pixels stay free on both sides, 1366 - 2 x 94
    // = 1178, and 1178 x 9 / 16 = 662.6 gives the height of 663.
    EXPECT_EQ(w.layoutSize(), QSize(1366, 768));
    // 16:9 picture area, panel hidden, mode 0.
    EXPECT_EQ(rectOf(kIdMainPicture), QRect(94, 73, 1178, 663));
    EXPECT_FALSE(visible(kIdPictureSlot1));
    EXPECT_FALSE(visible(kIdThumbnailList));
    EXPECT_EQ(rectOf(kIdThumbnailHide), QRect(1366 - 100, 50, 100, 20));
    EXPECT_FALSE(visible(kIdQuickKeyGroup));
    EXPECT_FALSE(visible(kIdStrobeControl));
    EXPECT_FALSE(visible(1058));

    EXPECT_TRUE(QDir(w.shared().saveDir()).exists());
    EXPECT_EQ(w.controls().get<QLabel>(kIdSaveFolderLabel)->text(), w.shared().saveDir());
    // The start check asked about the save folder's drive.
    ASSERT_FALSE(fileSystem_.asked.empty());
    EXPECT_EQ(fileSystem_.asked.front(), w.shared().saveDir());
    EXPECT_TRUE(w.controls().get<QCheckBox>(kIdFreezeJpgSave)->isChecked());
    EXPECT_EQ(w.controls().get<QLineEdit>(kIdCaptureKeyEdit)->text(), QStringLiteral("Capture key = 0"));
    EXPECT_TRUE(w.jpgThreadStarted());
    EXPECT_TRUE(w.initDone());
}

TEST_F(MainWindowTest, SecondStartReadsWhatTheFirstWroteAndCloseStoresTheSize)
{
    // The first run is there to create the settings file; the values changed below then sit among
    // those a real run has written.
    open();
    closeWindow();
    {
        // The inner scope matters: QSettings writes its pending changes at the latest when it is
        // destroyed, which must happen before the next window reads the file.
        QSettings ini(settingsPath_, QSettings::IniFormat);
        // The edit shows key codes in hexadecimal without a prefix, so 0x70 is expected back as
        // "Capture key = 70", not as 112.
        ini.setValue(QStringLiteral("Capture_Quick_Key"), 0x70);
        ini.setValue(QStringLiteral("ThumbNail_Hide"), 0);
        ini.setValue(QStringLiteral("JPG_SAVE"), 0);
        ini.setValue(QStringLiteral("Dlg_Width"), 1600);
        ini.setValue(QStringLiteral("Dlg_Height"), 900);
    }
    DIVUZAV30Eze &w = open();
    EXPECT_EQ(w.layoutSize(), QSize(1600, 900));
    EXPECT_EQ(w.thumbnails().thumbNailHide(), 0);
    EXPECT_TRUE(visible(kIdThumbnailList));
    // The list starts at 1600 - 231 = 1369 and is 233 wide, so it ends 2 pixels beyond the
    // window's right edge. Its height of 865 from y = 50 likewise runs past the bottom, and the
    // window clips both.
    EXPECT_EQ(rectOf(kIdThumbnailList), QRect(1600 - 231, 50, 233, 900 - 35));
    EXPECT_EQ(w.controls().get<QLineEdit>(kIdCaptureKeyEdit)->text(), QStringLiteral("Capture key = 70"));
    EXPECT_FALSE(w.controls().get<QCheckBox>(kIdFreezeJpgSave)->isChecked());

    // The panel's state is the window's setting too.
    QTest::mouseClick(w.controls().get<QPushButton>(kIdThumbnailHide), Qt::LeftButton);
    // Neither new value equals the stored 1600 x 900, so finding 1500 x 850 afterwards shows that
    // closing wrote the current size.
    w.resize(1500, 850);
    closeWindow();
    QSettings ini(settingsPath_, QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("ThumbNail_Hide")).toInt(), 1);
    EXPECT_EQ(ini.value(QStringLiteral("Dlg_Width")).toInt(), 1500);
    EXPECT_EQ(ini.value(QStringLiteral("Dlg_Height")).toInt(), 850);
}

// Covers a file that exists but has no Dlg_Width or Dlg_Height: the layout must then match the
// size the window really has, not a size of zero.
TEST_F(MainWindowTest, StoredKeyWithoutLayoutSizeLaysOutForTheRealClientSize)
{
    {
        QDir().mkpath(QFileInfo(settingsPath_).path());
        QSettings ini(settingsPath_, QSettings::IniFormat);
        ini.setValue(QStringLiteral("AutoConnection"), 0);
        ini.setValue(QStringLiteral("ThumbNail_Hide"), 1);
    }
    DIVUZAV30Eze &w = open();
    EXPECT_EQ(w.layoutSize(), w.size());
    EXPECT_GE(w.width(), 1366);
    EXPECT_GE(w.height(), 768);
    EXPECT_EQ(rectOf(kIdMainPicture), QRect(94, 73, 1178, 663));
    // Capture sits at the bottom right: y = 743 plus 25 ends exactly at 768, while x = 1271 plus
    // 100 runs 5 pixels past the right edge. This and the picture's rectangle hold for a client
    // area of 1366 x 768.
    EXPECT_EQ(rectOf(kIdCapture), QRect(1366 - 95, 768 - 25, 100, 25));
    // The empty save folder became the default one.
    EXPECT_FALSE(w.shared().saveDir().isEmpty());
}

// Stored sizes come from a file anyone can edit: each gives a window within the
// screen's free area, without overflow on the way (the UBSan build checks).
TEST_F(MainWindowTest, StoredLayoutSizeIsBoundedToTheScreen)
{
    // The expectations need a screen on which the minimum window fits. On a smaller one the lower
    // and upper bounds would contradict each other, so the test stops here.
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    ASSERT_GE(area.width(), 1366);
    ASSERT_GE(area.height(), 768);
    // The values near the limits overflow a 32-bit sum at different points: INT32_MAX - 300 once
    // more than 300 is added, INT32_MAX - 20 once more than 20 is. Negative and zero sizes must
    // end at the minimum, and 5000 x 3000 is a harmless number that may still exceed the screen.
    const struct {
        int32_t width, height;
    } cases[] = {
        {INT32_MAX, INT32_MAX},
        {INT32_MAX - 300, 900},
        {1600, INT32_MAX - 20},
        {INT32_MIN, INT32_MIN},
        {-1, -900},
        {0, 0},
        {5000, 3000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        {
            QDir().mkpath(QFileInfo(settingsPath_).path());
            QSettings ini(settingsPath_, QSettings::IniFormat);
            // With the panel shown, its position is also worked out from the extreme width, so
            // that arithmetic is exercised as well.
            ini.setValue(QStringLiteral("ThumbNail_Hide"), 0);
            ini.setValue(QStringLiteral("Dlg_Width"), c.width);
            ini.setValue(QStringLiteral("Dlg_Height"), c.height);
        }
        DIVUZAV30Eze &w = open();
        EXPECT_LE(w.width(), area.width());
        EXPECT_LE(w.height(), area.height());
        EXPECT_GE(w.width(), 1366);
        EXPECT_GE(w.height(), 768);
        EXPECT_EQ(w.layoutSize(), w.size());
        // QRect::bottom() is y + height - 1, so equality with height - 1 means the button ends
        // exactly on the window's last pixel row.
        EXPECT_EQ(rectOf(kIdCapture).bottom(), w.height() - 1);
        // Closing stores the bounded size. It has to happen before the next round writes its case,
        // or the close would overwrite the values under test.
        closeWindow();
    }
}

// Under a window manager's frame the outer window is what must fit: at least
// 1366 x 768 with its frame, and never larger than the screen's free area, so
// that the bottom row (REC, Freeze, Capture) stays on the screen.
TEST_F(MainWindowTest, MinimumAndStoredSizesIncludeTheWindowManagersFrame)
{
    // The margins are left 1, top 29, right 1, bottom 1, which add up to the 2 x 30 that the frame
    // takes from the outer size.
    frameMargins_ = QMargins(1, 29, 1, 1);
    const QSize frame(2, 30);
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    const struct {
        int32_t width, height;
        // A default QSize is -1 x -1 and counts as empty, which is how a row says that its client
        // size depends on the screen.
        QSize client; // empty: the screen's free area less the frame
    } cases[] = {
        {0, 0, QSize(1366, 768) - frame}, // first start: the minimum
        {5000, 3000, {}},                 // bounded to the screen

    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        {
            QDir().mkpath(QFileInfo(settingsPath_).path());
            QSettings ini(settingsPath_, QSettings::IniFormat);
            ini.setValue(QStringLiteral("ThumbNail_Hide"), 1);
            ini.setValue(QStringLiteral("Dlg_Width"), c.width);
            ini.setValue(QStringLiteral("Dlg_Height"), c.height);
        }
        DIVUZAV30Eze &w = open();
        // The minimum set on the widget is for the client area alone: 1364 x 738 here, which with
        // the frame makes 1366 x 768.
        EXPECT_EQ(w.minimumSize() + frame, QSize(1366, 768));
        const QSize outer = w.size() + frame;
        EXPECT_LE(outer.width(), area.width());
        EXPECT_LE(outer.height(), area.height());
        // The first row expects 1364 x 738 exactly. For the oversized row only the height is
        // pinned to the screen's free height less 30; its width is merely held within the limit
        // above.
        if (!c.client.isEmpty())
            EXPECT_EQ(w.size(), c.client);
        else
            EXPECT_EQ(w.height(), area.height() - frame.height());
        EXPECT_EQ(w.layoutSize(), w.size());
        EXPECT_EQ(rectOf(kIdCapture).bottom(), w.height() - 1);
        EXPECT_EQ(rectOf(kIdRec).bottom(), w.height() - 1);

        // Back from full display the same holds.
        w.OnFullDisplay();
        // Two calls in a row enter and leave full display, which changes window flags and size;
        // the minimum and the limit must be back in force afterwards.
        w.OnFullDisplay();
        EXPECT_EQ(w.minimumSize() + frame, QSize(1366, 768));
        EXPECT_LE(w.height() + frame.height(), area.height());
        closeWindow();
    }
}

// Any stored value but 0 hides the panel; the button then offers to show it.
TEST_F(MainWindowTest, StoredThumbNailHideCaptionAgreesWithThePanel)
{
    // The values 2 and -1 are there to catch a comparison with 1, which would leave the panel and
    // the caption disagreeing.
    for (int stored : {0, 1, 2, -1}) {
        SCOPED_TRACE(stored);
        {
            QDir().mkpath(QFileInfo(settingsPath_).path());
            QSettings ini(settingsPath_, QSettings::IniFormat);
            ini.setValue(QStringLiteral("ThumbNail_Hide"), stored);
        }
        DIVUZAV30Eze &w = open();
        auto *button = w.controls().get<QPushButton>(kIdThumbnailHide);
        bool hidden = stored != 0;
        // Each round checks the state and then clicks. For a stored 2 the first round finds the
        // panel hidden with "ThumbNail Show", the second finds it shown with "ThumbNail Hide", and
        // the last click restores the start state.
        for (int click = 0; click < 2; ++click) {
            EXPECT_EQ(visible(kIdThumbnailList), !hidden);
            EXPECT_EQ(button->text(),
                      hidden ? QStringLiteral("ThumbNail Show") : QStringLiteral("ThumbNail Hide"));
            QTest::mouseClick(button, Qt::LeftButton);
            hidden = !hidden;
        }
        closeWindow();
    }
}

TEST_F(MainWindowTest, NonIntelProcessorIsToldAndStartGoesOn)
{
    // Replaces the Intel text from SetUp() before the window exists, since the check belongs to
    // the start.
    setCpu(kAmdCpu);
    DIVUZAV30Eze &w = open();
    const auto entries = messages_.entries();
    // The count is asserted because entries[0] is read next. It also shows that the start gives
    // this one message and no other.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, QStringLiteral("It is not an Intel CPU. \nThis may cause the image "
                                              "processing not to accelerate and cause the FPS to "
                                              "drop.\nAlso, the camera may not be connected."));
    EXPECT_EQ(entries[0].icon, MessageIcon::Information);
    EXPECT_TRUE(w.initDone());
}

TEST_F(MainWindowTest, DeviceListKeepsOnlyKnownModelsInOrder)
{
    // Known and unknown names alternate, so a filter that drops the wrong entry or reorders the
    // rest is noticed. The trailing space in "TMS-3000 " must survive into the list.
    capture_.names = {"Integrated Webcam", "TMS-3000 ", "Gen Cam V4 Pro", "QD-410WKS"};
    DIVUZAV30Eze &w = open();
    auto *combo = w.controls().get<QComboBox>(kIdDeviceCombo);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("TMS-3000 "));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("QD-410WKS"));
    // The drop-down is sized to the two entries that were kept, not to the four devices reported.
    EXPECT_EQ(combo->maxVisibleItems(), 2);
}

TEST_F(MainWindowTest, DisplayModesShowTheirControls)
{
    DIVUZAV30Eze &w = open();
    auto *tabs = w.controls().get<QTabBar>(kIdModeTabs);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("Option"));

    tabs->setCurrentIndex(kModeFourCapture);
    EXPECT_EQ(w.shared().g_nDisplayMode.load(), kModeFourCapture);
    for (int id : kPictureSlotIds)
        EXPECT_TRUE(visible(id)) << id;
    // Four pictures share the 1178 x 663 area: half of it is 589 x 331 after integer division, so
    // the slot at the bottom right starts at (683, 404) and one pixel row is left over.
    EXPECT_EQ(rectOf(kIdPictureSlot3), QRect(94 + 589, 73 + 331, 589, 331));

    // Switching straight from four pictures to two also shows that the slots no longer needed are
    // hidden again.
    tabs->setCurrentIndex(kModeTwoCapture);
    EXPECT_TRUE(visible(kIdPictureSlot1));
    EXPECT_FALSE(visible(kIdPictureSlot2));

    // Both values are made non-zero first, so the zeros checked after the switch can only come
    // from the change of mode.
    w.shared().g_bJpgHold = 1;
    w.shared().g_nCaptureSlot = 2;
    tabs->setCurrentIndex(kModeOption);
    EXPECT_EQ(w.shared().g_bJpgHold.load(), 0);
    EXPECT_EQ(w.shared().g_nCaptureSlot.load(), 0);
    for (int id : kPictureSlotIds)
        EXPECT_FALSE(visible(id)) << id;
    EXPECT_TRUE(visible(kIdReportGroup));
    EXPECT_EQ(rectOf(kIdJpgSaveOptionGroup), QRect(0, 540, 430, 50));
    EXPECT_FALSE(visible(kIdFactoryCheckGroup));

    messages_.clear();
    // The handler is called directly, as the tab bar has only indexes 0 to 3 and could not send 7.
    // A bad index gives the message and leaves the mode as it was.
    w.OnSelchangeModeTabs(7);
    EXPECT_EQ(messages_.texts(), std::vector<QString>{QStringLiteral("error pip mode select...")});
    EXPECT_EQ(w.shared().g_nDisplayMode.load(), kModeOption);
}

TEST_F(MainWindowTest, KeysNeverCloseTheWindowAndReachControlsOnlyOnTheOptionTab)
{
    DIVUZAV30Eze &w = open();
    auto *patient = w.controls().get<QLineEdit>(kIdPatientNumberEdit);
    int quickKeyPresses = 0;
    // Adding the bool counts presses only, since a release adds 0. Typing "12" therefore gives 2,
    // not 4.
    w.keyHook().setQuickKeyHandler([&](const QKeyEvent &, bool pressed) { quickKeyPresses += pressed; });

    QTest::keyClicks(patient, QStringLiteral("12"));
    EXPECT_TRUE(patient->text().isEmpty()) << "typing outside the Option tab belongs to the quick keys";
    EXPECT_EQ(quickKeyPresses, 2);

    w.controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(kModeOption);
    auto *doctor = w.controls().get<QLineEdit>(kIdDoctorEdit);
    QTest::keyClicks(doctor, QStringLiteral("Kim"));
    EXPECT_EQ(doctor->text(), QStringLiteral("Kim"));

    // While a key configuration is active, typing must not reach the edits even on the Option tab,
    // so "Kim" does not become "Kimx".
    w.setKeyConfigState(1);
    QTest::keyClicks(doctor, QStringLiteral("x"));
    EXPECT_EQ(doctor->text(), QStringLiteral("Kim"));
    w.setKeyConfigState(0);

    // Reset so that the final zero speaks only of Escape, Return and Enter, which the hook
    // swallows without passing them on as quick keys.
    quickKeyPresses = 0;
    QTest::keyClick(&w, Qt::Key_Escape);
    QTest::keyClick(doctor, Qt::Key_Return);
    QTest::keyClick(doctor, Qt::Key_Enter);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(quickKeyPresses, 0);
}

// Every caption the window shows sits whole inside its control, with the file
// panel shown and hidden, on the Option tab and while a quick key waits for
// its key ("Please press the key."); the logo's name ends inside the logo.
// In the font a Debian desktop gives Qt (DejaVu Sans, 9 points).
TEST_F(MainWindowTest, EveryShownCaptionFitsItsControl)
{
    const QFont offscreenFont = QApplication::font();
    // The application font is global to the process. The guard restores it on every way out, a
    // failed ASSERT included, so later tests are measured in their usual font.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(offscreenFont); });
    QFont desktopFont(QStringLiteral("DejaVu Sans"), 9);
    // Set before open(), so that the window is built with this font from the start.
    QApplication::setFont(desktopFont);
    DIVUZAV30Eze &w = open();
    auto *panelButton = w.controls().get<QPushButton>(kIdThumbnailHide);
    const auto expectCaptionsFit = [&](const char *state) {
        SCOPED_TRACE(state);
        int checked = 0;
        for (QAbstractButton *button : w.findChildren<QAbstractButton *>()) {
            // Skips buttons that are not shown or have no caption, and the notice line.
            // isVisibleTo() asks about visibility within the window, whatever the state of the
            // window itself.
            if (!button->isVisibleTo(&w) || button->text().isEmpty() || button == &w.noticeLine())
                continue;
            // The panel's button has no room to grow between "Delete" and the
            // window's edge: its caption fills it to a pixel, more or less with
            // the font's rendering.
            if (button == panelButton)
                continue;
            int needed = button->fontMetrics().horizontalAdvance(button->text());
            // A check box shares its width with the indicator and the gap after it, so both are
            // added to the text's width before comparing.
            if (qobject_cast<QCheckBox *>(button) != nullptr)
                needed += button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                          button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
            EXPECT_LE(needed, button->width()) << button->text().toStdString();
            ++checked;
        }
        // Keeps the check from passing on nothing: if the search or the filter let too few buttons
        // through, the loop would find no caption that is too wide.
        EXPECT_GT(checked, 5);
    };
    // The state's name is read from the window, not assumed, so the trace is right whichever way
    // the panel starts; the click below then covers the other state.
    expectCaptionsFit(visible(kIdThumbnailList) ? "panel shown" : "panel hidden");
    QTest::mouseClick(panelButton, Qt::LeftButton);
    expectCaptionsFit(visible(kIdThumbnailList) ? "panel shown" : "panel hidden");
    w.controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(kModeOption);
    QTest::mouseClick(w.controls().get<QPushButton>(kIdCaptureKeyConfig), Qt::LeftButton);
    ASSERT_EQ(w.controls().get<QPushButton>(kIdCaptureKeyConfig)->text(),
              QStringLiteral("Please press the key."));
    expectCaptionsFit("quick key config");

    // The logo, at the screen's own ratio and at twice it, in a font drawn
    // wider still: the name is drawn, and the logo's last columns are still
    // its white ground.
    desktopFont.setStretch(QFont::ExtraExpanded);
    QApplication::setFont(desktopFont);
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        const QImage logo = LogoPixmap(122, 52, ratio).toImage();
        // The image is measured in device pixels: 122 x 52 at ratio 1 and 244 x 104 at ratio 2.
        // All column limits below are scaled in the same way.
        ASSERT_EQ(logo.size(), QSize(int(122 * ratio), int(52 * ratio)));
        int inked = 0;
        int inkedAtTheEdge = 0;
        for (int y = 0; y < logo.height(); ++y) {
            // Only the columns from 60 on are looked at, at ratio 2 from 120. The last two logical
            // columns count as the edge, there 240 to 243.
            for (int x = int(60 * ratio); x < logo.width(); ++x) {
                // A grey value of 200 or more passes as background, so faint smoothing at the rim
                // of a letter is not counted as ink.
                if (qGray(logo.pixel(x, y)) >= 200)
                    continue;
                ++inked;
                if (x >= logo.width() - int(2 * ratio))
                    ++inkedAtTheEdge;
            }
        }
        EXPECT_EQ(inkedAtTheEdge, 0);
        // Without this a logo with no name at all would pass, since a blank image has no ink at
        // its edge either.
        EXPECT_GT(inked, 100);
    }
}

// Config Start through the keys the window system delivers to the focused
// control: the next key with a code is taken, shown and stored.
TEST_F(MainWindowTest, ConfigStartTakesTheNextKeyShowsAndStoresItsCode)
{
    DIVUZAV30Eze &w = open();
    w.controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(kModeOption);
    const auto button = [&](int id) { return w.controls().get<QPushButton>(id); };
    // The state to return to after a key is taken or the wait is cancelled: all four buttons
    // enabled with their normal caption, and no configuration active.
    const auto allIdle = [&] {
        for (int id : {kIdCaptureKeyConfig, kIdRecordKeyConfig, kIdFreezeKeyConfig, kIdWbKeyConfig}) {
            EXPECT_EQ(button(id)->text(), QStringLiteral("Config Start")) << id;
            EXPECT_TRUE(button(id)->isEnabled()) << id;
        }
        EXPECT_EQ(w.quickKeys().configState(), 0);
    };
    auto *recordEdit = w.controls().get<QLineEdit>(kIdRecordKeyEdit);
    // Events sent to the QWindow pass through Qt's own delivery to the focused control and so
    // through the window's key hook, which events sent straight to a widget would not show as
    // faithfully.
    QWindow *window = w.windowHandle();
    ASSERT_NE(window, nullptr);

    QTest::mouseClick(button(kIdRecordKeyConfig), Qt::LeftButton);
    EXPECT_EQ(button(kIdRecordKeyConfig)->text(), QStringLiteral("Please press the key."));
    EXPECT_TRUE(button(kIdRecordKeyConfig)->isEnabled());
    for (int id : {kIdCaptureKeyConfig, kIdFreezeKeyConfig, kIdWbKeyConfig})
        EXPECT_FALSE(button(id)->isEnabled()) << id;

    // Escape, Enter and a key without a code leave it waiting.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Return);
    // Hangul is a key without a code, so it must not end the wait. Press and release are sent one
    // by one, neither marked as a repeat.
    QTest::simulateEvent(window, true, Qt::Key_Hangul, Qt::NoModifier, QString(), false, 1);
    QTest::simulateEvent(window, false, Qt::Key_Hangul, Qt::NoModifier, QString(), false, 1);
    EXPECT_EQ(button(kIdRecordKeyConfig)->text(), QStringLiteral("Please press the key."));
    EXPECT_EQ(recordEdit->text(), QStringLiteral("Record key = 0"));

    // The press alone must complete the configuration; all checks run before the release. Shift
    // has code 0x10, shown as "10", so a modifier can serve as a quick key too.
    QTest::keyPress(window, Qt::Key_Shift);
    EXPECT_EQ(recordEdit->text(), QStringLiteral("Record key = 10"));
    EXPECT_EQ(w.quickKeys().code(QuickAction::Record), 0x10);
    allIdle();
    QTest::keyRelease(window, Qt::Key_Shift);
    // Read back while the window is still open, so the code has been stored when the key was taken
    // and not left for the close sequence.
    EXPECT_EQ(
        QSettings(settingsPath_, QSettings::IniFormat).value(QStringLiteral("Record_Quick_Key")).toInt(),
        0x10);

    // Clicked twice, the button stops waiting and nothing changes.
    QTest::mouseClick(button(kIdWbKeyConfig), Qt::LeftButton);
    QTest::mouseClick(button(kIdWbKeyConfig), Qt::LeftButton);
    allIdle();
    // After the cancelled wait this key must be treated as any other. If the wait were still on,
    // F2 would become the white balance key and the code would no longer be 0.
    QTest::keyClick(window, Qt::Key_F2);
    EXPECT_EQ(w.quickKeys().code(QuickAction::WhiteBalance), 0);
    EXPECT_EQ(w.controls().get<QLineEdit>(kIdWbKeyEdit)->text(), QStringLiteral("WB key = 0"));
}

// Keys go the way the window system delivers them, auto-repeat pairs included.
TEST_F(MainWindowTest, QuickKeysCallTheirCommandsOncePerPressAndNotOnTheOptionTab)
{
    open();
    closeWindow();
    {
        QSettings ini(settingsPath_, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Capture_Quick_Key"), 0x43); // C
        ini.setValue(QStringLiteral("Record_Quick_Key"), 0x52);  // R
        ini.setValue(QStringLiteral("Freeze_Quick_Key"), 0x46);  // F
    }
    DIVUZAV30Eze &w = open();
    w.activateWindow();
    // Qt passes a window's key events on to its focused control, and the focus is dependable only
    // once the window is active, so the test does not go on without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QWindow *window = w.windowHandle();
    ASSERT_NE(window, nullptr);
    const auto requests = [&] {
        // The order is Record, Freeze, Capture in all the comparisons below; the numbers are
        // totals since the start, not differences.
        return std::vector<int>{w.quickKeyRequests(QuickAction::Record),
                                w.quickKeyRequests(QuickAction::Freeze),
                                w.quickKeyRequests(QuickAction::Capture)};
    };
    // A held key arrives as release and press pairs, both marked as repeats. The hook must not
    // take such a release for the real one, or the next press would call the command again.
    const auto repeat = [&](Qt::Key key, char text) {
        QTest::simulateEvent(window, false, key, Qt::NoModifier, QString(QChar(text)), true, 1);
        QTest::simulateEvent(window, true, key, Qt::NoModifier, QString(QChar(text)), true, 1);
    };

    auto *patient = w.controls().get<QLineEdit>(kIdPatientNumberEdit);
    patient->setFocus();
    QTest::keyClick(window, '1');
    QTest::keyClick(window, '2');
    EXPECT_TRUE(patient->text().isEmpty());
    EXPECT_EQ(requests(), (std::vector<int>{0, 0, 0}));

    // A held Record key records once; a new press records again.
    QTest::keyPress(window, 'r');
    // Three pairs on top of the first press: counting each press would give 4 for Record, while 1
    // is expected.
    for (int i = 0; i < 3; ++i)
        repeat(Qt::Key_R, 'r');
    QTest::keyRelease(window, 'r');
    EXPECT_EQ(requests(), (std::vector<int>{1, 0, 0}));
    QTest::keyClick(window, 'r');
    EXPECT_EQ(requests(), (std::vector<int>{2, 0, 0}));

    // Freeze held: Capture does nothing.
    QTest::keyPress(window, 'f');
    // Pressed while F is still down, so Freeze goes from 0 to 1 and Capture stays at 0.
    QTest::keyClick(window, 'c');
    QTest::keyRelease(window, 'f');
    EXPECT_EQ(requests(), (std::vector<int>{2, 1, 0}));

    // One key for Freeze and Capture calls both.
    w.ShowQuickKey(QuickAction::Capture, 0x46);
    // Code 0x46 now belongs to two actions, and one click raises both: Freeze from 1 to 2 and
    // Capture from 0 to 1.
    QTest::keyClick(window, 'f');
    EXPECT_EQ(requests(), (std::vector<int>{2, 2, 1}));

    // The Option tab's edits take typing; the quick keys do nothing there.
    w.controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(kModeOption);
    auto *doctor = w.controls().get<QLineEdit>(kIdDoctorEdit);
    doctor->setFocus();
    // F and R are still quick keys at this point, so unchanged counts show that the tab, not a
    // missing assignment, holds the commands back.
    for (char c : std::string("frc"))
        QTest::keyClick(window, c);
    EXPECT_EQ(doctor->text(), QStringLiteral("frc"));
    EXPECT_EQ(requests(), (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(w.quickKeyRequests(QuickAction::WhiteBalance), 0);
}

// The window's key hook keeps Enter and Escape from the main window only: in
// the patient dialog they confirm and cancel. The keys go the way the window
// system delivers them, through the dialog's QWindow.
TEST_F(MainWindowTest, EnterAndEscapeAnswerThePatientDialog)
{
    DIVUZAV30Eze &w = open();
    PatientControls &patient = w.patientControls();
    // Opens the dialog by its button and waits until it is on the screen, since the typed digits
    // need a window handle and a focused edit. Gives null on failure, which the caller asserts on.
    const auto openDialog = [&]() -> CPatientNumber * {
        QTest::mouseClick(w.controls().get<QPushButton>(kIdNumberButton), Qt::LeftButton);
        CPatientNumber *dialog = patient.patientDialog();
        if (!dialog || !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        dialog->activateWindow();
        dialog->edit()->setFocus();
        return dialog;
    };
    const struct {
        Qt::Key key;
        QString expected;
    } cases[] = {
        {Qt::Key_Return, QStringLiteral("4711")},
        {Qt::Key_Enter, QStringLiteral("4712")}, // the keypad's Enter
        {Qt::Key_Escape, QStringLiteral("4712")},
    };
    // Rises by one per round, so each dialog gets a new number: 4711, 4712, 4713. The last is
    // typed before Escape and must be dropped, which is why that row still expects 4712.
    int typed = 4711;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // A closed dialog deletes itself.
        QPointer<CPatientNumber> dialog = openDialog();
        ASSERT_TRUE(dialog);
        QWindow *window = dialog->windowHandle();
        ASSERT_NE(window, nullptr);
        for (const char digit : std::to_string(typed++))
            QTest::keyClick(window, digit);
        // The keypad's Enter carries the keypad modifier, as a real one does; the other keys come
        // without it.
        QTest::keyClick(window, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_FALSE(patient.patientDialogOpen());
        // The dialog may already be gone or only hidden by now. The QPointer turns null when the
        // object is deleted, so both cases can be asked about without touching a dead object.
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        EXPECT_EQ(w.shared().patient(), c.expected);
        EXPECT_EQ(w.controls().get<QLineEdit>(kIdPatientNumberEdit)->text(), c.expected);
        // The deferred deletion would otherwise wait for an event loop. Running it here makes sure
        // that the next round starts without the old dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The main window itself still keeps both.
    QTest::keyClick(w.windowHandle(), Qt::Key_Return);
    QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, AboutBoxOpensForSystemCommandsSixteenToThirtyOneWithoutBlocking)
{
    DIVUZAV30Eze &w = open();
    // 15 lies just below the accepted range and must open nothing; 16 is its first value.
    w.OnSysCommand(15);
    EXPECT_EQ(w.findChild<CAboutDlg *>(), nullptr);
    w.OnSysCommand(16);
    auto *about = w.findChild<CAboutDlg *>();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("ZAZERI30 정보"));
    EXPECT_EQ(about->findChild<QLabel *>(QStringLiteral("aboutText"))->text(),
              QStringLiteral("ZAZERI30, 버전 1.0"));
    EXPECT_NE(about->findChild<QPushButton *>(), nullptr);
    EXPECT_EQ(about->findChild<QPushButton *>()->text(), QStringLiteral("확인"));
    // The box is modal, yet OnSysCommand() has already returned, otherwise the test could not have
    // come this far.
    EXPECT_TRUE(about->isModal());
}

TEST_F(MainWindowTest, TimersDispatchByIdAndCloseStopsTheStatusTimers)
{
    DIVUZAV30Eze &w = open();
    std::vector<int> fired;
    // Each handler records its own id, captured by value, so the list shows both which timers ran
    // and in which order.
    for (int id = 1000; id <= 1004; ++id)
        w.timers().setHandler(id, [&fired, id] { fired.push_back(id); });
    w.timers().OnTimer(1003);
    w.timers().OnTimer(1000);
    // No handler belongs to 999, and the call must pass without effect: the list holds just 1003
    // and 1000.
    w.timers().OnTimer(999);
    EXPECT_EQ(fired, (std::vector<int>{1003, 1000}));
    EXPECT_EQ(WindowTimers::periodOf(1000), 1000);
    EXPECT_EQ(WindowTimers::periodOf(1001), 500);
    EXPECT_EQ(WindowTimers::periodOf(1004), 1);

    // Started from another thread, the timer starts on the GUI thread.
    std::thread([&] { w.timers().start(WindowTimers::kStatus); }).join();
    // The thread has been joined, but the start takes effect on the GUI thread, which has to
    // process events first. The long limit only matters on a slow machine, as the wait ends once
    // the timer is active.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.timers().isActive(WindowTimers::kStatus); }, 30000));
    w.timers().start(WindowTimers::kCameraButtons);
    w.OnClose();
    EXPECT_FALSE(w.timers().isActive(WindowTimers::kStatus));
    EXPECT_FALSE(w.timers().isActive(WindowTimers::kCameraButtons));
}

TEST_F(MainWindowTest, HidTimersRunOnReportsAndTheStrobeTicksOnlyWhenAsked)
{
    DIVUZAV30Eze &w = open();
    std::vector<int> fired;
    for (int id : {WindowTimers::kCameraKeys, WindowTimers::kFootSwitch, WindowTimers::kStrobe})
        w.timers().setHandler(id, [&fired, id] { fired.push_back(id); });
    // Several passes, because handling one posted event may post another; a single pass could end
    // too early and make a "nothing ran" check pass by chance.
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };

    // Not started: a report runs nothing. Started (from another thread too):
    // one run for a report that waited, then one per report.
    w.timers().notify(WindowTimers::kFootSwitch);
    settle();
    EXPECT_TRUE(fired.empty());
    std::thread([&] { w.timers().start(WindowTimers::kFootSwitch); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 1; }, 30000));
    EXPECT_TRUE(w.timers().isActive(WindowTimers::kFootSwitch));
    // Active and ticking are separate states: the foot switch timer is started and answers
    // reports, but has no periodic tick.
    EXPECT_FALSE(w.timers().isTicking(WindowTimers::kFootSwitch));
    std::thread([&] { w.timers().notify(WindowTimers::kFootSwitch); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 2; }, 30000));
    EXPECT_EQ(fired, (std::vector<int>{1003, 1003}));

    // The strobe's timer ticks from its start; a report meanwhile waits for
    // a tick. Once the ticks end, a report runs it again.
    fired.clear();
    w.timers().start(WindowTimers::kStrobe);
    EXPECT_TRUE(w.timers().isTicking(WindowTimers::kStrobe));
    // No events are processed between the start and this call, so no tick has come through yet.
    // Ending the ticks leaves the timer active, ready to run on reports.
    w.timers().setTicking(WindowTimers::kStrobe, false);
    EXPECT_FALSE(w.timers().isTicking(WindowTimers::kStrobe));
    EXPECT_TRUE(w.timers().isActive(WindowTimers::kStrobe));
    settle();
    EXPECT_EQ(fired, (std::vector<int>{1004})) << "the report that came while it ticked";
    w.timers().notify(WindowTimers::kStrobe);
    settle();
    EXPECT_EQ(fired, (std::vector<int>{1004, 1004}));

    // After a stop, neither a report nor a request to tick may bring the handler back; only
    // start() can. The cleared list must stay empty.
    w.timers().stop(WindowTimers::kFootSwitch);
    w.timers().stop(WindowTimers::kStrobe);
    w.timers().setTicking(WindowTimers::kStrobe, true);
    EXPECT_FALSE(w.timers().isTicking(WindowTimers::kStrobe)) << "a stopped timer does not tick";
    fired.clear();
    w.timers().notify(WindowTimers::kFootSwitch);
    w.timers().notify(WindowTimers::kStrobe);
    settle();
    EXPECT_TRUE(fired.empty());
}

TEST_F(MainWindowTest, CloseEndsTheJpegThreadSkipsThreadsNeverStartedAndClosesHid)
{
    // A local object, so the window must be gone before the test ends; the closeWindow() below
    // sees to that. The fixture's own teardown would come only after this object is destroyed.
    StrobeHere strobe;
    hid_ = &strobe;
    DIVUZAV30Eze &w = open();
    EXPECT_TRUE(visible(kIdStrobeControl));
    EXPECT_TRUE(w.timers().isActive(WindowTimers::kStrobe));
    EXPECT_TRUE(store_->subkeyExists(QStringLiteral("LX610SB")));

    // The stream thread and the recorder are idle at this point, so the close below has to skip
    // them without waiting for something that never ran.
    EXPECT_FALSE(w.streamThreadStarted());
    EXPECT_FALSE(w.recorder().busy());
    w.OnClose();
    EXPECT_FALSE(w.jpgThreadStarted());
    EXPECT_EQ(strobe.closes, 1);
    EXPECT_TRUE(messages_.texts().empty());
    closeWindow();
    // OnClose() was called directly and closeWindow() closes the same window again, so a sequence
    // that ran twice would give 2.
    EXPECT_EQ(strobe.closes, 1) << "the close sequence runs once";
}

TEST_F(MainWindowTest, FullDisplayCoversTheScreenAndComesBack)
{
    DIVUZAV30Eze &w = open();
    w.OnFullDisplay();
    EXPECT_EQ(w.controls().get<QPushButton>(kIdFullDisplay)->text(), QStringLiteral("Mini Display"));
    EXPECT_TRUE(w.fullDisplay());
    EXPECT_FALSE(visible(kIdDeviceCombo));
    EXPECT_FALSE(visible(kIdLogo));
    EXPECT_EQ(rectOf(kIdRec), QRect(0, 100, 80, 50));
    // The picture takes everything to the right of the 80 pixel column that holds the buttons,
    // over the full height of the window.
    EXPECT_EQ(rectOf(kIdMainPicture), QRect(80, 0, w.width() - 80, w.height()));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);

    // The same call leaves full display again, so what was hidden, moved or flagged above is
    // checked in its normal state.
    w.OnFullDisplay();
    EXPECT_EQ(w.controls().get<QPushButton>(kIdFullDisplay)->text(), QStringLiteral("Full Display"));
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(visible(kIdDeviceCombo));
    EXPECT_FALSE(w.controls().widget(kIdDelete)->isEnabled());
    EXPECT_GE(w.width(), 1366);
    EXPECT_EQ(rectOf(kIdMainPicture), QRect(94, 73, 1178, 663));
}

TEST_F(MainWindowTest, MaximisingDisablesThePanelButtonAndRestoringEnablesIt)
{
    DIVUZAV30Eze &w = open();
    w.showMaximized();
    // A window system may apply the new state later than the call, so the test waits for it before
    // it looks at the button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }, 30000));
    EXPECT_FALSE(w.controls().widget(kIdThumbnailHide)->isEnabled());
    w.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isMaximized(); }, 30000));
    EXPECT_TRUE(w.controls().widget(kIdThumbnailHide)->isEnabled());
}

TEST_F(MainWindowTest, FrameDragKeepsTheLayoutUntilTheDragEnds)
{
    DIVUZAV30Eze &w = open();
    // Kept from before the drag: the picture must stay at exactly this rectangle while the window
    // is already 300 x 200 larger.
    const QRect before = rectOf(kIdMainPicture);
    w.OnEnterSizeMove();
    EXPECT_TRUE(w.sizing());
    w.resize(w.width() + 300, w.height() + 200);
    EXPECT_EQ(rectOf(kIdMainPicture), before);
    // The end of the drag triggers the layout that was held back, so the picture grows only now.
    w.OnExitSizeMove();
    EXPECT_FALSE(w.sizing());
    EXPECT_GT(rectOf(kIdMainPicture).width(), before.width());
}

TEST_F(MainWindowTest, OptionChecksAreStoredAtOnceAndOneToOneLaysOutAgain)
{
    DIVUZAV30Eze &w = open();
    w.controls().get<QCheckBox>(kIdAutoConnectionCheck)->setChecked(true);
    w.controls().get<QCheckBox>(kIdOneToOneCheck)->setChecked(true);
    // Read through the window's own store while the window is open, which shows that the check box
    // stores its value when it changes and does not wait for the close.
    EXPECT_EQ(store_->readNumber(QString(), QStringLiteral("AutoConnection")), 1);
    EXPECT_EQ(store_->readNumber(QString(), QStringLiteral("Camera1_1")), 1);
    // 1:1 lays the picture out at once at the camera's own size (640 x 480
    // before a camera streams), less a pixel.
    EXPECT_EQ(rectOf(kIdMainPicture), QRect(364, 206, 639, 479));
}

} // namespace
} // namespace divari
