#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace divari {

enum class ThumbTab : int { Picture = 0, Record = 1 };

// The most names one listing holds.
constexpr int kMaxListedFiles = 65535;

// Names of the regular files of a folder (no folder part), as the file system
// spells them, in any order. A folder that is missing or cannot be read gives
// an empty list.
using FileLister = std::function<std::vector<QByteArray>(const QString &folder)>;

// The real lister: readdir(); a symbolic link counts as the kind of file it
// points to.
std::vector<QByteArray> ListRegularFiles(const QString &folder);

// The stills ("Picture": names ending in exactly "jpg") or the recordings
// ("Record": exactly "avi") of a folder, newest first. An empty folder text
// means the default save folder. `recordingName` is the file being recorded
// (empty when not recording); it is left out of the recordings. Names are
// time stamps, so newest first is descending byte order; that also puts a
// same-second "X_02.jpg" before "X.jpg". At most kMaxListedFiles names: the
// newest are kept.
QStringList ScanFolder(const QString &folder, ThumbTab tab, const QString &recordingName,
                       const FileLister &lister = ListRegularFiles);

// Whether the name's last three characters are "jpg" under "Picture" or
// "avi" under "Record" (exact case).
bool HasTabExtension(const QString &name, ThumbTab tab);

} // namespace divari
