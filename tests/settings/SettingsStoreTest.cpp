/*
 * Drives the settings store against real INI files in temporary folders and checks what it
 * returns, what it writes and what it tells the user. The fixture hands out stores that share one
 * message recorder and one write log, so a test sets up a file, empties the logs, runs the call
 * under test and then compares the result with both logs. Values are checked again through a fresh
 * store, a raw QSettings object or the file's text, which shows that they reached the disk. Setup
 * through raw QSettings sits in its own block, so that the object has flushed before the store
 * reads.
 */
#include "settings/SettingsStore.h"
#include "storage/SaveFolder.h"

#include "models/CameraModels.h"
#include "platform/MessageService.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace divari {
namespace {

// The number writer gives this text for any refused write in these tests. The writers of save
// folders, report settings and model values give it while there is no settings file, and
// kSaveRegFailed once something exists at the path.
const std::string kCreateKeyFailed = "ERROR : Failed to create new registry key!";
const std::string kSaveRegFailed = "Error : Save Reg...";

// The twenty model values in their stored order.
const std::vector<std::string> kModelValueNames = {
    "CAMERA_CONFIG_1_BRIGHT",     "CAMERA_CONFIG_1_CONTRAST",      "CAMERA_CONFIG_1_HUE",
    "CAMERA_CONFIG_1_SATURATION", "CAMERA_CONFIG_1_SHARPNESS",     "CAMERA_CONFIG_1_GAMMA",
    "CAMERA_CONFIG_1_WB",         "CAMERA_CONFIG_1_WB_AUTO",       "CAMERA_CONFIG_1_HDR",
    "CAMERA_CONFIG_1_GAIN",       "CAMERA_CONFIG_1_ZOOM",          "CAMERA_CONFIG_1_FOCUS",
    "CAMERA_CONFIG_1_EXPOSURE",   "CAMERA_CONFIG_1_EXPOSURE_AUTO", "CAMERA_CONFIG_1_IRIS",
    "CAMERA_CONFIG_1_PAN",        "CAMERA_CONFIG_1_TILT",          "CAMERA_CONFIG_1_FLIP",
    "CAMERA_CONFIG_1_RESOLUTION", "CAMERA_CONFIG_1_REC_FPS",
};

// The marker "STROBE_INIT" comes first and the five values follow. Tests compare the write log
// with this list as a whole, so a changed order fails just as a missing value does.
const std::vector<std::string> kStrobeWrites = {
    "LX610SB/STROBE_INIT", "LX610SB/STROBE_MODE",  "LX610SB/STROBE_TYPE",
    "LX610SB/STROBE_BRIGHTNESS", "LX610SB/STROBE_SYNC", "LX610SB/STROBE_MANUALFREQ",
};

// A model record whose defaults differ from each other and from 0.
CameraModel TestModel(const char *name, int32_t camCtrlAvail)
{
    // The empty braces zero the record, and the copy below leaves out the terminating zero. The
    // name must therefore be shorter than szName, so that a zero byte is left behind it.
    CameraModel m{};
    std::memcpy(m.szName, name, std::strlen(name));
    m.camCtrlAvail = camCtrlAvail;
    m.Brightness.nDefault = 101;
    m.Contrast.nDefault = 102;
    m.Hue.nDefault = -103;
    m.Saturation.nDefault = 104;
    m.Sharpness.nDefault = 105;
    m.Gamma.nDefault = 106;
    m.WhiteBalance.nDefault = 4600;
    m.wbAutoDefault = 1;
    m.HDR.nDefault = 108;
    m.Gain.nDefault = 109;
    m.Zoom.nDefault = 110;
    m.Focus.nDefault = 111;
    // Hue and exposure have negative defaults, so a loss of the sign on the way through the file
    // would show up in the comparisons.
    m.Exposure.nDefault = -6;
    m.exposureAutoDefault = 1;
    m.Iris.nDefault = 112;
    m.Pan.nDefault = 113;
    m.Tilt.nDefault = 114;
    m.Roll.nDefault = 2;
    m.RecSpeed.nDefault = 25;
    return m;
}

// Each field's value is its position in the stored order, plus one.
ModelConfig NumberedConfig()
{
    // The numbers tie each field to kModelValueNames: the name at index i must hold i + 1. A saver
    // that swaps two fields then fails on exactly those two names.
    ModelConfig c;
    CameraValues &v = c.values;
    v.brightness = 1;
    v.contrast = 2;
    v.hue = 3;
    v.saturation = 4;
    v.sharpness = 5;
    v.gamma = 6;
    v.whiteBalance = 7;
    v.whiteBalanceAuto = 8;
    // The field and its stored name differ here: 9 belongs to the ninth name,
    // "CAMERA_CONFIG_1_HDR". In the same way roll, 18, is stored as "CAMERA_CONFIG_1_FLIP".
    v.backlightCompensation = 9;
    v.gain = 10;
    v.zoom = 11;
    v.focus = 12;
    v.exposure = 13;
    v.exposureAuto = 14;
    v.iris = 15;
    v.pan = 16;
    v.tilt = 17;
    v.roll = 18;
    // The resolution is a member of ModelConfig and not of its values, yet it is stored between
    // roll and the frame rate. The rate of 20 is not 0, which the loader would turn into 30.
    c.resolutionIndex = 19;
    v.recordFps = 20;
    return c;
}

// Gives an empty string when the file can't be opened, so a check for some contained text fails
// normally in that case.
QString ReadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Gives each test its own folder, message recorder and write log. Stores report into messages_ and
// writes_ of this object, so they must not outlive it; the tests keep them as local variables,
// which are gone before the fixture is.
class SettingsStoreTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with a folder that
    // was not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The two folders above the file don't exist at the start. A test that writes through the
    // store relies on it to create them, while tests that need the folder beforehand call mkpath
    // themselves.
    QString storePath() const { return dir_.path() + QStringLiteral("/config/DIVARI/DIVARI.conf"); }

