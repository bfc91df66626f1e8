#pragma once

#include <QString>

namespace divari {

// The folder DIVARI in the user's home folder.
QString DefaultSaveDir();

// The start-up rule: an empty save folder becomes the default one, and a
// missing folder is created (one level). Returns the folder to use.
QString PrepareSaveDirAtStartup(const QString &saveDir);

} // namespace divari
