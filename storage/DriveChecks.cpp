#include "storage/DriveChecks.h"

#include "platform/MessageService.h"
#include "storage/FileSystemQuery.h"

#include <optional>
#include <utility>

namespace divari {

namespace {

struct FileSystemLimit {
    const char *name;
    int64_t maxFileSizeMB;
};

// Limits beyond 2^30 MB (xfs, btrfs, tmpfs, network shares: up to the
// kernel's 8 EiB) are given as 2^30 MB, like NTFS: in effect never reached,
// and below 2^32 so that an unreadable size (-1) still stops a recording.
constexpr int64_t kUnlimitedMB = int64_t(1) << 30;

constexpr FileSystemLimit kFileSystemLimits[] = {
    // The names the first platform reported.
    {"NTFS", kUnlimitedMB},
    {"exFAT", kUnlimitedMB},
    {"FAT32", 4096},
    {"FAT16", 2048},
    // Linux types.
    {"ext4", 16777216},  // 16 TiB with 4 KiB blocks
    {"ext3", 2097152},   // 2 TiB
    {"ext2", 2097152},
    {"xfs", kUnlimitedMB},
    {"btrfs", kUnlimitedMB},
    {"f2fs", 4129114},  // 3.94 TiB with 4 KiB blocks
    {"tmpfs", kUnlimitedMB},
    {"nfs", kUnlimitedMB},
    {"nfs4", kUnlimitedMB},
    {"cifs", kUnlimitedMB},
    {"smb3", kUnlimitedMB},
    {"fuseblk", kUnlimitedMB},  // ntfs-3g or exfat-fuse
    {"ntfs3", kUnlimitedMB},
    {"exfat", kUnlimitedMB},
    {"vfat", 4096},  // FAT32 (and FAT16: the file-size field is 32 bits)
    {"msdos", 4096},
    // Containers: the upper layer is usually ext4 or xfs; ext4 is the smaller.
    {"overlay", 16777216},
};

constexpr uint64_t kBytesPerMB = uint64_t(1) << 20;

QString UnsupportedText()
{
    return QStringLiteral("The hard disk does not support the file system. \n"
                          "Recording and capture operations are not available.");
}

QString LowSpaceText()
{
    return QString::asprintf("The free space on the hard disk is less than %dMB. \n"
                             "Recording and capture operations are not available.",
                             static_cast<int>(kMinFreeMB));
}

} // namespace

int64_t MaxFileSizeMB(const QString &fileSystemName)
{
    for (const FileSystemLimit &limit : kFileSystemLimits) {
        if (fileSystemName == QLatin1String(limit.name))
            return limit.maxFileSizeMB;
    }
    return 0;
}

StorageChecks::StorageChecks(FileSystemQuery &query, MessageService &messages,
                             std::function<void()> stopRecording)
    : query_(query), messages_(messages), stopRecording_(std::move(stopRecording))
{
}

void StorageChecks::ReadDrive(const QString &path)
{
    const std::optional<DriveSpace> space = query_.space(path);
    const uint32_t total = space ? static_cast<uint32_t>(space->totalBytes / kBytesPerMB) : 0;
    // The root reserve is not free for the program: a drive whose user space
    // is used up is full even though statvfs still counts the reserve free.
    const uint32_t free = space ? static_cast<uint32_t>(space->availableBytes / kBytesPerMB) : 0;
    const uint32_t used = total - free;
    g_nDiskTotalMB = total;
    g_nDiskFreeMB = free;
    g_nDiskUsedMB = used;
    g_nDiskUsedPercent = used == 0 ? 0 : static_cast<uint32_t>(uint64_t(used) * 100 / total);
}

void StorageChecks::CheckSaveDrive(const QString &saveDir)
{
    startCheckPassed_ = false;
    unavailable_.clear();
    ReadDrive(saveDir);

    const std::optional<QString> fileSystem = query_.fileSystemName(saveDir);
    if (!fileSystem) {
        messages_.showMessage(QStringLiteral("Hard disk information can not be read. \n\t"
                                             "Please choose another storage location.."),
                              MessageIcon::Error);
        return;
    }

    m_nMaxFileSizeMB = MaxFileSizeMB(*fileSystem);
    if (m_nMaxFileSizeMB == 0) {
        unavailable_ = UnsupportedText();
        messages_.showMessage(unavailable_, MessageIcon::Error);
        return;
    }

    if (g_nDiskFreeMB < kMinFreeMB) {
        unavailable_ = LowSpaceText();
        messages_.showMessage(unavailable_, MessageIcon::Error);
        return;
    }
    startCheckPassed_ = true;
}

std::optional<QString> StorageChecks::SavingRefusal(const QString &saveDir)
{
    if (unavailable_.isEmpty())
        return std::nullopt;
    const std::optional<QString> fileSystem = query_.fileSystemName(saveDir);
    if (fileSystem && MaxFileSizeMB(*fileSystem) == 0)
        return UnsupportedText();
    ReadDrive(saveDir);
    if (g_nDiskFreeMB < kMinFreeMB)
        return LowSpaceText();
    // Room again on a drive the program supports.
    if (fileSystem) {
        m_nMaxFileSizeMB = MaxFileSizeMB(*fileSystem);
        unavailable_.clear();
        return std::nullopt;
    }
    return unavailable_;
}

void StorageChecks::CheckFreeSpace(const QString &path)
{
    ReadDrive(path);
    if (g_nDiskFreeMB < kMinFreeMB) {
        if (stopRecording_)
            stopRecording_();
        messages_.showMessage(
            QStringLiteral("There is not enough free space on the hard disk to end recording."),
            MessageIcon::Error);
    }
}

void StorageChecks::CheckRecordFileSize(const QString &path)
{
    const std::optional<int64_t> size = query_.fileSize(path);
    if (!size)
        return;  // not created yet
    g_nRecordFileMB = *size < 0 ? -1 : static_cast<int32_t>(*size / 1024 / 1024);

    // The size taken unsigned: an unreadable size (-1) is past every limit.
    const int64_t recordMB = static_cast<uint32_t>(g_nRecordFileMB.load());
    if (m_nMaxFileSizeMB - kFileSizeReserveMB < recordMB) {
        if (stopRecording_)
            stopRecording_();
        messages_.showMessage(
            QString::asprintf("In the hard disk file system, recording is terminated by urging to "
                              "the maximum file size of %dMB.",
                              static_cast<int>(static_cast<uint32_t>(m_nMaxFileSizeMB))),
            MessageIcon::Error);
    }
}

} // namespace divari
