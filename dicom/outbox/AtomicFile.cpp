/*
 * Writes a file through a temporary neighbour, working relative to one open handle on the folder.
 * WriteFileAtomically creates the temporary, writes and flushes it, calls the hook and renames it
 * over the target. A failed write or rename removes the temporary and leaves an earlier file of
 * that name as it was.
 */
#include "dicom/outbox/AtomicFile.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace divari {
namespace {

constexpr char kTemporarySuffix[] = ".tmp";

QString ErrorText(const QString &path, int error)
{
    return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path),
                                        QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

QString TemporaryFileName(const QString &name)
{
    // "job.json" becomes ".job.json.tmp"; IsTemporaryFileName must keep matching both ends of this
    // form.
    return u'.' + name + QLatin1String(kTemporarySuffix);
}

bool IsTemporaryFileName(const QString &name)
{
    return name.startsWith(u'.') && name.endsWith(QLatin1String(kTemporarySuffix));
}

AtomicWriteResult WriteFileAtomically(const QString &folder, const QString &name, const QByteArray &bytes,
                                      const std::function<void(const QString &temporaryPath)> &beforeRename)
{
    AtomicWriteResult result;
    const QString path = QDir(folder).filePath(name);
    // Creating, renaming and removing all go through this handle, so they act on the same folder
    // even if its path changes meanwhile.
    FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        result.error = ErrorText(path, errno);
        return result;
    }
    const QByteArray temporary = QFile::encodeName(TemporaryFileName(name));
    const QByteArray final = QFile::encodeName(name);
    // A temporary file left by a crash is ours and incomplete: overwrite it.
    // A job names its patient: only the user may read it.
    FileDescriptor file(::openat(dir.get(), temporary.constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        result.error = ErrorText(path, errno);
        return result;
    }
    // The result of closing counts too, since some file systems report a failed write only then.
    if (!WriteAll(file.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())) ||
        ::fsync(file.get()) != 0 || file.close() != 0) {
        // Copied first, because unlinkat may overwrite errno.
        const int error = errno;
        ::unlinkat(dir.get(), temporary.constData(), 0);
        result.error = ErrorText(path, error);
        return result;
    }
    if (beforeRename)
        beforeRename(QDir(folder).filePath(TemporaryFileName(name)));
    if (::renameat(dir.get(), temporary.constData(), dir.get(), final.constData()) != 0) {
        const int error = errno;
        ::unlinkat(dir.get(), temporary.constData(), 0);
        result.error = ErrorText(path, error);
        return result;
    }
    // The new name is durable only once the folder is flushed.
    ::fsync(dir.get());
    result.ok = true;
    return result;
}

} // namespace divari
