/*
 * Turns clock readings and patient text into folder and file names that fit one Linux path
 * component. PlaceStill and PlaceRecording build the name first and then let PrepareSaveFolder
 * settle the folder, so the clock is read before any disk access. Extension and number suffix are
 * joined on later by SaveFilePath and NumberedName, which is why the patient text is cut short
 * enough to leave room for both.
 */
#include "storage/SaveNaming.h"

#include <QFile>

#include <sys/stat.h>

namespace divari {

namespace {

// What a still name adds around the patient text at the most: "[" "]", the
// 19-character time stamp, "_99" and ".jpg" or ".avi".
constexpr int kStillNameFixedBytes = 2 + 19 + 3 + 4;
// 255 - 28 leaves 227 bytes for the patient text.
constexpr int kMaxPatientBytes = kMaxFileNameBytes - kStillNameFixedBytes;

int Utf8Bytes(char32_t code)
{
    if (code < 0x80)
        return 1;
    if (code < 0x800)
        return 2;
    if (code < 0x10000)
        return 3;
    return 4;
}

} // namespace

QString TodayFolderName(const QDateTime &now)
{
    return now.date().toString(QStringLiteral("yyyyMMdd"));
}

QString TimeStampName(const QDateTime &now)
{
    const QDate date = now.date();
    const QTime time = now.time();
    // Every field has a fixed width for years of four digits: 4 + 5 * 3 = 19 characters, the
    // length kStillNameFixedBytes counts on.
    return QString::asprintf("%4d_%2d_%2d_%2d_%2d_%2d", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second());
}

// Walks the text by whole code points, so neither a surrogate pair nor a UTF-8 sequence is ever
// split. The limit counts UTF-8 bytes, not QChars: of 80 three-byte characters 75 stay (225
// bytes), as the 76th would make 228.
QString SafePatientText(const QString &patient)
{
    QString safe;
    int bytes = 0;
    for (qsizetype i = 0; i < patient.size(); ++i) {
        const QChar c = patient.at(i);
        char32_t code = c.unicode();
        QString piece(c);
        if (c.isHighSurrogate() && i + 1 < patient.size() && patient.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, patient.at(i + 1));
            piece.append(patient.at(i + 1));
            ++i;
        } else if (c.isSurrogate() || code == U'/' || code == 0) {
            // A lone surrogate has no UTF-8 form; "/" and NUL end a name.
            code = U'_';
            piece = QStringLiteral("_");
        }
        const int pieceBytes = Utf8Bytes(code);
        if (bytes + pieceBytes > kMaxPatientBytes)
            break;
        bytes += pieceBytes;
        safe.append(piece);
    }
    return safe;
}

QString StillName(const QString &patient, const QDateTime &now)
{
    return QLatin1Char('[') + SafePatientText(patient) + QLatin1Char(']') + TimeStampName(now);
}

QString RecordingName(const QDateTime &now)
{
    return TimeStampName(now);
}

QString NumberedName(const QString &name, int number)
{
    if (number <= kFirstNameNumber)
        return name;
    return name + QString::asprintf("_%02d", number);
}

QString CurrentSaveFolder(const QString &saveDir, bool autoDate, const QDateTime &today)
{
    if (!autoDate)
        return saveDir;
    return saveDir + QLatin1Char('/') + TodayFolderName(today);
}

QString SaveFilePath(const QString &folder, const QString &name, const QString &extension)
{
    return folder + QLatin1Char('/') + name + extension;
}

QString PrepareSaveFolder(const QString &saveDir, bool autoDate, const SaveClock &clock)
{
    if (!autoDate)
        return saveDir;
    // Names the folder from a clock reading taken now, not from the one in the file name.
    const QString folder = CurrentSaveFolder(saveDir, true, clock());
    // One level only; if it cannot be made, the write that follows fails.
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        ::mkdir(path.constData(), 0777);
    return folder;
}

SavePlacement PlaceStill(const QString &saveDir, bool autoDate, const QString &patient,
                         const SaveClock &clock)
{
    const QString name = StillName(patient, clock());
    return {PrepareSaveFolder(saveDir, autoDate, clock), name};
}

SavePlacement PlaceRecording(const QString &saveDir, bool autoDate, const SaveClock &clock)
{
    const QString name = RecordingName(clock());
    return {PrepareSaveFolder(saveDir, autoDate, clock), name};
}

} // namespace divari
