/*
 * Chooses the save folder and explains why one cannot be used. PrepareSaveDirAtStartup returns its
 * folder even when creating it failed; SaveFolderWriteError is what reveals that, and its result
 * feeds SaveFolderErrorText.
 */
#include "storage/SaveFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace divari {

QString DefaultSaveDir()
{
    return QDir::homePath() + QStringLiteral("/DIVARI");
}

QString PrepareSaveDirAtStartup(const QString &saveDir)
{
    const QString dir = saveDir.isEmpty() ? DefaultSaveDir() : saveDir;
    QDir folder(dir);
    if (!folder.exists())
        QDir().mkdir(dir);
    return dir;
}

// Checks without creating a file. stat() follows links, so a link to a folder is accepted, and an
// empty path counts as missing (ENOENT).
int SaveFolderWriteError(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (folder.isEmpty() || ::stat(path.constData(), &info) != 0)
        return folder.isEmpty() ? ENOENT : errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    // Making a file needs writing and searching the folder; a read-only
    // mount answers EROFS.
    return ::access(path.constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

QString SaveFolderErrorText(const QString &folder, int error)
{
    return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace divari
