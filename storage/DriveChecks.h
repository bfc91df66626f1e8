#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace divari {

class FileSystemQuery;
class MessageService;

// The largest file in MB that a file system takes, by the type name the
// FileSystemQuery returns (compared exactly); 0 for a type not known.
int64_t MaxFileSizeMB(const QString &fileSystemName);

// A drive is full for stills and recordings below this many free MB, and a
// recording stops this many MB before the file system's limit.
constexpr uint32_t kMinFreeMB = 100;
constexpr int64_t kFileSizeReserveMB = 100;

// The checks on the drive of the save folder: at start and whenever the save
// folder changes, and every second of a recording on the recording's file. They run on the window thread; the
// figures are read by the display routine on the grabber's thread.
class StorageChecks final {
public:
    // `stopRecording` is the recorder's stop step; it runs before the message
    // so that the file is finished while the user reads it.
    StorageChecks(FileSystemQuery &query, MessageService &messages,
                  std::function<void()> stopRecording);

    // The start check: reads the drive, sets m_nMaxFileSizeMB from its file
    // system, and warns when the drive cannot be read, its file system is not
    // supported or it is full. The result is kept in StartCheckPassed().
    void CheckSaveDrive(const QString &saveDir);
    bool StartCheckPassed() const { return startCheckPassed_; }

    // When the last start check said that recording and capture are not
    // available (a file system not supported, a full drive) and the drive of
    // `saveDir` still is so: that message. Nothing when they may go on (the
    // space may have been freed since). Reads the drive again, says nothing.
    std::optional<QString> SavingRefusal(const QString &saveDir);

    // Each tick of a recording, in this order, on the recording's path.
    void CheckFreeSpace(const QString &path);
    void CheckRecordFileSize(const QString &path);

    // Fills the drive figures for the drive holding `path`; zeros (a full
    // drive) when it cannot be read.
    void ReadDrive(const QString &path);

    // Drive figures in MB of 2^20 bytes.
    std::atomic<uint32_t> g_nDiskTotalMB{0};
    std::atomic<uint32_t> g_nDiskFreeMB{0};
    std::atomic<uint32_t> g_nDiskUsedMB{0};
    std::atomic<uint32_t> g_nDiskUsedPercent{0};
    // The recording's size in MB; the recorder sets 0 at its start; -1 when
    // the size cannot be read.
    std::atomic<int32_t> g_nRecordFileMB{0};
    // The file system's limit; 0 until a start check found a supported one.
    int64_t m_nMaxFileSizeMB = 0;

private:
    FileSystemQuery &query_;
    MessageService &messages_;
    std::function<void()> stopRecording_;
    bool startCheckPassed_ = false;
    // The start check's "not available" message; empty when it gave none.
    QString unavailable_;
};

} // namespace divari
