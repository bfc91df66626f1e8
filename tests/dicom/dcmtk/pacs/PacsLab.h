#pragma once

// The test's side of the PACS lab (pacslab/run): the lab's folder, its
// Orthanc stopped and started again on the same database, worklist entries
// made from text dumps, and Orthanc's REST API over a plain socket.

#include "dicom/DicomSettings.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

namespace divari::test {

struct RestAnswer {
    int status = 0; // 0: no answer
    QByteArray body;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

class PacsLab {
public:
    // False (and why) when the program does not run inside the lab.
    static bool inside(QString *why);

    static QString folder();
    static bool stopOrthanc();
    // SIGKILL, as a crash ends it.
    static bool killOrthanc();
    static bool startOrthanc();

    // Writes `dump` (dcmdump's text form) as a worklist entry `name`.wl.
    static bool writeWorklist(const QString &name, const QByteArray &dump);

    static RestAnswer get(const QString &path);
    static RestAnswer post(const QString &path, const QByteArray &body);
    static RestAnswer remove(const QString &path); // DELETE
    // Orthanc's ids of the instances with this SOP Instance UID.
    static QStringList instancesWithUid(const QString &sopInstanceUid);

    // The station as the lab's Orthanc knows it, for both services.
    static DicomSettings settings();
};

} // namespace divari::test
