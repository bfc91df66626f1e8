#pragma once

#include "dicom/OutboxJob.h"

#include <QString>

#include <functional>
#include <vector>

namespace divari {

// How one object's send ended.
enum class SendOutcome {
    Stored,               // the PACS answered success (a resend of the same instance included)
    TemporaryFailure,     // refused, timed out, aborted: try again later
    ConfigurationFailure, // unknown or wrong AE title, no such presentation context: stop the queue
    FileFailure,          // the file cannot be read or made into an object: mark failed
};

struct SendResult {
    SendOutcome outcome = SendOutcome::TemporaryFailure;
    QString text; // DCMTK's or the peer's exact answer, never a patient's name
};

// Sends a batch of outbox jobs to the PACS over one association. Runs on the
// outbox's worker thread; blocks until the batch has ended.
class ObjectSender {
public:
    virtual ~ObjectSender() = default;

    // Told of each job as soon as its send has ended, in the batch's order.
    // A job not told of (the association failed before it) counts as the
    // batch's result.
    using JobEnded = std::function<void(std::size_t index, const SendResult &result)>;

    // The whole batch's result: Stored when the association was released
    // normally, otherwise why it ended (then every job not yet told of failed
    // so).
    virtual SendResult sendBatch(const std::vector<OutboxJob> &jobs, const JobEnded &jobEnded) = 0;

    // The peer as a message names it ("ORTHANC at pacs:104"); empty: "the PACS".
    virtual QString peerName() const { return {}; }
};

} // namespace divari
