#include "storage/SaveFiles.h"

#include "storage/SaveNaming.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace divari {

namespace {

QString ErrorText(const QString &path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now and reports the close's own failure.
    int close()
    {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A hidden name that no listing of stills or recordings shows.
QByteArray TemporaryName(int attempt)
{
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return QByteArray(".divari-") + QByteArray::number(::getpid()) + '-'
           + QByteArray::number(counter.fetch_add(1)) + '-'
           + QByteArray::number(static_cast<qint64>(ticks) + attempt, 36) + ".part";
}

bool RefusedByFileSystem(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

} // namespace

MoveResult MoveIntoPlaceNoReplace(int dirFd, const QString &folder, const QByteArray &tempName,
                                  const QString &baseName, const QString &extension,
                                  NoReplaceMove method)
{
    MoveResult result;
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number) {
        result.path = SaveFilePath(folder, NumberedName(baseName, number), extension);
        const QByteArray name = QFile::encodeName(NumberedName(baseName, number) + extension);
        for (;;) {
            int rc = 0;
            switch (method) {
            case NoReplaceMove::RenameNoReplace:
                rc = ::renameat2(dirFd, tempName.constData(), dirFd, name.constData(),
                                 RENAME_NOREPLACE);
                if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                    method = NoReplaceMove::LinkUnlink;
                    continue;
                }
                break;
            case NoReplaceMove::LinkUnlink:
                rc = ::linkat(dirFd, tempName.constData(), dirFd, name.constData(), 0);
                if (rc != 0 && RefusedByFileSystem(errno)) {
                    method = NoReplaceMove::CheckThenRename;
                    continue;
                }
                if (rc == 0)
                    ::unlinkat(dirFd, tempName.constData(), 0);
                break;
            case NoReplaceMove::CheckThenRename: {
                struct stat info {};
                if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                    errno = EEXIST;
                    rc = -1;
                } else {
                    rc = ::renameat(dirFd, tempName.constData(), dirFd, name.constData());
                }
                break;
            }
            }
            if (rc == 0) {
                result.ok = true;
                return result;
            }
            break;
        }
        if (errno != EEXIST) {
            result.error = errno;
            return result;
        }
    }
    result.error = EEXIST;
    return result;
}

StillWriteResult WriteJpegNoReplace(const cv::Mat &image, const QString &folder,
                                    const QString &baseName)
{
    StillWriteResult result;
    result.path = SaveFilePath(folder, baseName, QStringLiteral(".jpg"));
    if (image.empty()) {
        result.nothingToWrite = true;
        result.error = QStringLiteral("nothing to write");
        return result;
    }

    std::vector<unsigned char> jpeg;
    bool encoded = false;
    try {
        encoded = cv::imencode(".jpg", image, jpeg);
    } catch (const cv::Exception &) {
        // The library reports images it cannot encode by throwing.
        encoded = false;
    }
    if (!encoded) {
        result.error = ErrorText(result.path, EINVAL);
        return result;
    }

    Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        result.error = ErrorText(result.path, errno);
        return result;
    }

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = TemporaryName(attempt);
        fd = ::openat(dir.get(), tempName.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        result.error = ErrorText(result.path, errno);
        return result;
    }
    Fd temp(fd);
    if (!WriteAll(temp.get(), jpeg.data(), jpeg.size()) || ::fsync(temp.get()) != 0
        || temp.close() != 0) {
        const int error = errno;
        ::unlinkat(dir.get(), tempName.constData(), 0);
        result.error = ErrorText(result.path, error);
        return result;
    }

    const MoveResult moved = MoveIntoPlaceNoReplace(dir.get(), folder, tempName, baseName,
                                                    QStringLiteral(".jpg"));
    if (!moved.ok) {
        ::unlinkat(dir.get(), tempName.constData(), 0);
        result.error = ErrorText(moved.path, moved.error);
        return result;
    }
    // The name itself is durable only once the folder is flushed.
    ::fsync(dir.get());
    result.ok = true;
    result.path = moved.path;
    return result;
}

NewFileResult ReserveNewFilePath(const QString &folder, const QString &baseName,
                                 const QString &extension)
{
    NewFileResult result;
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number) {
        result.path = SaveFilePath(folder, NumberedName(baseName, number), extension);
        const int fd = ::open(QFile::encodeName(result.path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            result.ok = true;
            return result;
        }
        if (errno != EEXIST) {
            result.error = ErrorText(result.path, errno);
            return result;
        }
    }
    result.error = ErrorText(result.path, EEXIST);
    return result;
}

} // namespace divari
