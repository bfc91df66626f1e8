#pragma once

#include <QByteArray>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <sys/types.h>

namespace divari {

// The outcome of writing a still.
struct StillWriteResult {
    bool ok = false;
    // The image was empty (no camera frame yet): nothing written, and nothing
    // for the user to hear about.
    bool nothingToWrite = false;
    // The final path when ok, else the path that was meant.
    QString path;
    // For the user: the path and the system's reason.
    QString error;
};

// Encodes `image` as JPEG (library defaults) and stores it as
// "folder/baseName.jpg" without ever replacing a file: a taken name steps to
// "baseName_02.jpg", "_03", ... The bytes go to a hidden temporary file in
// the same folder first, are flushed to disk, and appear under their name
// only when complete.
StillWriteResult WriteJpegNoReplace(const cv::Mat &image, const QString &folder,
                                    const QString &baseName);

// Removes the hidden temporary stills that a run which ended in the middle
// of a write (a crash, a power loss) left in `folder` and in its folders one
// level down (the date folders). Those of a process that still runs, this one
// included, are left alone. Returns how many were removed.
int RemoveAbandonedStillTemporaries(const QString &folder);

// The process that wrote a hidden temporary still of this name; 0 when the
// name is no such temporary.
pid_t StillTemporaryOwner(const QByteArray &name);

// The outcome of reserving a new file.
struct NewFileResult {
    bool ok = false;
    QString path;
    QString error;
    int errorNumber = 0; // errno when !ok
};

// Creates "folder/baseName<extension>" (extension with its dot) as a new,
// empty file, or the first free suffixed name, so that two recordings within
// one second get two files. The caller writes into the returned path.
NewFileResult ReserveNewFilePath(const QString &folder, const QString &baseName,
                                 const QString &extension);

// How a finished temporary file is moved to its name without replacing one.
// Each method falls back to the next where the file system refuses it.
enum class NoReplaceMove {
    RenameNoReplace,  // renameat2(RENAME_NOREPLACE)
    LinkUnlink,       // link() to the name, then unlink() the temporary
    CheckThenRename,  // existence check, then rename(): last resort, racy
};

struct MoveResult {
    bool ok = false;
    QString path;   // the name taken, or the one that failed
    int error = 0;  // errno when !ok
};

// Moves `tempName` (in `dirFd`) to the first free of baseName, baseName_02, ...
// + extension, starting with `method`. `folder` is only used to form the
// returned path.
MoveResult MoveIntoPlaceNoReplace(int dirFd, const QString &folder, const QByteArray &tempName,
                                  const QString &baseName, const QString &extension,
                                  NoReplaceMove method = NoReplaceMove::RenameNoReplace);

} // namespace divari
