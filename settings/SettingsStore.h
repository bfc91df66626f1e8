#pragma once

#include "camera/CameraValues.h"
#include "strobe/StrobeSettings.h"

#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace divari {

class MessageService;
struct CameraModel;

constexpr int kSaveDirHistorySize = 10;
using SaveDirHistory = std::array<QString, kSaveDirHistorySize>;

// The four report texts.
struct ReportSettings {
    QString doctorName;   // "DOCTORS_NAME"
    QString report;       // "REPORT"
    QString templateFile; // "PRINT_TEMPLATE_FILE"
    QString hospitalId;   // "HOSPITAL_ID"

    bool operator==(const ReportSettings &) const = default;
};

// Everything the start-up load gives the main window.
struct MainSettings {
    QString saveDir;
    SaveDirHistory saveDirHistory;
    ReportSettings report;
    std::array<uint8_t, 4> quickKeys{}; // Capture, Record, Freeze, WB
    uint8_t jpgSave = 0;
    int32_t thumbNailHide = 0;
    int32_t autoConnection = 0;
    int32_t camera1_1 = 0;
    int32_t jpgAutoFolderSave = 0;
    int32_t dlgWidth = 0;
    int32_t dlgHeight = 0;
};

struct StartupLoadResult {
    MainSettings settings;
    bool firstStart = false;
};

// The settings store. A main key with one subkey per camera model (named
// exactly as the model, trailing blanks included) and one for the strobe light,
// kept in one INI file. Nothing is cached: every call opens the file, reads or
// writes, and closes it again, so another store on the same file sees each
// write at once. Subkey "" is the main key.
class SettingsStore {
public:
    // Told of every value after it has been written: the subkey ("" for the
    // main key) and the value name.
    using WriteObserver = std::function<void(const QString &subkey, const QString &name)>;

    SettingsStore(QString filePath, MessageService &messages);

    // <user configuration folder>/DIVARI/DIVARI.conf
    static QString defaultFilePath();

    void setWriteObserver(WriteObserver observer);

    const QString &filePath() const { return filePath_; }

    bool mainKeyExists() const;
    bool subkeyExists(const QString &subkey) const;

    // Any failure, a missing value included, gives 0 / an empty text.
    int32_t readNumber(const QString &subkey, const QString &name) const;
    QString readText(const QString &subkey, const QString &name) const;

    // Main-key number writers. writeNumber() tells the user when the key cannot
    // be written; writeNumberQuiet() does not ("JPG_SAVE", "ThumbNail_Hide").
    bool writeNumber(const QString &name, int32_t value);
    bool writeNumberQuiet(const QString &name, int32_t value);
    // One quick key's code: 0 Capture, 1 Record, 2 Freeze, 3 WB (as writeNumber).
    bool writeQuickKey(std::size_t index, uint8_t code);

    // "SAVEDIR" then "SAVEDIR1" ... "SAVEDIR10".
    bool writeSaveFolders(const QString &saveDir, const SaveDirHistory &history);

    // Main-key values of any kind, written together, with the messages the
    // other writers show; false when they could not be written.
    using NamedValue = std::pair<QString, QVariant>;
    bool writeMainValues(const std::vector<NamedValue> &values);

    ReportSettings readReportSettings() const;
    bool writeReportSettings(const ReportSettings &report);

    // Start-up load: the first start's defaults and writes, or the later start's reads.
    StartupLoadResult loadAtStartup();

    // Per-model configuration. The loader starts from the model's defaults;
    // when the model's subkey exists it reads all twenty values, otherwise,
    // when the model has camera controls or its internal button device is
    // present, it stores the defaults.
    ModelConfig loadModelConfig(const CameraModel &model, uint8_t currentResolutionIndex,
                                bool internalButtonPresent);
    // Stores all twenty values; false when they could not be written. With
    // `tellUser` a failure shows the message the other writers show.
    bool saveModelConfig(const CameraModel &model, const ModelConfig &config, bool tellUser = false);
    // The model's stored configuration as the camera controls use it; none
    // when its subkey is missing or the store cannot be read (the caller
    // keeps what it has). A missing value of a present subkey reads 0; each
    // property is then held within the model's range and an automatic flag
    // other than 1 reads 0 (WithinModelRanges); a resolution index naming no
    // entry of the model reads 0, and a recording rate outside 1 ... the
    // model's maximum reads 30. Writes nothing.
    std::optional<ModelConfig> readModelConfig(const CameraModel &model) const;

    // The strobe values; a stored value outside its setting's range loads as
    // that setting's default, a manual frequency below 50 as 50. The first
    // load stores the defaults.
    StrobeSettings loadStrobeSettings();
    // False when the values could not be written.
    bool saveStrobeSettings(const StrobeSettings &settings);

private:
    enum class WriteOutcome { Written, NotCreated, NotWritten };
    QVariant readValue(const QString &subkey, const QString &name) const;
    WriteOutcome writeValues(const QString &subkey, const std::vector<NamedValue> &values);

    QString filePath_;
    MessageService &messages_;
    WriteObserver writeObserver_;
};

} // namespace divari
