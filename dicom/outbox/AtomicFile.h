#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace divari {

struct AtomicWriteResult {
    bool ok = false;
    QString error; // the system's text, naming the file
};

// Writes `bytes` as `folder`/`name` so that the name only ever holds a whole
// file: through a temporary file of the same folder (TemporaryFileName),
// flushed to the disk, renamed over the name, and the folder flushed so that
// the rename itself survives a power cut. `beforeRename` sees the temporary
// file once it is complete (tests look at the folder there).
AtomicWriteResult
WriteFileAtomically(const QString &folder, const QString &name, const QByteArray &bytes,
                    const std::function<void(const QString &temporaryPath)> &beforeRename = {});

// The temporary name of `name` while it is written: hidden, and never a name
// that a reader of the folder takes for a finished file.
QString TemporaryFileName(const QString &name);
bool IsTemporaryFileName(const QString &name);

} // namespace divari
