/*
 * Converts an outbox job to the JSON object that is stored for it, and back, and gives the SOP
 * class for each kind of object. Kinds and states are stored by name through two tables, times as
 * UTC text, and the study through its own conversion. Reading is stricter than writing: fromJson()
 * gives no job at all when a part that identifies the object or its study is missing or malformed,
 * while the remaining fields fall back to empty or 0.
 */
#include "dicom/OutboxJob.h"

#include "dicom/DicomUid.h"
#include "dicom/StorageCommitter.h"

#include <QJsonValue>

#include <array>
#include <utility>

namespace divari {
namespace {

// These names are the stored form: after one is changed, jobs written with the old name are no
// longer read.
constexpr std::array kKindNames = {
    std::pair{DicomObjectKind::Still, "still"},
    std::pair{DicomObjectKind::Report, "report"},
    std::pair{DicomObjectKind::Recording, "recording"},
};
constexpr std::array kStateNames = {
    std::pair{OutboxState::Queued, "queued"},
    std::pair{OutboxState::Sent, "sent"},
    std::pair{OutboxState::Failed, "failed"},
    std::pair{OutboxState::Committed, "committed"},
};

// A value without an entry gives empty text, which ValueOf() will not find, so a new enumerator
// needs its entry here or its jobs are refused on reading.
template <typename Value, std::size_t N>
QString NameOf(const std::array<std::pair<Value, const char *>, N> &names, Value value)
{
    for (const auto &[each, name] : names) {
        if (each == value)
            return QLatin1String(name);
    }
    return {};
}

template <typename Value, std::size_t N>
std::optional<Value> ValueOf(const std::array<std::pair<Value, const char *>, N> &names, const QString &text)
{
    for (const auto &[each, name] : names) {
        if (text == QLatin1String(name))
            return each;
    }
    return std::nullopt;
}

// An unset time is stored as empty text, which TimeOf() turns back into an invalid time.
QString TimeText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Text that is no ISO date gives an invalid time and does not refuse the job.
QDateTime TimeOf(const QJsonValue &value)
{
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

} // namespace

QJsonObject OutboxJob::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("kind"), NameOf(kKindNames, kind)},
        {QStringLiteral("sourcePath"), sourcePath},
        {QStringLiteral("sopInstanceUid"), sopInstanceUid},
        {QStringLiteral("seriesInstanceUid"), seriesInstanceUid},
        {QStringLiteral("seriesNumber"), seriesNumber},
        {QStringLiteral("instanceNumber"), instanceNumber},
        {QStringLiteral("study"), study.toJson()},
        {QStringLiteral("queuedAt"), TimeText(queuedAt)},
        {QStringLiteral("state"), NameOf(kStateNames, state)},
        {QStringLiteral("attempts"), attempts},
        {QStringLiteral("nextAttemptAt"), TimeText(nextAttemptAt)},
        {QStringLiteral("lastError"), lastError},
        {QStringLiteral("commitTransactionUid"), commitTransactionUid},
        {QStringLiteral("commitAskedAt"), TimeText(commitAskedAt)},
    };
}

std::optional<OutboxJob> OutboxJob::fromJson(const QJsonObject &json)
{
    OutboxJob job;
    const std::optional<DicomObjectKind> kind =
        ValueOf(kKindNames, json.value(QStringLiteral("kind")).toString());
    const std::optional<OutboxState> state =
        ValueOf(kStateNames, json.value(QStringLiteral("state")).toString());
    // A missing study becomes an empty object, whose empty UID makes ExaminationStudy::fromJson()
    // refuse it.
    std::optional<ExaminationStudy> study =
        ExaminationStudy::fromJson(json.value(QStringLiteral("study")).toObject());
    // Must come before the values are taken out below, since an empty optional may not be
    // dereferenced.
    if (!kind || !state || !study)
        return std::nullopt;
    job.id = json.value(QStringLiteral("id")).toString();
    job.kind = *kind;
    job.sourcePath = json.value(QStringLiteral("sourcePath")).toString();
    job.sopInstanceUid = json.value(QStringLiteral("sopInstanceUid")).toString();
    job.seriesInstanceUid = json.value(QStringLiteral("seriesInstanceUid")).toString();
    job.seriesNumber = json.value(QStringLiteral("seriesNumber")).toInt();
    job.instanceNumber = json.value(QStringLiteral("instanceNumber")).toInt();
    job.study = std::move(*study);
    job.queuedAt = TimeOf(json.value(QStringLiteral("queuedAt")));
    job.state = *state;
    // toInt() gives 0 for a missing or non-numeric value, so such a job counts as not yet tried.
    job.attempts = json.value(QStringLiteral("attempts")).toInt();
    job.nextAttemptAt = TimeOf(json.value(QStringLiteral("nextAttemptAt")));
    job.lastError = json.value(QStringLiteral("lastError")).toString();
    job.commitTransactionUid = json.value(QStringLiteral("commitTransactionUid")).toString();
    job.commitAskedAt = TimeOf(json.value(QStringLiteral("commitAskedAt")));
    // Without an id, a source path and both UIDs the job cannot be told apart or sent under its
    // identity. The study's UID was checked with the study.
    if (job.id.isEmpty() || job.sourcePath.isEmpty() || !IsValidDicomUid(job.sopInstanceUid) ||
        !IsValidDicomUid(job.seriesInstanceUid))
        return std::nullopt;
    return job;
}

// The text returned is a literal, so the pointer stays valid and is not to be freed. A value
// outside the enumerators gives "", not null.
const char *SopClassOfKind(DicomObjectKind kind)
{
    switch (kind) {
    case DicomObjectKind::Still:
        return "1.2.840.10008.5.1.4.1.1.77.1.1";
    case DicomObjectKind::Report:
        return "1.2.840.10008.5.1.4.1.1.104.1";
    case DicomObjectKind::Recording:
        return "1.2.840.10008.5.1.4.1.1.77.1.1.1";
    }
    return "";
}

} // namespace divari
