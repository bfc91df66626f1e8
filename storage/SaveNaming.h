#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace divari {

// Reads the local time. Injected so that naming never reads the clock itself.
using SaveClock = std::function<QDateTime()>;

// A name with a suffix: 1 gives the name itself, 2..99 give "_02".."_99".
// Two digits keep byte order equal to the order of writing.
constexpr int kFirstNameNumber = 1;
constexpr int kLastNameNumber = 99;

// The longest file-name component Linux takes, in bytes.
constexpr int kMaxFileNameBytes = 255;

// The date folder name of `now`: "yyyyMMdd", e.g. 20201201.
QString TodayFolderName(const QDateTime &now);

// The time stamp of `now`: "%4d_%2d_%2d_%2d_%2d_%2d", the fields padded with
// blanks, e.g. "2020_12_ 1_ 9_ 5_ 3".
QString TimeStampName(const QDateTime &now);

// The patient text made fit for one file-name component: "/", NUL and broken
// UTF-16 become "_", and the text is cut at a character boundary so that a
// still name with its suffix and extension stays within kMaxFileNameBytes.
QString SafePatientText(const QString &patient);

// "[patient]" followed by the time stamp; the patient part made safe.
QString StillName(const QString &patient, const QDateTime &now);

// The time stamp alone.
QString RecordingName(const QDateTime &now);

// `name` with the suffix of `number` (see kFirstNameNumber), no extension.
QString NumberedName(const QString &name, int number);

// The folder new files go to: `saveDir`, or with auto-date its date folder
// "saveDir/yyyyMMdd". Creates nothing.
QString CurrentSaveFolder(const QString &saveDir, bool autoDate, const QDateTime &today);

// "folder/name" + extension (extension with its dot). A folder ending in "/"
// gives "//", which Linux takes as one.
QString SaveFilePath(const QString &folder, const QString &name, const QString &extension);

// Where a new still or recording goes and under which name (no extension,
// no suffix yet).
struct SavePlacement {
    QString folder;
    QString name;

    QString filePath(const QString &extension) const
    {
        return SaveFilePath(folder, name, extension);
    }
};

// The folder step of a placement: with auto-date, reads the clock (a reading
// of its own) for today's date folder and creates that folder as one level if
// it is missing (its parent is not created; a failure is left to the writer
// that follows). Without auto-date: `saveDir`, clock not read.
QString PrepareSaveFolder(const QString &saveDir, bool autoDate, const SaveClock &clock);

// Places a still: one clock reading for the name, then PrepareSaveFolder
// (a second reading with auto-date, so 23:59:59 can land in the next day's
// folder).
SavePlacement PlaceStill(const QString &saveDir, bool autoDate, const QString &patient,
                         const SaveClock &clock);

// Places a recording the same way, named by the time stamp alone.
SavePlacement PlaceRecording(const QString &saveDir, bool autoDate, const SaveClock &clock);

} // namespace divari
