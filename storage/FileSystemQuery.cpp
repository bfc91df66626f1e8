#include "storage/FileSystemQuery.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace divari {

namespace {

// The path itself, or the nearest parent that exists: the drive of a folder
// that is yet to be made is the one it will be made on.
std::optional<QByteArray> NearestExisting(const QString &path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QString current = path;
    for (;;) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat info {};
        if (::stat(encoded.constData(), &info) == 0)
            return encoded;
        if ((errno != ENOENT && errno != ENOTDIR) || current == QLatin1String("/"))
            return std::nullopt;
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            current = QStringLiteral("/");
        } else {
            current.truncate(slash);
        }
    }
}

struct MagicName {
    int64_t magic;
    const char *name;
};

// statfs magic numbers (linux/magic.h) of the types the size table knows.
constexpr MagicName kMagicNames[] = {
    {0xEF53, "ext4"},  // ext2/3/4 share it; the mount table tells them apart
    {0x58465342, "xfs"},
    {0x9123683E, "btrfs"},
    {0xF2F52010, "f2fs"},
    {0x01021994, "tmpfs"},
    {0x6969, "nfs"},
    {0xFF534D42, "cifs"},
    {0xFE534D42, "smb3"},
    {0x4d44, "vfat"},
    {0x2011BAB0, "exfat"},
    {0x7366746e, "ntfs3"},
    {0x794c7630, "overlay"},
};

} // namespace

QString FileSystemTypeFromMagic(int64_t magic)
{
    for (const MagicName &entry : kMagicNames) {
        if (entry.magic == magic)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

QString FileSystemTypeFromMountInfo(const QByteArray &mountInfo, dev_t device)
{
    const QByteArray wanted = QByteArray::number(major(device)) + ':'
                              + QByteArray::number(minor(device));
    QString type;
    // "36 35 98:0 /root /mnt opts - ext4 /dev/sda1 rw": the third field is the
    // device, the one after " - " the type. A later line is mounted on top.
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields.at(2) != wanted)
            continue;
        const qsizetype dash = fields.indexOf("-", 3);
        if (dash >= 0 && dash + 1 < fields.size())
            type = QString::fromUtf8(fields.at(dash + 1));
    }
    return type;
}

std::optional<DriveSpace> LinuxFileSystemQuery::space(const QString &path)
{
    const std::optional<QByteArray> existing = NearestExisting(path);
    if (!existing)
        return std::nullopt;
    struct statvfs figures {};
    if (::statvfs(existing->constData(), &figures) != 0)
        return std::nullopt;
    DriveSpace space;
    space.totalBytes = static_cast<uint64_t>(figures.f_blocks) * figures.f_frsize;
    space.availableBytes = static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
    space.freeBytes = static_cast<uint64_t>(figures.f_bfree) * figures.f_frsize;
    return space;
}

std::optional<QString> LinuxFileSystemQuery::fileSystemName(const QString &path)
{
    const std::optional<QByteArray> existing = NearestExisting(path);
    if (!existing)
        return std::nullopt;
    struct stat info {};
    struct statfs figures {};
    if (::stat(existing->constData(), &info) != 0 || ::statfs(existing->constData(), &figures) != 0)
        return std::nullopt;

    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (mounts.open(QIODevice::ReadOnly)) {
        const QString type = FileSystemTypeFromMountInfo(mounts.readAll(), info.st_dev);
        if (!type.isEmpty())
            return type;
    }
    // Devices that the mount table names differently (btrfs subvolumes).
    return FileSystemTypeFromMagic(static_cast<int64_t>(figures.f_type));
}

std::optional<int64_t> LinuxFileSystemQuery::fileSize(const QString &path)
{
    // Opened for attribute queries only, like the size check needs.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    const int rc = ::fstat(fd, &info);
    ::close(fd);
    if (rc != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

} // namespace divari
