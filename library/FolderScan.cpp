/*
 * Turns a folder into the name list of one tab. ScanFolder takes raw byte names from the lister,
 * drops those with another extension and the recording in progress, sorts the rest and only then
 * decodes them to QString. It keeps nothing between calls, so each scan asks the lister again.
 */
#include "library/FolderScan.h"

#include "storage/SaveFolder.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace divari {

namespace {

const char *TabExtension(ThumbTab tab)
{
    return tab == ThumbTab::Record ? "avi" : "jpg";
}

bool EndsWith(const QByteArray &name, const char *extension)
{
    return name.endsWith(extension);
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

} // namespace

std::vector<QByteArray> ListRegularFiles(const QString &folder)
{
    std::vector<QByteArray> names;
    std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return names;
    const int dirFd = dirfd(dir.get());
    while (const dirent *entry = readdir(dir.get())) {
        bool regular = entry->d_type == DT_REG;
        // The entry's own type does not settle these two cases. With flags 0, fstatat follows a
        // link, so a link to a regular file is listed, while a dangling one makes the call fail
        // and is left out.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            regular = fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
        }
        if (regular)
            names.emplace_back(entry->d_name, static_cast<qsizetype>(std::strlen(entry->d_name)));
    }
    return names;
}

bool HasTabExtension(const QString &name, ThumbTab tab)
{
    return name.endsWith(QLatin1String(TabExtension(tab)), Qt::CaseSensitive);
}

QStringList ScanFolder(const QString &folder, ThumbTab tab, const QString &recordingName,
                       const FileLister &lister)
{
    const QString dir = folder.isEmpty() ? DefaultSaveDir() : folder;
    const char *extension = TabExtension(tab);
    // Stays empty under "Picture" or when nothing records, which switches the name test below off.
    // It is encoded because the lister's names are bytes.
    const QByteArray recording =
        tab == ThumbTab::Record && !recordingName.isEmpty() ? QFile::encodeName(recordingName)
                                                            : QByteArray();

    std::vector<QByteArray> names = lister(dir);
    auto rejected = [&](const QByteArray &name) {
        return !EndsWith(name, extension) || (!recording.isEmpty() && name == recording);
    };
    names.erase(std::remove_if(names.begin(), names.end(), rejected), names.end());

    // QByteArray compares as unsigned bytes, which is the order of the names.
    auto newerFirst = [](const QByteArray &a, const QByteArray &b) { return a > b; };
    // Only the places that are kept get sorted: of 70000 matches the newest 65535 are put in order
    // and the other 4465 are cut.
    if (names.size() > static_cast<size_t>(kMaxListedFiles)) {
        std::partial_sort(names.begin(), names.begin() + kMaxListedFiles, names.end(), newerFirst);
        names.resize(kMaxListedFiles);
    } else {
        std::sort(names.begin(), names.end(), newerFirst);
    }

    QStringList result;
    result.reserve(static_cast<qsizetype>(names.size()));
    for (const QByteArray &name : names)
        result.push_back(QFile::decodeName(name));
    return result;
}

} // namespace divari
