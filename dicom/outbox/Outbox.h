#pragma once

#include "dicom/DicomOutbox.h"
#include "dicom/outbox/OutboxClock.h"
#include "platform/WorkerThread.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace divari {

class MessageService;

// <user data folder>/DIVARI/outbox
QString DefaultOutboxFolder();

// At most this many objects go over one association.
constexpr std::size_t kOutboxBatchSize = 50;

// At most this many instances in one commitment request.
constexpr std::size_t kCommitBatchSize = 500;
// A commitment request that the PACS has not answered after this long is
// asked again, under a new transaction.
constexpr std::chrono::minutes kCommitAnswerWait{10};

// How long a job waits after its `attempts`-th temporary failure: 10 s,
// doubling, at most 30 minutes.
std::chrono::seconds OutboxRetryWait(int attempts);

// The outbox on its folder of job files ("<id>.json"), with a worker thread of
// its own that sends every due job through the current sender. Each job's
// end is written to its file at once, so a crash loses at most the send in
// flight, which goes again as the same instance. Owned and called on one
// thread; the observer is told there.
class Outbox final : public DicomOutbox {
public:
    // Loads every job file of `folder` (made when missing); a file that is not
    // a job of this program is renamed "<name>.damaged" and told once through
    // `messages`. `clock` null: the system's.
    Outbox(QString folder, MessageService &messages, OutboxClock *clock = nullptr);
    // Lets a batch in flight end, then joins the worker.
    ~Outbox() override;

    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    void setObserver(OutboxObserver *observer) override { observer_ = observer; }
    bool enqueue(OutboxJob job) override;
    std::optional<OutboxState> stateOf(const QString &sourcePath) const override;
    void forget(const QString &sourcePath) override;
    void setSender(std::unique_ptr<ObjectSender> sender) override;
    void setCommitter(std::unique_ptr<StorageCommitter> committer) override;
    // Safe from any thread.
    void commitReported(const CommitReport &report) override;

    const QString &folder() const { return folder_; }
    // The job of a stored file as the owner last heard of it.
    std::optional<OutboxJob> jobOf(const QString &sourcePath) const;

private:
    struct Known {
        OutboxJob job;
        uint64_t revision = 0; // of the shared table's change it shows
    };

    void load();
    void run();
    // Writes the job's file; the caller holds mutex_.
    bool writeJob(const OutboxJob &job, QString *error);
    // A send's end for the job `id` of the batch, on the worker thread.
    void jobEnded(const QString &id, const SendResult &result);
    // Asks the PACS to commit the sent jobs that are due; the caller holds
    // `lock`, which is let go while asking. False when none was due.
    bool askCommitment(std::unique_lock<std::mutex> &lock, QDateTime *earliest);
    void post(const OutboxJob &job, uint64_t revision);
    void postStopped(const QString &message);
    void changed(const OutboxJob &job, uint64_t revision);

    const QString folder_;
    MessageService &messages_;
    std::unique_ptr<OutboxClock> ownClock_;
    OutboxClock &clock_;
    OutboxObserver *observer_ = nullptr;

    // The owner's copy, by source path: what stateOf() answers.
    std::map<QString, Known> known_;
    // Of the owner's thread: the worker's changes are run there through it.
    QObject context_;

    // Shared with the worker, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<QString, OutboxJob> jobs_; // by id
    std::set<QString> inFlight_;
    std::shared_ptr<ObjectSender> sender_;
    std::shared_ptr<StorageCommitter> committer_;
    bool stopped_ = false;  // a configuration failure: no batch until setSender()
    bool stopping_ = false; // the destructor runs
    uint64_t revision_ = 0;

    WorkerThread worker_{"dicom outbox"};
};

} // namespace divari
