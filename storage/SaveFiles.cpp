/*
 * Writes stills and reserves recording files under the first free numbered name. A still is
 * encoded in memory, written to a temporary file in the target folder, flushed and then moved to
 * its name, with the suffix stepping up while names are taken. The folder is opened once and used
 * through its descriptor, so temporary and final name stay in the same directory. A recording
 * instead gets its final file created empty at once. Clean-up reads the process id back out of a
 * temporary's name, so TemporaryName and StillTemporaryOwner must agree on the format.
 */
#include "storage/SaveFiles.h"

#include "platform/FileDescriptor.h"
#include "storage/SaveNaming.h"

#include <QFile>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace divari {

namespace {

QString ErrorText(const QString &path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

constexpr char kTemporaryPrefix[] = ".divari-";
constexpr char kTemporarySuffix[] = ".part";

// A hidden name that no listing of stills or recordings shows; it carries the
// writer's process id, so that a later run can tell an abandoned one.
QByteArray TemporaryName(int attempt)
{
    // Shared by all threads of the process, so two stills written at the same moment still get
    // different names.
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return QByteArray(kTemporaryPrefix) + QByteArray::number(::getpid()) + '-' +
           QByteArray::number(counter.fetch_add(1)) + '-' +
           QByteArray::number(static_cast<qint64>(ticks) + attempt, 36) + kTemporarySuffix;
}

// Signal 0 delivers nothing and only checks that the process exists. Only ESRCH counts as gone; in
// doubt the file is kept. An id reused by another process also keeps it.
bool ProcessRuns(pid_t pid)
{
    // EPERM: it runs under another user.
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// Removes the abandoned temporaries of the open folder `dirFd` (taken over);
// with `descend`, also those of its folders.
int RemoveAbandonedIn(int dirFd, bool descend)
{
    // On success the stream owns the descriptor and closedir() closes it; only when fdopendir()
    // fails must it be closed by hand.
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(dirFd));
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    // Folders are collected first and entered after the listing ends, so only one subfolder is
    // open at a time.
    std::vector<QByteArray> folders;
    while (const dirent *entry = readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (const pid_t owner = StillTemporaryOwner(name); owner > 0) {
            if (!ProcessRuns(owner) && ::unlinkat(dirfd(dir.get()), entry->d_name, 0) == 0)
                ++removed;
            // A temporary is never also taken for a folder, whether it was removed or not.
            continue;
        }
        if (descend && name != "." && name != ".." &&
            (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            folders.push_back(name);
    }
    // Entries of unknown type are sorted out here: O_DIRECTORY makes the open fail for plain
    // files, and O_NOFOLLOW keeps links from leading the removal outside the folder. Passing false
    // stops the descent after one level.
    for (const QByteArray &name : folders) {
        const int fd =
            ::openat(dirfd(dir.get()), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            removed += RemoveAbandonedIn(fd, false);
    }
    return removed;
}

// Errors that mean the file system does not support hard links, as opposed to a taken name or a
// full disk. Linux reports EPERM for link() on such file systems.
bool RefusedByFileSystem(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

} // namespace

pid_t StillTemporaryOwner(const QByteArray &name)
{
    if (!name.startsWith(kTemporaryPrefix) || !name.endsWith(kTemporarySuffix))
        return 0;
    // sizeof counts the closing NUL, hence the minus 1. For ".divari-4711-0-abc.part" start is 8
    // and end is 12, so the id is read from "4711".
    const qsizetype start = qsizetype(sizeof kTemporaryPrefix - 1);
    const qsizetype end = name.indexOf('-', start);
    // Covers both a missing second dash (-1) and an empty id (end equal to start).
    if (end <= start)
        return 0;
    bool ok = false;
    const qlonglong pid = name.mid(start, end - start).toLongLong(&ok);
    // The upper bound is checked before the cast, so that a huge number cannot wrap into the id of
    // some other process.
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

int RemoveAbandonedStillTemporaries(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : RemoveAbandonedIn(fd, true);
}

// Tries the names in order, and for each one the current method. A method once refused stays
// replaced for the remaining numbers, since the parameter itself is changed. On failure the
// temporary is left in place for the caller to remove.
MoveResult MoveIntoPlaceNoReplace(int dirFd, const QString &folder, const QByteArray &tempName,
                                  const QString &baseName, const QString &extension,
                                  NoReplaceMove method)
{
    MoveResult result;
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number) {
        result.path = SaveFilePath(folder, NumberedName(baseName, number), extension);
        const QByteArray name = QFile::encodeName(NumberedName(baseName, number) + extension);
        // Inside the switch, continue repeats the same number with the next method, while break
        // goes on to the check of rc.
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
                    // Sets the same error the other two methods give for a taken name, so that the
                    // test after the loop treats all three alike.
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
        // Only a taken name moves on to the next number; any other error would most likely repeat
        // for each suffix, so it ends the search.
        if (errno != EEXIST) {
            result.error = errno;
            return result;
        }
    }
    // All names from the plain one to "_99" are taken.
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
        // The encoder sets no errno, so EINVAL supplies the reason for the message.
        result.error = ErrorText(result.path, EINVAL);
        return result;
    }

    FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        result.error = ErrorText(result.path, errno);
        return result;
    }

    QByteArray tempName;
    int fd = -1;
    // Only a name collision is worth another attempt; other errors, such as a missing permission,
    // end the loop with errno intact for the message.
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
    FileDescriptor temp(fd);
    // The data must reach the disk before the move, or a power loss could leave the final name on
    // an incomplete file. The close is checked as well, since some file systems report a write
    // error only then.
    if (!WriteAll(temp.get(), jpeg.data(), jpeg.size()) || ::fsync(temp.get()) != 0
        || temp.close() != 0) {
        // Kept before unlinkat(), which may overwrite errno.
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

// O_EXCL makes the check and the creation one step, so two callers cannot get the same name. With
// "a.avi" present the result is "a_02.avi". The empty file stays behind after the close and holds
// the name until the caller writes to it.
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
            result.errorNumber = errno;
            result.error = ErrorText(result.path, result.errorNumber);
            return result;
        }
    }
    result.errorNumber = EEXIST;
    result.error = ErrorText(result.path, EEXIST);
    return result;
}

} // namespace divari
