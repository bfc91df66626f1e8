#include "settings/SettingsStore.h"

#include "storage/SaveFolder.h"

#include "camera/CameraControls.h"
#include "models/CameraModels.h"
#include "platform/MessageService.h"
#include "strobe/StrobeFrames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QVariant>

#include <cstring>
#include <limits>
#include <utility>

namespace divari {

namespace {

const QString kCreateKeyFailed = QStringLiteral("ERROR : Failed to create new registry key!");
const QString kSaveRegFailed = QStringLiteral("Error : Save Reg...");

const QString kStrobeSubkey = QStringLiteral("LX610SB");

const QString kSaveDirName = QStringLiteral("SAVEDIR");
const QString kDoctorsName = QStringLiteral("DOCTORS_NAME");
const QString kReport = QStringLiteral("REPORT");
const QString kPrintTemplateFile = QStringLiteral("PRINT_TEMPLATE_FILE");
const QString kHospitalId = QStringLiteral("HOSPITAL_ID");

const std::array<QString, 4> kQuickKeyNames = {
    QStringLiteral("Capture_Quick_Key"),
    QStringLiteral("Record_Quick_Key"),
    QStringLiteral("Freeze_Quick_Key"),
    QStringLiteral("WB_Quick_Key"),
};

constexpr int32_t kFirstStartDlgWidth = 1366;
constexpr int32_t kFirstStartDlgHeight = 768;
const QString kFirstStartReport = QStringLiteral("REPORT : ");

// A stored recording rate of 0 (or none) means the usual rate.
constexpr int32_t kFallbackRecordFps = 30;

// The twenty values of a model subkey, in the order they are stored. Loader
// and saver both walk this table. A null member is the resolution index, which
// lives beside the camera values.
struct ModelValue {
    const char *name;
    int32_t CameraValues::*member;
};

constexpr std::array<ModelValue, 20> kModelValues = {{
    {"CAMERA_CONFIG_1_BRIGHT", &CameraValues::brightness},
    {"CAMERA_CONFIG_1_CONTRAST", &CameraValues::contrast},
    {"CAMERA_CONFIG_1_HUE", &CameraValues::hue},
    {"CAMERA_CONFIG_1_SATURATION", &CameraValues::saturation},
    {"CAMERA_CONFIG_1_SHARPNESS", &CameraValues::sharpness},
    {"CAMERA_CONFIG_1_GAMMA", &CameraValues::gamma},
    {"CAMERA_CONFIG_1_WB", &CameraValues::whiteBalance},
    {"CAMERA_CONFIG_1_WB_AUTO", &CameraValues::whiteBalanceAuto},
    {"CAMERA_CONFIG_1_HDR", &CameraValues::backlightCompensation},
    {"CAMERA_CONFIG_1_GAIN", &CameraValues::gain},
    {"CAMERA_CONFIG_1_ZOOM", &CameraValues::zoom},
    {"CAMERA_CONFIG_1_FOCUS", &CameraValues::focus},
    {"CAMERA_CONFIG_1_EXPOSURE", &CameraValues::exposure},
    {"CAMERA_CONFIG_1_EXPOSURE_AUTO", &CameraValues::exposureAuto},
    {"CAMERA_CONFIG_1_IRIS", &CameraValues::iris},
    {"CAMERA_CONFIG_1_PAN", &CameraValues::pan},
    {"CAMERA_CONFIG_1_TILT", &CameraValues::tilt},
    {"CAMERA_CONFIG_1_FLIP", &CameraValues::roll},
    {"CAMERA_CONFIG_1_RESOLUTION", nullptr},
    {"CAMERA_CONFIG_1_REC_FPS", &CameraValues::recordFps},
}};

// The six strobe values in the order they are stored; "STROBE_INIT" first.
const QString kStrobeInit = QStringLiteral("STROBE_INIT");

struct StrobeValue {
    const char *name;
    int16_t StrobeSettings::*member;
    uint8_t code; // the setting's command code
};

constexpr std::array<StrobeValue, 5> kStrobeValues = {{
    {"STROBE_MODE", &StrobeSettings::mode, kStrobeMode},
    {"STROBE_TYPE", &StrobeSettings::type, kStrobeType},
    {"STROBE_BRIGHTNESS", &StrobeSettings::brightness, kStrobeBrightness},
    {"STROBE_SYNC", &StrobeSettings::sync, kStrobeSync},
    {"STROBE_MANUALFREQ", &StrobeSettings::manualFreq, kStrobeManualFrequency},
}};

// The subkey of a model: its name exactly as in the model table, trailing
// blanks included; the name field need not be NUL-terminated.
QString ModelSubkey(const CameraModel &model)
{
    const std::size_t length = strnlen(model.szName, sizeof(model.szName));
    return QString::fromLatin1(model.szName, static_cast<qsizetype>(length));
}

// Every stored value of a model's subkey into `config`, as stored.
void ReadModelValues(const SettingsStore &store, const QString &subkey, ModelConfig &config)
{
    for (const ModelValue &entry : kModelValues) {
        const int32_t value = store.readNumber(subkey, QLatin1String(entry.name));
        if (entry.member)
            config.values.*entry.member = value;
        else
            config.resolutionIndex = static_cast<uint8_t>(value & 0xFF);
    }
}

QString SaveDirHistoryName(int index)
{
    return kSaveDirName + QString::number(index + 1);
}

// QSettings writes through a temporary file and a lock file beside the
// settings file, so the folder must accept new files.
bool FolderAcceptsNewFiles(const QString &folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.DIVARI-probe-XXXXXX"));
    return probe.open();
}

} // namespace

SettingsStore::SettingsStore(QString filePath, MessageService &messages)
    : filePath_(std::move(filePath)), messages_(messages)
{
}

QString SettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/DIVARI/DIVARI.conf");
}

