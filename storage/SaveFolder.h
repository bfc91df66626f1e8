#pragma once

#include <QString>

namespace divari {

// The folder DIVARI in the user's home folder.
QString DefaultSaveDir();

// The start-up rule: an empty save folder becomes the default one, and a
// missing folder is created (one level). Returns the folder to use.
QString PrepareSaveDirAtStartup(const QString &saveDir);

// Why new files cannot be made in `folder` (its errno: missing, no
// permission, a read-only file system); 0 when they can.
int SaveFolderWriteError(const QString &folder);

// "<folder>: <the system's reason>" for a SaveFolderWriteError.
QString SaveFolderErrorText(const QString &folder, int error);

} // namespace divari
