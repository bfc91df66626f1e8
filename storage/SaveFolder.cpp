/*
 * Settles which folder recordings are saved in, falling back to one under the home folder, and
 * creates it when missing.
 */
#include "storage/SaveFolder.h"

#include <QDir>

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

} // namespace divari
