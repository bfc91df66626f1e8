/*
 * Makes UIDs from random UUIDs and checks the form of UIDs.
 */
#include "dicom/DicomUid.h"

#include <QStringList>
#include <QUuid>

namespace divari {

QString NewDicomUid()
{
    const QUuid uuid = QUuid::createUuid();
    unsigned __int128 value = 0;
    const QByteArray bytes = uuid.toRfc4122();
    // The most significant byte comes first: bytes 1 and 2 give 1 * 256 + 2 = 258.
    for (const char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    QString digits;
    // Runs at least once, so 0 gives "0", not an empty component.
    do {
        digits.prepend(QChar(u'0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return QStringLiteral("2.25.") + digits;
}

bool IsValidDicomUid(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    // split() keeps empty parts, so "1..2" and "1.2." fail below.
    const QStringList components = uid.split(u'.');
    for (const QString &component : components) {
        if (component.isEmpty() || (component.size() > 1 && component.front() == u'0'))
            return false;
        for (const QChar c : component) {
            if (c < u'0' || c > u'9')
                return false;
        }
    }
    return true;
}

} // namespace divari
