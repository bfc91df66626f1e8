#pragma once

#include "dicom/ObjectSender.h"
#include "dicom/OutboxJob.h"

#include <QString>

#include <functional>
#include <vector>

namespace divari {

// The PACS's answer to a commitment request: which of its instances it now
// keeps for good, and which it does not have (with its reason).
struct CommitReport {
    QString transactionUid;
    std::vector<QString> committed; // SOP Instance UIDs
    struct Failure {
        QString sopInstanceUid;
        uint16_t reason = 0; // the PACS's failure reason
    };
    std::vector<Failure> failed;
};

// Asks the PACS to commit the instances it stored. Runs on the outbox's
// worker thread and blocks while it asks.
class StorageCommitter {
public:
    virtual ~StorageCommitter() = default;

    // Told of a report that the PACS sends back on the request's own
    // association, before ask() returns.
    using Reported = std::function<void(const CommitReport &report)>;

    // Stored: the PACS took the request (its answer comes later, on this or a
    // new association); otherwise why not, as a send's failure counts.
    virtual SendResult ask(const QString &transactionUid, const std::vector<OutboxJob> &jobs,
                           const Reported &reported) = 0;
};

// The open listening port for commitment reports; closed when it ends.
class CommitListener {
public:
    virtual ~CommitListener() = default;
};

// The SOP class of what a job becomes, as the commitment request names it.
const char *SopClassOfKind(DicomObjectKind kind);

} // namespace divari
