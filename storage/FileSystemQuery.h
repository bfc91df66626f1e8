#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace divari {

// Sizes of the file system that holds a path, in bytes.
struct DriveSpace {
    uint64_t totalBytes = 0;
    // Free bytes that the program's user can write (statvfs f_bavail). The
    // drive figures and the free-space checks use this one.
    uint64_t availableBytes = 0;
    // All free bytes, including the blocks the file system keeps for root
    // (5 % on ext4): more than the clinician's account can ever fill.
    uint64_t freeBytes = 0;
};

// What the storage checks ask of the file system. Injected so that tests can
// pretend any drive.
class FileSystemQuery {
public:
    virtual ~FileSystemQuery() = default;
    // The file system holding `path` (or its nearest existing folder).
    virtual std::optional<DriveSpace> space(const QString &path) = 0;
    // Its type name as the maximum-file-size table knows it ("ext4", "vfat").
    virtual std::optional<QString> fileSystemName(const QString &path) = 0;
    // nullopt: the file cannot be opened (not there yet); negative: opened,
    // but its size cannot be read.
    virtual std::optional<int64_t> fileSize(const QString &path) = 0;
};

// The real file system: statvfs for sizes, the mount table (or statfs) for
// the type. Relative and empty paths fail, as the save folder is absolute.
class LinuxFileSystemQuery final : public FileSystemQuery {
public:
    std::optional<DriveSpace> space(const QString &path) override;
    std::optional<QString> fileSystemName(const QString &path) override;
    std::optional<int64_t> fileSize(const QString &path) override;
};

// The type of the mount whose device is `device`, from the text of
// /proc/self/mountinfo; empty when no line has it.
QString FileSystemTypeFromMountInfo(const QByteArray &mountInfo, dev_t device);

// A type name for a statfs f_type magic number; empty when unknown.
QString FileSystemTypeFromMagic(int64_t magic);

} // namespace divari
