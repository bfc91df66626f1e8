#pragma once

#include "dicom/ObjectSender.h"
#include "dicom/OutboxJob.h"
#include "dicom/StorageCommitter.h"

#include <QString>

#include <memory>
#include <optional>

namespace divari {

// Told of the outbox's changes, on the thread that owns the outbox (the GUI
// thread in the program).
class OutboxObserver {
public:
    virtual ~OutboxObserver() = default;
    // A stored file's send changed state; `text` is the last failure, if any.
    virtual void outboxStateChanged(const QString &sourcePath, OutboxState state, const QString &text) = 0;
    // The queue stopped on a configuration failure (unknown or wrong AE title):
    // the message for the notice line. Nothing is sent until setSender().
    virtual void outboxStopped(const QString &message) = 0;
};

// The queue of objects for the PACS: one job file per object, sent by a
// worker thread, kept across restarts. Owned and called on one thread.
class DicomOutbox {
public:
    virtual ~DicomOutbox() = default;

    virtual void setObserver(OutboxObserver *observer) = 0;

    // Writes the job's file and wakes the worker; false (and a message) when
    // the file cannot be written. A file whose send is queued already keeps
    // its job; one that was sent or failed is queued again with its UIDs.
    virtual bool enqueue(OutboxJob job) = 0;

    // The state of a stored file's send; none when it was never queued.
    virtual std::optional<OutboxState> stateOf(const QString &sourcePath) const = 0;

    // Drops the file's job (the file was deleted).
    virtual void forget(const QString &sourcePath) = 0;

    // The sender to use from the next batch on (the settings changed); also
    // lifts a stop. Null: nothing is sent until a sender is set.
    virtual void setSender(std::unique_ptr<ObjectSender> sender) = 0;

    // Who asks the PACS to commit what it stored, after each batch; null:
    // nothing is asked and sent files stay "sent".
    virtual void setCommitter(std::unique_ptr<StorageCommitter> committer) = 0;
    // The PACS's answer to a commitment request, as the listening port took
    // it: the committed files are marked so, the failed ones sent again.
    virtual void commitReported(const CommitReport &report) = 0;
};

} // namespace divari