    // A store on `path` whose writes are logged as "name" or "subkey/name".
    std::unique_ptr<SettingsStore> makeStore(const QString &path)
    {
        auto store = std::make_unique<SettingsStore>(path, messages_);
        // The log holds writes that succeeded: the tests with unwritable stores expect it to stay
        // empty. Values directly below the main key appear as "SAVEDIR", those of a subkey as
        // "HD-100/CAMERA_CONFIG_1_BRIGHT". Every store made here appends to the same log, so the
        // order across several stores is visible too.
        store->setWriteObserver([this](const QString &subkey, const QString &name) {
            writes_.push_back((subkey.isEmpty() ? name : subkey + u'/' + name).toStdString());
        });
        return store;
    }
    std::unique_ptr<SettingsStore> makeStore() { return makeStore(storePath()); }

    // Besides collecting the texts in order, this checks that each message was shown without an
    // icon, so a wrong icon fails any test that looks at its messages.
    std::vector<std::string> messageTexts() const
    {
        std::vector<std::string> texts;
        for (const auto &entry : messages_.entries()) {
            EXPECT_EQ(entry.icon, MessageIcon::None);
            texts.push_back(entry.text.toStdString());
        }
        return texts;
    }

    // Separates setup from the step under test. The settings file stays as it is, so stored values
    // survive.
    void clearLogs()
    {
        writes_.clear();
        messages_.clear();
    }

    // Deletes its folder on destruction. Read-only guards in the tests are locals and end earlier,
    // so the folder can be written again by then.
    QTemporaryDir dir_;
    RecordingMessageService messages_;
    std::vector<std::string> writes_;
};