void SettingsStore::setWriteObserver(WriteObserver observer)
{
    writeObserver_ = std::move(observer);
}

bool SettingsStore::mainKeyExists() const
{
    return QFileInfo::exists(filePath_);
}

bool SettingsStore::subkeyExists(const QString &subkey) const
{
    if (subkey.isEmpty())
        return mainKeyExists();
    QSettings settings(filePath_, QSettings::IniFormat);
    if (settings.status() == QSettings::AccessError)
        return false;
    settings.beginGroup(subkey);
    return !settings.childKeys().isEmpty();
}

QVariant SettingsStore::readValue(const QString &subkey, const QString &name) const
{
    QSettings settings(filePath_, QSettings::IniFormat);
    // A damaged line (FormatError) costs only that line; the rest still reads.
    if (settings.status() == QSettings::AccessError)
        return {};
    if (!subkey.isEmpty())
        settings.beginGroup(subkey);
    return settings.value(name);
}

int32_t SettingsStore::readNumber(const QString &subkey, const QString &name) const
{
    // Through the text: QVariant's own conversion wraps numbers that do not
    // fit 32 bits instead of failing.
    bool ok = false;
    const qlonglong number = readValue(subkey, name).toString().toLongLong(&ok);
    if (!ok || number < std::numeric_limits<int32_t>::min()
        || number > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(number);
}

QString SettingsStore::readText(const QString &subkey, const QString &name) const
{
    const QVariant value = readValue(subkey, name);
    return value.isValid() ? value.toString() : QString();
}

// Writes the values under one opening of the file. The outcome tells the two
// failures apart:
//  - NotCreated: the file does not exist and cannot be made (its folder
//    cannot be created or accepts no new file, or the first write fails);
//  - NotWritten: the file exists but cannot be rewritten (the file or its
//    folder is read-only, or the write fails).
// The checks come before any value is set: QSettings keeps unwritten values of
// a failed write for the file and would show them to later readers and write
// them with the next successful write.
SettingsStore::WriteOutcome SettingsStore::writeValues(const QString &subkey,
                                                       const std::vector<NamedValue> &values)
{
    const QFileInfo info(filePath_);
    const bool existed = info.exists();
    const WriteOutcome failure = existed ? WriteOutcome::NotWritten : WriteOutcome::NotCreated;

    const QString folder = info.absolutePath();
    if (!existed && !QDir().mkpath(folder))
        return WriteOutcome::NotCreated;
    if (existed && !QFile(filePath_).open(QIODevice::ReadWrite))
        return WriteOutcome::NotWritten;
    if (!FolderAcceptsNewFiles(folder))
        return failure;

    {
        QSettings settings(filePath_, QSettings::IniFormat);
        if (settings.status() == QSettings::AccessError)
            return failure;
        if (!subkey.isEmpty())
            settings.beginGroup(subkey);
        for (const auto &[name, value] : values)
            settings.setValue(name, value);
        settings.sync();
        // FormatError only says a damaged line was dropped on reading.
        if (settings.status() == QSettings::AccessError)
            return failure;
    }

    if (writeObserver_) {
        for (const auto &entry : values)
            writeObserver_(subkey, entry.first);
    }
    return WriteOutcome::Written;
}

bool SettingsStore::writeNumber(const QString &name, int32_t value)
{
    if (writeNumberQuiet(name, value))
        return true;
    messages_.showMessage(kCreateKeyFailed, MessageIcon::None);
    return false;
}

bool SettingsStore::writeNumberQuiet(const QString &name, int32_t value)
{
    return writeValues(QString(), {{name, value}}) == WriteOutcome::Written;
}

bool SettingsStore::writeQuickKey(std::size_t index, uint8_t code)
{
    return writeNumber(kQuickKeyNames.at(index), code);
}

bool SettingsStore::writeMainValues(const std::vector<NamedValue> &values)
{
    switch (writeValues(QString(), values)) {
    case WriteOutcome::Written:
        return true;
    case WriteOutcome::NotCreated:
        messages_.showMessage(kCreateKeyFailed, MessageIcon::None);
        return false;
    case WriteOutcome::NotWritten:
        messages_.showMessage(kSaveRegFailed, MessageIcon::None);
        return false;
    }
    return false;
}

bool SettingsStore::writeSaveFolders(const QString &saveDir, const SaveDirHistory &history)
{
    std::vector<NamedValue> values;
    values.reserve(1 + history.size());
    values.emplace_back(kSaveDirName, saveDir);
    for (int i = 0; i < kSaveDirHistorySize; ++i)
        values.emplace_back(SaveDirHistoryName(i), history[static_cast<std::size_t>(i)]);
    return writeMainValues(values);
}

ReportSettings SettingsStore::readReportSettings() const
{
    ReportSettings report;
    report.doctorName = readText(QString(), kDoctorsName);
    report.report = readText(QString(), kReport);
    report.templateFile = readText(QString(), kPrintTemplateFile);
    report.hospitalId = readText(QString(), kHospitalId);
    return report;
}

bool SettingsStore::writeReportSettings(const ReportSettings &report)
{
    return writeMainValues({
        {kDoctorsName, report.doctorName},
        {kReport, report.report},
        {kPrintTemplateFile, report.templateFile},
        {kHospitalId, report.hospitalId},
    });
}

StartupLoadResult SettingsStore::loadAtStartup()
{
    StartupLoadResult result;
    MainSettings &s = result.settings;

    if (!mainKeyExists()) {
        result.firstStart = true;
        s.saveDir = DefaultSaveDir();
        // "REPORT" and "ThumbNail_Hide" are not stored on the first start, so
        // from the next start on they read as empty and 0.
        s.report.report = kFirstStartReport;
        s.jpgSave = 1;
        s.thumbNailHide = 1;
        s.autoConnection = 0;
        s.dlgWidth = kFirstStartDlgWidth;
        s.dlgHeight = kFirstStartDlgHeight;

        writeSaveFolders(s.saveDir, s.saveDirHistory);
        writeNumber(QStringLiteral("Camera1_1"), s.camera1_1);
        writeNumber(QStringLiteral("AutoConnection"), s.autoConnection);
        for (std::size_t i = 0; i < kQuickKeyNames.size(); ++i)
            writeNumber(kQuickKeyNames[i], s.quickKeys[i]);
        writeNumber(QStringLiteral("Dlg_Width"), s.dlgWidth);
        writeNumber(QStringLiteral("Dlg_Height"), s.dlgHeight);
        writeNumberQuiet(QStringLiteral("JPG_SAVE"), s.jpgSave);
        writeNumber(QStringLiteral("JpgAutoFolderSave"), s.jpgAutoFolderSave);
        return result;
    }

    const QString mainKey;
    s.saveDir = readText(mainKey, kSaveDirName);
    for (int i = 0; i < kSaveDirHistorySize; ++i)
        s.saveDirHistory[static_cast<std::size_t>(i)] = readText(mainKey, SaveDirHistoryName(i));
    s.report = readReportSettings();
    for (std::size_t i = 0; i < kQuickKeyNames.size(); ++i)
        s.quickKeys[i] = static_cast<uint8_t>(readNumber(mainKey, kQuickKeyNames[i]) & 0xFF);
    s.jpgSave = static_cast<uint8_t>(readNumber(mainKey, QStringLiteral("JPG_SAVE")) & 0xFF);
    s.thumbNailHide = readNumber(mainKey, QStringLiteral("ThumbNail_Hide"));
    s.autoConnection = readNumber(mainKey, QStringLiteral("AutoConnection"));
    s.camera1_1 = readNumber(mainKey, QStringLiteral("Camera1_1"));
    s.dlgWidth = readNumber(mainKey, QStringLiteral("Dlg_Width"));
    s.dlgHeight = readNumber(mainKey, QStringLiteral("Dlg_Height"));
    s.jpgAutoFolderSave = readNumber(mainKey, QStringLiteral("JpgAutoFolderSave"));
    return result;
}

ModelConfig SettingsStore::loadModelConfig(const CameraModel &model,
                                           uint8_t currentResolutionIndex,
                                           bool internalButtonPresent)
{
    ModelConfig config;
    config.values = DefaultCameraValues(model);
    config.resolutionIndex = currentResolutionIndex;

    const QString subkey = ModelSubkey(model);
    if (!subkeyExists(subkey)) {
        if (model.camCtrlAvail != 0 || internalButtonPresent)
            saveModelConfig(model, config);
        return config;
    }

    ReadModelValues(*this, subkey, config);
    if (config.values.recordFps == 0)
        config.values.recordFps = kFallbackRecordFps;
    return config;
}

std::optional<ModelConfig> SettingsStore::readModelConfig(const CameraModel &model) const
{
    const QString subkey = ModelSubkey(model);
    if (!subkeyExists(subkey))
        return std::nullopt;
    ModelConfig config;
    ReadModelValues(*this, subkey, config);
    // An edited or damaged value would reach the camera as such, or be
    // refused by it while the dialog shows it.
    config.values = WithinModelRanges(config.values, model);
    // A damaged index would give a zero capture size.
    if (config.resolutionIndex >= ResolutionCount(model))
        config.resolutionIndex = 0;
    if (config.values.recordFps <= 0 || config.values.recordFps > model.RecSpeed.nMax)
        config.values.recordFps = kFallbackRecordFps;
    return config;
}

bool SettingsStore::saveModelConfig(const CameraModel &model, const ModelConfig &config, bool tellUser)
{
    std::vector<NamedValue> values;
    values.reserve(kModelValues.size());
    for (const ModelValue &entry : kModelValues) {
        const int32_t value = entry.member ? config.values.*entry.member
                                           : static_cast<int32_t>(config.resolutionIndex);
        values.emplace_back(QLatin1String(entry.name), value);
    }
    const WriteOutcome outcome = writeValues(ModelSubkey(model), values);
    if (outcome != WriteOutcome::Written && tellUser)
        messages_.showMessage(outcome == WriteOutcome::NotCreated ? kCreateKeyFailed : kSaveRegFailed,
                              MessageIcon::None);
    return outcome == WriteOutcome::Written;
}

StrobeSettings SettingsStore::loadStrobeSettings()
{
    StrobeSettings settings;
    if (readNumber(kStrobeSubkey, kStrobeInit) != kStrobeInitMarker) {
        saveStrobeSettings(settings);
        return settings;
    }
    // An edited or damaged value never reaches the light as such: it loads
    // as the setting's default (the file keeps what it holds).
    for (const StrobeValue &entry : kStrobeValues)
        settings.*entry.member =
            LoadedStrobeValue(entry.code, readNumber(kStrobeSubkey, QLatin1String(entry.name)));
    return settings;
}

bool SettingsStore::saveStrobeSettings(const StrobeSettings &settings)
{
    std::vector<NamedValue> values;
    values.reserve(1 + kStrobeValues.size());
    values.emplace_back(kStrobeInit, kStrobeInitMarker);
    // Sign-extended: -1 is stored as -1, not 65535.
    for (const StrobeValue &entry : kStrobeValues)
        values.emplace_back(QLatin1String(entry.name), static_cast<int32_t>(settings.*entry.member));
    return writeValues(kStrobeSubkey, values) == WriteOutcome::Written;
}

} // namespace divari
