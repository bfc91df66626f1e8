#pragma once

#include "dicom/ExaminationStudy.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace divari {

// What a stored file becomes for the PACS.
enum class DicomObjectKind {
    Still,     // a JPEG still: VL Endoscopic Image, the JPEG's bytes as they are
    Report,    // a report saved as PDF: Encapsulated PDF
    Recording, // a closed recording: Video Endoscopic Image
};

enum class OutboxState {
    Queued,    // waiting, or waiting to be tried again
    Sent,      // the PACS answered success
    Failed,    // will not be tried again on its own (the file is gone, the PACS refused it)
    Committed, // the PACS confirmed that it keeps it: the file may be deleted
};

// One object waiting to go to the PACS, kept as one job file in the outbox
// folder. The UIDs are made once, when the file is queued, so a resend of the
// same object is the same instance.
struct OutboxJob {
    QString id; // the job file's base name
    DicomObjectKind kind = DicomObjectKind::Still;
    QString sourcePath; // the stored file, absolute
    QString sopInstanceUid;
    QString seriesInstanceUid;
    int seriesNumber = 0;
    int instanceNumber = 0;
    ExaminationStudy study;
    QDateTime queuedAt; // UTC
    OutboxState state = OutboxState::Queued;
    int attempts = 0;
    QDateTime nextAttemptAt; // UTC; invalid: at once
    QString lastError;       // DCMTK's or the peer's text of the last failure
    // While sent and not yet committed: the commitment request that asked
    // for it, and when (UTC); empty: not asked yet.
    QString commitTransactionUid;
    QDateTime commitAskedAt;

    bool operator==(const OutboxJob &) const = default;

    QJsonObject toJson() const;
    // None when the object is not a job this program wrote.
    static std::optional<OutboxJob> fromJson(const QJsonObject &json);
};

} // namespace divari