TEST_F(SettingsStoreTest, FirstStartStoresTheDefaultsInOrderAndTheNextStartReadsThemBack)
{
    auto first = makeStore();
    EXPECT_FALSE(first->mainKeyExists());

    // With no main key yet, this counts as a first start: the defaults are returned, and part of
    // them is written to the file in the same call.
    const StartupLoadResult loaded = first->loadAtStartup();

    EXPECT_TRUE(loaded.firstStart);
    const MainSettings &s = loaded.settings;
    EXPECT_EQ(s.saveDir, QDir::homePath() + QStringLiteral("/DIVARI"));
    EXPECT_EQ(s.saveDir, DefaultSaveDir());
    EXPECT_EQ(s.saveDirHistory, SaveDirHistory{});
    // The "REPORT : " text is handed out on a first start but not stored, which is why the second
    // start below reads it as empty. The same goes for thumbNailHide, which is 1 here and 0 the
    // next time.
    EXPECT_EQ(s.report, (ReportSettings{QString(), QStringLiteral("REPORT : "), QString(), QString()}));
    EXPECT_EQ(s.quickKeys, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(s.jpgSave, 1);
    EXPECT_EQ(s.thumbNailHide, 1);
    EXPECT_EQ(s.autoConnection, 0);
    EXPECT_EQ(s.camera1_1, 0);
    EXPECT_EQ(s.jpgAutoFolderSave, 0);
    EXPECT_EQ(s.dlgWidth, 1366);
    EXPECT_EQ(s.dlgHeight, 768);

    // The current folder comes first, then the ten history entries and the numbers. "JPG_SAVE" is
    // logged as well, although its writer shows no message on failure.
    const std::vector<std::string> expectedWrites = {
        "SAVEDIR",  "SAVEDIR1", "SAVEDIR2", "SAVEDIR3",  "SAVEDIR4",
        "SAVEDIR5", "SAVEDIR6", "SAVEDIR7", "SAVEDIR8",  "SAVEDIR9",
        "SAVEDIR10", "Camera1_1", "AutoConnection", "Capture_Quick_Key", "Record_Quick_Key",
        "Freeze_Quick_Key", "WB_Quick_Key", "Dlg_Width", "Dlg_Height", "JPG_SAVE",
        "JpgAutoFolderSave",
    };
    EXPECT_EQ(writes_, expectedWrites);
    EXPECT_TRUE(messageTexts().empty());

    // Only those values are in the file: no "REPORT", "ThumbNail_Hide" or
    // "PRINT_TEMPLATE_FILE".
    QStringList stored = QSettings(storePath(), QSettings::IniFormat).allKeys();
    // Both lists are sorted because this check is about which keys exist; the order of writing was
    // already compared through the log.
    stored.sort();
    QStringList expectedKeys;
    for (const std::string &name : expectedWrites)
        expectedKeys << QString::fromStdString(name);
    expectedKeys.sort();
    EXPECT_EQ(stored, expectedKeys);

    clearLogs();
    auto second = makeStore();
    const StartupLoadResult again = second->loadAtStartup();

    EXPECT_FALSE(again.firstStart);
    const MainSettings &t = again.settings;
    EXPECT_EQ(t.saveDir, DefaultSaveDir());
    EXPECT_EQ(t.saveDirHistory, SaveDirHistory{});
    EXPECT_EQ(t.report, ReportSettings{}); // "REPORT" now reads empty
    EXPECT_EQ(t.jpgSave, 1);
    EXPECT_EQ(t.thumbNailHide, 0);
    EXPECT_EQ(t.dlgWidth, 1366);
    EXPECT_EQ(t.dlgHeight, 768);
    // A later start just reads. Values missing from the file are not filled in with defaults,
    // neither in the result nor on disk.
    EXPECT_TRUE(writes_.empty());
    EXPECT_TRUE(messageTexts().empty());
}

TEST_F(SettingsStoreTest, LaterStartGivesZeroAndEmptyForMissingValuesAndUsesLowBytes)
{
    auto store = makeStore();
    // One stored value is enough for the main key to exist, so the load below counts as a later
    // start and applies no defaults. The -7 also has to come back with its sign.
    ASSERT_TRUE(store->writeNumber(QStringLiteral("HueControlData"), -7));
    // Quick keys keep the low byte: 0x1275 becomes 0x75, at index 2 because the order is capture,
    // record, freeze, white balance. For "JPG_SAVE" below, 0x100 has a low byte of 0, so a number
    // other than zero still loads as 0.
    ASSERT_TRUE(store->writeNumber(QStringLiteral("Freeze_Quick_Key"), 0x1275));
    ASSERT_TRUE(store->writeNumberQuiet(QStringLiteral("JPG_SAVE"), 0x100));
    ASSERT_TRUE(store->writeNumberQuiet(QStringLiteral("ThumbNail_Hide"), 1));
    clearLogs();

    const StartupLoadResult loaded = store->loadAtStartup();

    EXPECT_FALSE(loaded.firstStart);
    const MainSettings &s = loaded.settings;
    // QString compares null and empty strings as equal, so these checks accept either one for a
    // missing text.
    EXPECT_EQ(s.saveDir, QString());
    EXPECT_EQ(s.saveDirHistory, SaveDirHistory{});
    EXPECT_EQ(s.report, ReportSettings{});
    EXPECT_EQ(s.quickKeys, (std::array<uint8_t, 4>{0, 0, 0x75, 0}));
    EXPECT_EQ(s.jpgSave, 0);
    EXPECT_EQ(s.thumbNailHide, 1);
    EXPECT_EQ(s.dlgWidth, 0);
    EXPECT_EQ(s.dlgHeight, 0);
    EXPECT_EQ(store->readNumber(QString(), QStringLiteral("HueControlData")), -7);
    EXPECT_TRUE(writes_.empty());
}

TEST_F(SettingsStoreTest, NumberReaderGivesZeroForAnythingThatIsNotANumber)
{
    {
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        QSettings raw(storePath(), QSettings::IniFormat);
        raw.setValue(QStringLiteral("text"), QStringLiteral("abc"));
        raw.setValue(QStringLiteral("fraction"), QStringLiteral("1.5"));
        raw.setValue(QStringLiteral("empty"), QString());
        // Larger than the 32-bit maximum of 2147483647. The reader has to give 0 for it, neither a
        // cut-off number nor the maximum.
        raw.setValue(QStringLiteral("tooBig"), QStringLiteral("99999999999"));
        // Written as a subtraction because 2147483648 doesn't fit an int, so the plain negative
        // literal would have a wider type. This is the smallest number that must still read back
        // exactly.
        raw.setValue(QStringLiteral("negative"), -2147483647 - 1);
        // QSettings reports a failed write through status() after it has synced, so the order of
        // these two lines matters.
        raw.sync();
        ASSERT_EQ(raw.status(), QSettings::NoError);
    }
    auto store = makeStore();
    for (const char *name : {"text", "fraction", "empty", "tooBig", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store->readNumber(QString(), QLatin1String(name)), 0);
        EXPECT_EQ(store->readNumber(QStringLiteral("NoSuchSubkey"), QLatin1String(name)), 0);
    }
    EXPECT_EQ(store->readNumber(QString(), QStringLiteral("negative")), INT32_MIN);
    EXPECT_EQ(store->readText(QString(), QStringLiteral("missing")), QString());

    // Neither reader creates anything in a missing store.
    auto nowhere = makeStore(dir_.path() + QStringLiteral("/none/DIVARI.conf"));
    EXPECT_EQ(nowhere->readNumber(QString(), QStringLiteral("Dlg_Width")), 0);
    EXPECT_EQ(nowhere->readText(QString(), QStringLiteral("SAVEDIR")), QString());
    EXPECT_FALSE(nowhere->mainKeyExists());
    // Reading must not even create the folder; otherwise looking up a value could leave traces
    // that have nothing to do with a stored setting.
    EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/none")));
}

TEST_F(SettingsStoreTest, TextsOfAnyLengthAndContentReadBackWhole)
{
    // The prefix has 11 characters, and 11 + 989 makes 1000, long enough to reveal a fixed-size
    // buffer on the way.
    const QString longFolder = QStringLiteral("/media/usb/") + QString(989, u'd');
    ASSERT_EQ(longFolder.size(), 1000);
    // Several of these texts have a meaning in QSettings' INI format: an unquoted comma splits a
    // value into a list, a leading "@" marks an encoded type, a backslash starts an escape, and
    // blanks at the ends are lost without quotes. They must come back as text, unchanged.
    const std::vector<QString> texts = {
        longFolder,
        QStringLiteral("REPORT : "),
        QStringLiteral("  blanks at both ends  "),
        QStringLiteral("a, b; c # d = e"),
        QStringLiteral("C:\\DIVARI"),
        QStringLiteral("@Variant(not one)"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("Dr. Šimić, Ärztin, 医生"),
        QStringLiteral("two\nlines"),
        QStringLiteral("[General] %20"),
        QString(),
    };

    auto writer = makeStore();
    for (const QString &text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        SaveDirHistory history;
        // Index 9 is the last of the ten history entries, so a loop that stops one short loses the
        // text. The other nine stay empty and must read back empty.
        history[9] = text;
        ASSERT_TRUE(writer->writeSaveFolders(text, history));
        // The suffixes keep the four fields different even when the text is empty, so two swapped
        // fields can't compare as equal.
        const ReportSettings report{text, text + u'1', text + u'2', text + u'3'};
        ASSERT_TRUE(writer->writeReportSettings(report));

        // A new store on the same path, so the values can't come from something the writer object
        // remembers.
        auto reader = makeStore();
        const StartupLoadResult loaded = reader->loadAtStartup();
        EXPECT_EQ(loaded.settings.saveDir, text);
        EXPECT_EQ(loaded.settings.saveDirHistory, history);
        EXPECT_EQ(loaded.settings.report, report);
        EXPECT_EQ(reader->readReportSettings(), report);
    }
    EXPECT_TRUE(messageTexts().empty());
}

TEST_F(SettingsStoreTest, SaveFolderAndReportWritersWriteInTheirOrder)
{
    // Empty texts are written like any others: the default report gives four writes, and the empty
    // history still gives ten after "SAVEDIR", fifteen in total.
    auto store = makeStore();
    ASSERT_TRUE(store->writeReportSettings(ReportSettings{}));
    ASSERT_TRUE(store->writeSaveFolders(QStringLiteral("/x"), SaveDirHistory{}));
    const std::vector<std::string> expected = {
        "DOCTORS_NAME", "REPORT",   "PRINT_TEMPLATE_FILE", "HOSPITAL_ID", "SAVEDIR",
        "SAVEDIR1",     "SAVEDIR2", "SAVEDIR3",            "SAVEDIR4",    "SAVEDIR5",
        "SAVEDIR6",     "SAVEDIR7", "SAVEDIR8",            "SAVEDIR9",    "SAVEDIR10",
    };
    EXPECT_EQ(writes_, expected);
}

// Stores that cannot be written even by root: the folder cannot be created
// (its parent is a regular file), and the settings path is a folder (it exists
// but cannot be written).
TEST_F(SettingsStoreTest, UnwritableStoreTellsTheUserAndKeepsNothing)
{
    // Each row prepares its obstacle when its turn comes in the loop and returns the store path to
    // use. The message is kept per row for the text writers alone, since the number writer says
    // kCreateKeyFailed in both situations.
    struct Case {
        const char *what;
        std::function<QString()> prepare;
        std::string textWriterMessage;
    };
    const std::vector<Case> cases = {
        {"folder cannot be created",
         [this] {
             // Opening for writing creates the file, which stays on disk after the object closes.
             // As a regular file it can't have a folder below it, so creating "DIVARI" there fails
             // for any user.
             QFile blocker(dir_.path() + QStringLiteral("/blocker"));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             return blocker.fileName() + QStringLiteral("/DIVARI/DIVARI.conf");
         },
         kCreateKeyFailed},
        {"settings path is a folder",
         [this] {
             const QString path = dir_.path() + QStringLiteral("/asFolder/DIVARI.conf");
             EXPECT_TRUE(QDir().mkpath(path));
             return path;
         },
         kSaveRegFailed},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clearLogs();
        auto store = makeStore(c.prepare());

        EXPECT_FALSE(store->writeNumber(QStringLiteral("Dlg_Width"), 800));
        EXPECT_EQ(messageTexts(), std::vector<std::string>{kCreateKeyFailed});
        messages_.clear();

        // Eleven values are involved but one message is expected, so a refused call tells the user
        // once and not once per value.
        EXPECT_FALSE(store->writeSaveFolders(QStringLiteral("/x"), SaveDirHistory{}));
        EXPECT_EQ(messageTexts(), std::vector<std::string>{c.textWriterMessage});
        messages_.clear();

        EXPECT_FALSE(store->writeReportSettings(ReportSettings{}));
        EXPECT_EQ(messageTexts(), std::vector<std::string>{c.textWriterMessage});
        messages_.clear();

        // The silent writers stay silent.
        const CameraModel model = TestModel("Model", 1);
        EXPECT_FALSE(store->writeNumberQuiet(QStringLiteral("JPG_SAVE"), 0));
        store->saveModelConfig(model, NumberedConfig());
        EXPECT_FALSE(store->saveStrobeSettings(StrobeSettings{}));
        // There is no marker to read, so the loader falls back to the defaults and tries to store
        // them. That attempt fails without a message, and the defaults are returned all the same.
        // The model loader on the next line behaves alike, because camCtrlAvail is 1.
        EXPECT_EQ(store->loadStrobeSettings(), StrobeSettings{});
        EXPECT_EQ(store->loadModelConfig(model, 3, false).values, DefaultCameraValues(model));
        EXPECT_TRUE(messageTexts().empty());

        EXPECT_TRUE(writes_.empty());
        EXPECT_EQ(store->readNumber(QString(), QStringLiteral("Dlg_Width")), 0);
        EXPECT_FALSE(store->subkeyExists(QStringLiteral("LX610SB")));
    }
}

TEST_F(SettingsStoreTest, FirstStartOnAnUnwritableStoreStillGivesTheDefaults)
{
    QFile blocker(dir_.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    auto store = makeStore(blocker.fileName() + QStringLiteral("/DIVARI/DIVARI.conf"));

    // A refused write doesn't end the start: the remaining values are still tried. That gives ten
    // messages, one from the save-folder writer and nine from the ten number writes, of which
    // "JPG_SAVE" is the quiet one.
    const StartupLoadResult loaded = store->loadAtStartup();

    EXPECT_TRUE(loaded.firstStart);
    EXPECT_EQ(loaded.settings.dlgWidth, 1366);
    EXPECT_EQ(loaded.settings.dlgHeight, 768);
    EXPECT_EQ(loaded.settings.jpgSave, 1);
    EXPECT_EQ(loaded.settings.saveDir, DefaultSaveDir());
    // The save-folder writer and each number writer but the quiet "JPG_SAVE".
    EXPECT_EQ(messageTexts(), std::vector<std::string>(10, kCreateKeyFailed));
    EXPECT_TRUE(writes_.empty());
    EXPECT_FALSE(store->mainKeyExists());
}

TEST_F(SettingsStoreTest, ReadOnlyFileRefusesWritesAndLeavesNoTraceOfThem)
{
    auto store = makeStore();
    ASSERT_TRUE(store->writeSaveFolders(QStringLiteral("/old"), SaveDirHistory{}));
    ASSERT_TRUE(store->writeNumber(QStringLiteral("Dlg_Width"), 1366));

    // Held in an optional so that the protection can be lifted in the middle of the test with
    // reset(). Here it is applied to the settings file itself, not to the folder around it.
    std::optional<test::ReadOnlyFolder> readOnly(std::in_place, storePath());
    ASSERT_TRUE(readOnly->ok());
    clearLogs();

    // The file exists, so the two text writers report kSaveRegFailed, while the number writer
    // keeps to kCreateKeyFailed.
    EXPECT_FALSE(store->writeSaveFolders(QStringLiteral("/new"), SaveDirHistory{}));
    EXPECT_FALSE(store->writeReportSettings(ReportSettings{QStringLiteral("Dr. X"), {}, {}, {}}));
    EXPECT_FALSE(store->writeNumber(QStringLiteral("Dlg_Width"), 640));
    EXPECT_EQ(messageTexts(), (std::vector<std::string>{kSaveRegFailed, kSaveRegFailed, kCreateKeyFailed}));
    EXPECT_TRUE(writes_.empty());

    // The refused values neither read back nor reach the file with a later write.
    EXPECT_EQ(store->readText(QString(), QStringLiteral("SAVEDIR")), QStringLiteral("/old"));
    EXPECT_EQ(store->readNumber(QString(), QStringLiteral("Dlg_Width")), 1366);
    // QSettings keeps unsaved changes in memory and writes them with its next sync. If the store
    // didn't drop a refused value, "/new" and 640 would slip into the file together with the
    // height written next, which is why a successful write has to follow.
    readOnly.reset();
    ASSERT_TRUE(store->writeNumber(QStringLiteral("Dlg_Height"), 768));
    EXPECT_EQ(makeStore()->readText(QString(), QStringLiteral("SAVEDIR")), QStringLiteral("/old"));
    EXPECT_EQ(makeStore()->readNumber(QString(), QStringLiteral("Dlg_Width")), 1366);
    EXPECT_EQ(makeStore()->readText(QString(), QStringLiteral("DOCTORS_NAME")), QString());
}

TEST_F(SettingsStoreTest, ReadOnlyFolderSplitsTheTwoMessagesOnWhetherTheFileExists)
{
    const QString folder = QFileInfo(storePath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    auto store = makeStore();
    {
        // The folder is there but the file is not, so both kinds of writer report
        // kCreateKeyFailed. The block ends the protection, which the successful write after it
        // depends on.
        const test::ReadOnlyFolder readOnly(folder);
        ASSERT_TRUE(readOnly.ok());
        EXPECT_FALSE(store->writeSaveFolders(QStringLiteral("/x"), SaveDirHistory{}));
        EXPECT_FALSE(store->writeNumber(QStringLiteral("Dlg_Width"), 1));
        EXPECT_EQ(messageTexts(), (std::vector<std::string>{kCreateKeyFailed, kCreateKeyFailed}));
        EXPECT_FALSE(store->mainKeyExists());
    }

    // A writable file in a read-only folder: QSettings replaces the file
    // through a new one beside it, so the write still fails.
    ASSERT_TRUE(store->writeNumber(QStringLiteral("Dlg_Width"), 1));
    // The file had to be created before this point. Its existence is what turns the text writers'
    // message from kCreateKeyFailed into kSaveRegFailed, although the write is refused in both
    // halves of the test.
    const test::ReadOnlyFolder readOnly(folder, storePath());
    ASSERT_TRUE(readOnly.ok());
    clearLogs();
    EXPECT_FALSE(store->writeReportSettings(ReportSettings{}));
    EXPECT_EQ(messageTexts(), std::vector<std::string>{kSaveRegFailed});
    EXPECT_TRUE(writes_.empty());
}

TEST_F(SettingsStoreTest, ModelSaverWritesTheTwentyValuesInOrderUnderTheModelsName)
{
    const CameraModel model = TestModel("HD-100", 1);
    auto store = makeStore();
    store->saveModelConfig(model, NumberedConfig());

    std::vector<std::string> expected;
    for (const std::string &name : kModelValueNames)
        expected.push_back("HD-100/" + name);
    EXPECT_EQ(writes_, expected);

    // Each value lands under its own name.
    for (std::size_t i = 0; i < kModelValueNames.size(); ++i) {
        SCOPED_TRACE(kModelValueNames[i]);
        EXPECT_EQ(store->readNumber(QStringLiteral("HD-100"), QString::fromStdString(kModelValueNames[i])),
                  static_cast<int32_t>(i + 1));
    }

    clearLogs();
    // The fallback index passed is 0, but the result must hold the stored 19: an existing subkey
    // wins over the argument.
    EXPECT_EQ(makeStore()->loadModelConfig(model, 0, true), NumberedConfig());
    EXPECT_TRUE(writes_.empty());
    EXPECT_TRUE(messageTexts().empty());
}

TEST_F(SettingsStoreTest, ModelNamesWithAndWithoutTrailingBlankUseTwoSubkeys)
{
    const CameraModel plain = TestModel("TMS-3000", 1);
    const CameraModel blank = TestModel("TMS-3000 ", 1);
    ModelConfig plainConfig = NumberedConfig();
    ModelConfig blankConfig = NumberedConfig();
    // Two values differ from the plain model's, so the comparisons below notice if both names end
    // up in one subkey.
    blankConfig.values.brightness = 77;
    blankConfig.resolutionIndex = 1;

    auto store = makeStore();
    store->saveModelConfig(plain, plainConfig);
    // Checked before the second save: if names were trimmed, the subkey with the blank would
    // already seem to exist.
    EXPECT_FALSE(store->subkeyExists(QStringLiteral("TMS-3000 ")));
    store->saveModelConfig(blank, blankConfig);

    EXPECT_EQ(store->loadModelConfig(plain, 0, false), plainConfig);
    EXPECT_EQ(store->loadModelConfig(blank, 0, false), blankConfig);

    // The raw text shows how the names stay apart: the trailing blank is stored as "%20" in the
    // section name.
    const QString ini = ReadFile(storePath());
    EXPECT_TRUE(ini.contains(QStringLiteral("[TMS-3000]\n"))) << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("[TMS-3000%20]\n"))) << ini.toStdString();
}

TEST_F(SettingsStoreTest, ModelLoaderReadsWhatIsStored)
{
    const CameraModel model = TestModel("HD-100", 1);
    {
        QDir().mkpath(QFileInfo(storePath()).absolutePath());
        QSettings raw(storePath(), QSettings::IniFormat);
        raw.beginGroup(QStringLiteral("HD-100"));
        raw.setValue(QStringLiteral("CAMERA_CONFIG_1_BRIGHT"), -12);
        raw.setValue(QStringLiteral("CAMERA_CONFIG_1_RESOLUTION"), 0x102);
        raw.setValue(QStringLiteral("CAMERA_CONFIG_1_REC_FPS"), 0);
        raw.endGroup();
        raw.sync();
        ASSERT_EQ(raw.status(), QSettings::NoError);
    }
    auto store = makeStore();

    // The fallback index 4 and the internal button have no effect here, because the subkey exists.
    // The missing values read as 0 and are not written back. The stored 0x102 is 258, whose low
    // byte is 2.
    const ModelConfig loaded = store->loadModelConfig(model, 4, true);

    ModelConfig expected; // values missing from an existing subkey read 0
    expected.values.brightness = -12;
    expected.resolutionIndex = 2; // low byte
    expected.values.recordFps = 30; // a stored 0 means 30
    EXPECT_EQ(loaded, expected);
    EXPECT_TRUE(writes_.empty());

    // A missing rate reads as 30 too.
    {
        QSettings raw(storePath(), QSettings::IniFormat);
        raw.remove(QStringLiteral("HD-100/CAMERA_CONFIG_1_REC_FPS"));
    }
    EXPECT_EQ(store->loadModelConfig(model, 4, true).values.recordFps, 30);
}

TEST_F(SettingsStoreTest, ModelLoaderWithoutSubkeyGivesDefaultsAndStoresThemOnlyForControllableCameras)
{
    // Defaults are stored when either condition holds, a nonzero camCtrlAvail or an internal
    // button. With neither, the loader returns them but creates no subkey and no file.
    struct Case {
        int32_t camCtrlAvail;
        bool internalButtonPresent;
        bool stores;
    };
    for (const Case c : {Case{0, false, false}, Case{1, false, true}, Case{0, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "camCtrlAvail " << c.camCtrlAvail << ", internal button "
                                          << c.internalButtonPresent);
        // Each case needs an empty folder of its own, since a subkey stored by one case would stop
        // the next from taking the defaults.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        clearLogs();
        const QString path = dir.path() + QStringLiteral("/DIVARI.conf");
        auto store = makeStore(path);
        const CameraModel model = TestModel("HD-100", c.camCtrlAvail);

        const ModelConfig loaded = store->loadModelConfig(model, 3, c.internalButtonPresent);

        EXPECT_EQ(loaded.values, DefaultCameraValues(model));
        EXPECT_EQ(loaded.resolutionIndex, 3);
        EXPECT_EQ(store->subkeyExists(QStringLiteral("HD-100")), c.stores);
        EXPECT_EQ(writes_.size(), c.stores ? kModelValueNames.size() : 0u);
        EXPECT_EQ(QFileInfo::exists(path), c.stores);
        if (c.stores) {
            // Loading again with fallback 0 must still give index 3, which proves that the index
            // was stored along with the defaults.
            EXPECT_EQ(makeStore(path)->loadModelConfig(model, 0, false), loaded);
        }
        EXPECT_TRUE(messageTexts().empty());
    }
}

TEST_F(SettingsStoreTest, StrobeValuesAreReadOnlyBehindTheMarkerAndRewrittenOtherwise)
{
    // Mode, type, brightness, sync and manual frequency, in this order. Each is within its range
    // and differs from the default of 0, 0, 10, 1 and 100, so the result shows clearly whether the
    // stored values were used.
    const StrobeSettings stored{1, 1, 3, 4, 250};
    struct Case {
        const char *what;
        QVariant marker; // invalid: no "STROBE_INIT" at all
        bool valid;
    };
    const std::vector<Case> cases = {
        {"no marker", QVariant(), false},
        {"marker 0", 0, false},
        {"marker 81", 81, false},
        {"marker not a number", QStringLiteral("80x"), false},
        {"marker 80", 80, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path() + QStringLiteral("/DIVARI.conf");
        {
            QSettings raw(path, QSettings::IniFormat);
            raw.beginGroup(QStringLiteral("LX610SB"));
            if (c.marker.isValid())
                raw.setValue(QStringLiteral("STROBE_INIT"), c.marker);
            raw.setValue(QStringLiteral("STROBE_MODE"), stored.mode);
            raw.setValue(QStringLiteral("STROBE_TYPE"), stored.type);
            raw.setValue(QStringLiteral("STROBE_BRIGHTNESS"), stored.brightness);
            raw.setValue(QStringLiteral("STROBE_SYNC"), stored.sync);
            raw.setValue(QStringLiteral("STROBE_MANUALFREQ"), stored.manualFreq);
        }
        clearLogs();
        auto store = makeStore(path);

        const StrobeSettings loaded = store->loadStrobeSettings();

        if (c.valid) {
            EXPECT_EQ(loaded, stored);
            EXPECT_TRUE(writes_.empty());
        } else {
            // With any marker but 80, stored values are ignored even though they are valid. The
            // defaults replace them in the file, marker included, so the next load takes the
            // normal path and returns the same settings.
            EXPECT_EQ(loaded, (StrobeSettings{0, 0, 10, 1, 100}));
            EXPECT_EQ(writes_, kStrobeWrites);
            EXPECT_EQ(store->readNumber(QStringLiteral("LX610SB"), QStringLiteral("STROBE_INIT")), 80);
            EXPECT_EQ(makeStore(path)->loadStrobeSettings(), loaded);
        }
        EXPECT_TRUE(messageTexts().empty());
    }
}

TEST_F(SettingsStoreTest, StrobeSaverWritesTheMarkerFirstAndSignExtends)
{
    auto store = makeStore();
    // The ends of the 16-bit range. Without sign extension -32768 would read back as 32768, and -1
    // as 65535. The saver stores the numbers without a range check; that is done when loading.
    const StrobeSettings settings{-1, 1, -32768, 0, 32767};
    EXPECT_TRUE(store->saveStrobeSettings(settings));

    EXPECT_EQ(writes_, kStrobeWrites);
    const QString strobe = QStringLiteral("LX610SB");
    EXPECT_EQ(store->readNumber(strobe, QStringLiteral("STROBE_INIT")), 80);
    EXPECT_EQ(store->readNumber(strobe, QStringLiteral("STROBE_MODE")), -1);
    EXPECT_EQ(store->readNumber(strobe, QStringLiteral("STROBE_BRIGHTNESS")), -32768);
    // Directly below the main key.
    EXPECT_TRUE(ReadFile(storePath()).contains(QStringLiteral("[LX610SB]\n")));
}

TEST_F(SettingsStoreTest, StrobeValuesOutsideTheirRangeLoadAsDefaultsAndStayInTheFile)
{
    struct Case {
        const char *name;
        int32_t stored;
        StrobeSettings loaded;
    };
    // Each row changes one value, and the other four must keep their defaults. A frequency of 20
    // loads as 50, not as the default 100. Cut to 16 bits, 70000 would be 4464, yet 100 is
    // expected. The limits count as valid: brightness 0 and sync 100 load as stored, while sync
    // 101 falls back to 1.
    const std::vector<Case> cases = {
        {"STROBE_MANUALFREQ", 20, {0, 0, 10, 1, 50}},     {"STROBE_MANUALFREQ", -1, {0, 0, 10, 1, 100}},
        {"STROBE_MANUALFREQ", 70000, {0, 0, 10, 1, 100}}, {"STROBE_MANUALFREQ", 1000, {0, 0, 10, 1, 1000}},
        {"STROBE_BRIGHTNESS", -1, {0, 0, 10, 1, 100}},    {"STROBE_BRIGHTNESS", 0, {0, 0, 0, 1, 100}},
        {"STROBE_TYPE", 2, {0, 0, 10, 1, 100}},           {"STROBE_MODE", -1, {0, 0, 10, 1, 100}},
        {"STROBE_SYNC", 101, {0, 0, 10, 1, 100}},         {"STROBE_SYNC", 100, {0, 0, 10, 100, 100}},
    };
    const QString strobe = QStringLiteral("LX610SB");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
        auto store = makeStore();
        // Writes the marker and all defaults first. Without the marker the loader would ignore the
        // changed value, and the save also undoes the change of the previous case, as the cases
        // share one file.
        ASSERT_TRUE(store->saveStrobeSettings(StrobeSettings{}));
        {
            QSettings raw(storePath(), QSettings::IniFormat);
            raw.setValue(strobe + QStringLiteral("/") + QLatin1String(c.name), c.stored);
        }
        clearLogs();
        EXPECT_EQ(store->loadStrobeSettings(), c.loaded);
        EXPECT_TRUE(writes_.empty());
        // The correction applies to the returned settings alone; the file keeps the number it
        // held.
        EXPECT_EQ(store->readNumber(strobe, QLatin1String(c.name)), c.stored);
    }
}

TEST_F(SettingsStoreTest, DefaultLocationsFollowTheUsersFolders)
{
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QString config = dir_.path() + QStringLiteral("/xdg");
    // The variable must be set before the call, because the path is expected to follow its current
    // value.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    EXPECT_EQ(SettingsStore::defaultFilePath(), config + QStringLiteral("/DIVARI/DIVARI.conf"));
    qputenv("XDG_CONFIG_HOME", oldConfig);

    EXPECT_EQ(DefaultSaveDir(), QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/DIVARI"));
}

TEST_F(SettingsStoreTest, CameraConfigReaderTakesBadValuesAsTheUsualOnesAndWritesNothing)
{
    const CameraModel &model = g_CameraModels[12]; // "Gen HD Cam V5": three sizes, 1 ... 60 fps
    auto store = makeStore();
    // Unlike loadModelConfig, this reader returns an empty optional when the subkey is missing,
    // and it stores no defaults.
    EXPECT_FALSE(store->readModelConfig(model)); // no subkey: nothing to take
    struct Case {
        QVariant resolution; // invalid: missing
        QVariant fps;
        uint8_t resolutionIndex;
        int32_t recordFps;
    };
    // Three sizes mean indexes 0 to 2, so 3 becomes 0, and so does 0x104, whether taken as 260 or
    // as its low byte 4. Rates of 1 and 60 are kept as the limits, whereas 0, -5 and 61 give 30.
    // Missing or unreadable numbers count as 0 and so end up as index 0 and rate 30.
    const Case cases[] = {
        {1, 25, 1, 25},
        {2, 60, 2, 60}, // as stored
        {3, 1, 0, 1},
        {0x104, 30, 0, 30},              // an index naming no size
        {QVariant(), QVariant(), 0, 30}, // missing values
        {0, 0, 0, 30},
        {0, -5, 0, 30},
        {0, 61, 0, 30}, // rates outside 1 ... 60
        {QStringLiteral("x"), QStringLiteral("y"), 0, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recordFps);
        {
            QDir().mkpath(QFileInfo(storePath()).absolutePath());
            QSettings raw(storePath(), QSettings::IniFormat);
            // An empty key removes everything in the file. Without it, the case with missing
            // values would find those of the case before.
            raw.remove(QString());
            raw.beginGroup(QStringLiteral("Gen HD Cam V5"));
            raw.setValue(QStringLiteral("CAMERA_CONFIG_1_BRIGHT"), -12);
            if (c.resolution.isValid())
                raw.setValue(QStringLiteral("CAMERA_CONFIG_1_RESOLUTION"), c.resolution);
            if (c.fps.isValid())
                raw.setValue(QStringLiteral("CAMERA_CONFIG_1_REC_FPS"), c.fps);
        }
        const std::optional<ModelConfig> read = store->readModelConfig(model);
        // Stops the test on an empty result, since the lines below dereference the optional.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->values.brightness, -12);
        EXPECT_EQ(read->values.contrast, 0); // a present subkey's missing value
        EXPECT_EQ(read->resolutionIndex, c.resolutionIndex);
        EXPECT_EQ(read->values.recordFps, c.recordFps);
    }
    EXPECT_TRUE(writes_.empty());
}

TEST_F(SettingsStoreTest, CameraConfigSaverTellsItsOutcome)
{
    const CameraModel model = TestModel("HD-100", 1);
    const QString folder = QFileInfo(storePath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    auto store = makeStore();
    {
        // The first half has a folder but no file, so the message, shown when the third argument
        // asks for it, is kCreateKeyFailed. The refused save must not leave a subkey behind
        // either.
        const test::ReadOnlyFolder readOnly(folder);
        ASSERT_TRUE(readOnly.ok());
        EXPECT_FALSE(store->saveModelConfig(model, NumberedConfig()));
        EXPECT_TRUE(messageTexts().empty()); // quiet unless asked
        EXPECT_FALSE(store->saveModelConfig(model, NumberedConfig(), true));
        EXPECT_EQ(messageTexts(), std::vector<std::string>{kCreateKeyFailed});
        EXPECT_FALSE(store->readModelConfig(model));
    }
    clearLogs();
    EXPECT_TRUE(store->saveModelConfig(model, NumberedConfig(), true));
    EXPECT_TRUE(messageTexts().empty());
    // The save above created the file, so a refusal is now reported as kSaveRegFailed.
    const test::ReadOnlyFolder readOnly(folder, storePath());
    ASSERT_TRUE(readOnly.ok());
    EXPECT_FALSE(store->saveModelConfig(model, ModelConfig{}, true));
    EXPECT_EQ(messageTexts(), std::vector<std::string>{kSaveRegFailed});
    // The stored values are still there to go back to.
    ASSERT_TRUE(store->readModelConfig(model));
    // The refused configuration has brightness 0 and the stored one has 1, so reading 1 shows that
    // the failed save changed nothing.
    EXPECT_EQ(store->readModelConfig(model)->values.brightness, NumberedConfig().values.brightness);
}

} // namespace
} // namespace divari
