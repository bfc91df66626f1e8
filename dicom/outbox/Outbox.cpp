/*
 * Keeps a queue of files for the PACS, one JSON file per job, and sends them from a worker thread.
 * Two views of the jobs exist: jobs_, shared with the worker under mutex_, and known_, used
 * without the lock by the caller's side. The worker sends due batches first and asks for storage
 * commitment when none is due. Each change is written to disk, numbered with a revision and posted
 * back, where changed() updates known_ and tells the observer. A refusal of the configuration
 * halts the worker until a new sender is set.
 */
#include "dicom/outbox/Outbox.h"

#include "dicom/DicomUid.h"
#include "dicom/outbox/AtomicFile.h"
#include "platform/MessageService.h"
#include "platform/QueuedCall.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace divari {
namespace {

constexpr char kJobSuffix[] = ".json";
constexpr char kDamagedSuffix[] = ".damaged";
// A job file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxJobFileBytes = 1 << 20;
// The wait starts here and doubles with each failed attempt up to the longest one; see
// OutboxRetryWait().
constexpr std::chrono::seconds kFirstRetryWait{10};
constexpr std::chrono::seconds kLongestRetryWait{30 * 60};

QString JobFileName(const QString &id)
{
    return id + QLatin1String(kJobSuffix);
}

// The job a file holds, when it is one of ours under its own name.
std::optional<OutboxJob> ReadJobFile(const QString &path, const QString &id)
{
    QFile file(path);
    // The size is checked before readAll(), so a huge file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJobFileBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    std::optional<OutboxJob> job = OutboxJob::fromJson(document.object());
    // Later writes and forget() derive the file name from the id. A copy under another name would
    // otherwise act on the original's file.
    if (!job || job->id != id)
        return std::nullopt;
    return job;
}

// Renames a file that is not a job out of the outbox's way, keeping it.
void SetAside(const QDir &dir, const QString &name)
{
    const QString target = name + QLatin1String(kDamagedSuffix);
    // QFile::rename does not overwrite, so a taken name leads to the next number:
    // "x.json.damaged", then "x.json.damaged.1", up to ".99". If the rename fails although the
    // candidate is free, the cause is another one and more numbers would not help. None of these
    // names ends in ".json", so the next load() passes over them.
    for (int n = 0; n < 100; ++n) {
        const QString candidate = n == 0 ? target : target + u'.' + QString::number(n);
        if (QFile::rename(dir.filePath(name), dir.filePath(candidate)))
            return;
        if (!QFile::exists(dir.filePath(candidate)))
            break;
    }
    qWarning().noquote() << "divari: outbox: cannot set aside" << dir.filePath(name);
}

const char *OutcomeName(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::Stored:
        return "stored";
    case SendOutcome::TemporaryFailure:
        return "temporary failure";
    case SendOutcome::ConfigurationFailure:
        return "configuration failure";
    case SendOutcome::FileFailure:
        return "file failure";
    }
    return "?";
}

} // namespace

QString DefaultOutboxFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/DIVARI/outbox");
}

std::chrono::seconds OutboxRetryWait(int attempts)
{
    // Attempt 1 waits 10 s, attempt 2 waits 20 s and attempt 8 waits 1280 s; attempt 9 would reach
    // 2560 s and is cut to 1800 s. The loop ends once the limit is reached, so a large count of
    // attempts cannot overflow the wait.
    std::chrono::seconds wait = kFirstRetryWait;
    for (int n = 1; n < attempts && wait < kLongestRetryWait; ++n)
        wait *= 2;
    return std::min(wait, kLongestRetryWait);
}

// A clock passed in is not owned and must outlive the outbox. Without one, clock_ uses ownClock_,
// which therefore has to be initialised first.
Outbox::Outbox(QString folder, MessageService &messages, OutboxClock *clock)
    : folder_(std::move(folder)), messages_(messages),
      ownClock_(clock ? nullptr : std::make_unique<SystemOutboxClock>()), clock_(clock ? *clock : *ownClock_)
{
    // Runs before the worker starts, which is why load() fills jobs_ without taking the lock.
    load();
    worker_.start([this] { run(); });
}

// The flag is set under the lock so that the worker cannot miss it between its check and its wait.
// A batch or commitment request in progress is not cut short: join() waits until it returns.
Outbox::~Outbox()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void Outbox::load()
{
    QDir dir(folder_);
    // The jobs name their patients: the folder is the user's alone.
    if (!dir.mkpath(QStringLiteral(".")) ||
        !QFile::setPermissions(folder_,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        messages_.showMessage(
            QStringLiteral("The DICOM outbox folder %1 cannot be made: nothing can be queued for the PACS.")
                .arg(QDir::toNativeSeparators(folder_)),
            MessageIcon::Warning);
        return;
    }
    int setAside = 0;
    // Hidden files are listed because the temporary names begin with a dot. Sorting by name makes
    // the choice between two files for one source path the same at each start.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // This test has to come before the one for the suffix, which would skip the temporary file
        // and leave it in the folder.
        if (IsTemporaryFileName(name)) {
            // A write that a crash cut short; the job file itself is whole.
            dir.remove(name);
            continue;
        }
        if (!name.endsWith(QLatin1String(kJobSuffix)))
            continue;
        const QString id = name.chopped(int(std::char_traits<char>::length(kJobSuffix)));
        std::optional<OutboxJob> job = ReadJobFile(dir.filePath(name), id);
        // One source path has one job. When two files name the same path, the first by name is
        // kept and the other is set aside.
        if (!job || known_.contains(job->sourcePath)) {
            qWarning().noquote() << "divari: outbox: not a job file, set aside:" << dir.filePath(name);
            SetAside(dir, name);
            ++setAside;
            continue;
        }
        // Copied here before the next line moves the job away. Revision 0 is lower than that of
        // any later change, so changed() accepts the first one.
        known_[job->sourcePath] = Known{*job, 0};
        jobs_.emplace(job->id, std::move(*job));
    }
    if (setAside > 0) {
        messages_.showMessage(
            QStringLiteral("%1 damaged or unknown file(s) in the DICOM outbox folder %2 were set aside "
                           "as \"*.damaged\"; their objects are not sent.")
                .arg(setAside)
                .arg(QDir::toNativeSeparators(folder_)),
            MessageIcon::Warning);
    }
    qInfo().noquote() << "divari: outbox:" << jobs_.size() << "jobs in" << folder_;
}

// Called with mutex_ held. Two threads thus never write the same temporary file at once, and a
// file that forget() removed is not written again by a send that is just ending.
bool Outbox::writeJob(const OutboxJob &job, QString *error)
{
    const QByteArray bytes = QJsonDocument(job.toJson()).toJson(QJsonDocument::Indented);
    const AtomicWriteResult written = WriteFileAtomically(folder_, JobFileName(job.id), bytes);
    if (!written.ok && error)
        *error = written.error;
    return written.ok;
}

// Returns true when the file is queued, also when it already was, in which case nothing changes. A
// file sent or failed before keeps its id, instance UID and first queuing time, so its job file is
// overwritten rather than doubled.
bool Outbox::enqueue(OutboxJob job)
{
    OutboxJob queued;
    const auto existing = known_.find(job.sourcePath);
    if (existing != known_.end()) {
        if (existing->second.job.state == OutboxState::Queued)
            return true;
        // Sent or failed before: the same instance again.
        queued = existing->second.job;
    } else {
        queued = std::move(job);
        queued.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    // A job queued again starts afresh: it is due at once, its retry wait is back at the shortest,
    // and a late report for its old transaction no longer matches it.
    queued.state = OutboxState::Queued;
    queued.attempts = 0;
    queued.nextAttemptAt = QDateTime();
    queued.lastError.clear();
    queued.commitTransactionUid.clear();
    queued.commitAskedAt = QDateTime();
    if (!queued.queuedAt.isValid())
        queued.queuedAt = clock_.now();

    QString error;
    uint64_t revision = 0;
    // The job is read back from its own JSON as the test of validity: one that fromJson() refuses
    // would be set aside at the next start.
    if (!OutboxJob::fromJson(queued.toJson())) {
        error = QStringLiteral("%1: no patient study or no valid UIDs")
                    .arg(QDir::toNativeSeparators(queued.sourcePath));
    } else {
        std::lock_guard lock(mutex_);
        // The disk comes first. A job enters jobs_ only once its file is written, and on failure
        // revision stays 0, which marks the error below.
        if (writeJob(queued, &error)) {
            jobs_[queued.id] = queued;
            revision = ++revision_;
        }
    }
    if (revision == 0) {
        qWarning().noquote() << "divari: outbox: cannot queue" << queued.sourcePath << error;
        messages_.showMessage(QStringLiteral("The file could not be queued for the PACS:\n%1").arg(error),
                              MessageIcon::Warning);
        return false;
    }
    wake_.notify_all();
    qInfo().noquote() << "divari: outbox: queued" << queued.sourcePath << "as" << queued.sopInstanceUid
                      << "job" << queued.id;
    // Recorded directly, without post(). The new revision makes changed() drop older changes of
    // this job that are still waiting in the event queue.
    known_[queued.sourcePath] = Known{queued, revision};
    if (observer_)
        observer_->outboxStateChanged(queued.sourcePath, queued.state, queued.lastError);
    return true;
}

// Answers from known_, so the state agrees with what the observer was last told and may trail the
// worker's by a posted change.
std::optional<OutboxState> Outbox::stateOf(const QString &sourcePath) const
{
    const auto it = known_.find(sourcePath);
    if (it == known_.end())
        return std::nullopt;
    return it->second.job.state;
}

std::optional<OutboxJob> Outbox::jobOf(const QString &sourcePath) const
{
    const auto it = known_.find(sourcePath);
    if (it == known_.end())
        return std::nullopt;
    return it->second.job;
}

void Outbox::forget(const QString &sourcePath)
{
    const auto it = known_.find(sourcePath);
    if (it == known_.end())
        return;
    // Copied because erasing the entry destroys the job that holds it.
    const QString id = it->second.job.id;
    known_.erase(it);
    // The lock covers the removal of the file as well; otherwise jobEnded() could write it again
    // between the two steps and the job would return at the next start.
    std::lock_guard lock(mutex_);
    // A send in flight still ends, but its end is no longer written.
    jobs_.erase(id);
    QFile::remove(QDir(folder_).filePath(JobFileName(id)));
    qInfo().noquote() << "divari: outbox: forgot" << sourcePath << "job" << id;
}

void Outbox::setSender(std::unique_ptr<ObjectSender> sender)
{
    {
        std::lock_guard lock(mutex_);
        sender_ = std::move(sender);
        // A new sender ends the halt that a configuration failure caused. A null sender leaves the
        // worker waiting, with the jobs still queued.
        stopped_ = false;
    }
    wake_.notify_all();
}

void Outbox::setCommitter(std::unique_ptr<StorageCommitter> committer)
{
    {
        std::lock_guard lock(mutex_);
        committer_ = std::move(committer);
    }
    wake_.notify_all();
}

// Can run on the worker, as the callback of askCommitment(), so it touches only jobs_ and posts
// the results. It takes the lock itself: the caller must not hold it.
void Outbox::commitReported(const CommitReport &report)
{
    std::vector<std::pair<OutboxJob, uint64_t>> changes;
    {
        std::lock_guard lock(mutex_);
        // Only jobs that this transaction asked for: a report of an older
        // request, or one naming anything else, changes nothing.
        std::map<QString, OutboxJob *> asked;
        for (auto &[id, job] : jobs_) {
            // A job not yet asked about has an empty transaction UID, so a report with an empty
            // one would match it without the last test.
            if (job.state == OutboxState::Sent && job.commitTransactionUid == report.transactionUid &&
                !report.transactionUid.isEmpty())
                asked[job.sopInstanceUid] = &job;
        }
        const auto change = [&](const QString &uid, OutboxState state, const QString &text) {
            const auto it = asked.find(uid);
            if (it == asked.end())
                return;
            OutboxJob &job = *it->second;
            // Each instance is settled once per report. A UID repeated in it, or listed as both
            // committed and failed, counts as first seen, and the committed ones are handled
            // first.
            asked.erase(it);
            job.state = state;
            job.commitTransactionUid.clear();
            job.commitAskedAt = QDateTime();
            job.lastError = text;
            // Due at once, with the retry wait reset: the refusal to commit is not counted as a
            // failed send.
            if (state == OutboxState::Queued) {
                job.attempts = 0;
                job.nextAttemptAt = QDateTime();
            }
            QString error;
            if (!writeJob(job, &error))
                qWarning().noquote() << "divari: outbox: cannot record the commitment of" << job.sourcePath
                                     << error;
            changes.emplace_back(job, ++revision_);
        };
        for (const QString &uid : report.committed)
            change(uid, OutboxState::Committed, QString());
        // The reason is shown as four hexadecimal digits: 274 gives 0x0112.
        for (const CommitReport::Failure &failure : report.failed)
            change(failure.sopInstanceUid, OutboxState::Queued,
                   QStringLiteral("the PACS did not commit it (failure reason 0x%1): sent again")
                       .arg(failure.reason, 4, 16, QLatin1Char('0')));
    }
    qInfo().noquote() << "divari: outbox: commitment" << report.transactionUid << report.committed.size()
                      << "committed," << report.failed.size() << "failed," << changes.size() << "of ours";
    wake_.notify_all();
    for (const auto &[job, revision] : changes)
        post(job, revision);
}

// Called with the lock held and returns with it held, but releases it while asking. True means
// that a request was made and the jobs may have changed, so run() must look at them again. False
// means nothing was due; `earliest` is then moved forward if an unanswered request falls due
// before the next retry.
bool Outbox::askCommitment(std::unique_lock<std::mutex> &lock, QDateTime *earliest)
{
    if (!committer_)
        return false;
    const QDateTime now = clock_.now();
    std::vector<OutboxJob *> due;
    for (auto &[id, job] : jobs_) {
        if (job.state != OutboxState::Sent)
            continue;
        const QDateTime again = job.commitAskedAt.addSecs(
            std::chrono::duration_cast<std::chrono::seconds>(kCommitAnswerWait).count());
        // Due when never asked about, or when the answer has been outstanding for
        // kCommitAnswerWait.
        if (job.commitTransactionUid.isEmpty() || !job.commitAskedAt.isValid() || again <= now)
            due.push_back(&job);
        else if (!earliest->isValid() || again < *earliest)
            *earliest = again;
    }
    if (due.empty())
        return false;
    std::sort(due.begin(), due.end(), [](const OutboxJob *a, const OutboxJob *b) {
        return std::tie(a->queuedAt, a->id) < std::tie(b->queuedAt, b->id);
    });
    // The rest stay due and are taken in a later round, oldest first.
    if (due.size() > kCommitBatchSize)
        due.resize(kCommitBatchSize);
    // Written before asking: the PACS may answer on a new association
    // before the request's own has ended, and after a restart the request
    // is asked again when its answer is overdue.
    const QString transaction = NewDicomUid();
    std::vector<OutboxJob> batch;
    std::vector<std::pair<OutboxJob, uint64_t>> changes;
    for (OutboxJob *job : due) {
        job->commitTransactionUid = transaction;
        job->commitAskedAt = now;
        QString error;
        if (!writeJob(*job, &error))
            qWarning().noquote() << "divari: outbox: cannot record the commitment request of"
                                 << job->sourcePath << error;
        // Copies, because the pointers in `due` may dangle once the lock is released and forget()
        // can erase a job.
        batch.push_back(*job);
        changes.emplace_back(*job, ++revision_);
    }
    // The shared pointer keeps the committer alive if setCommitter() replaces it during the
    // request.
    const std::shared_ptr<StorageCommitter> committer = committer_;
    lock.unlock();
    for (const auto &[job, revision] : changes)
        post(job, revision);
    // A failed request is only logged. The jobs keep their transaction and time of asking, so they
    // are asked about again once the answer wait has passed.
    const SendResult asked =
        committer->ask(transaction, batch, [this](const CommitReport &report) { commitReported(report); });
    qInfo().noquote() << "divari: outbox: commitment of" << batch.size() << "asked as" << transaction << ":"
                      << (asked.outcome == SendOutcome::Stored ? QStringLiteral("taken") : asked.text);
    lock.lock();
    return true;
}

void Outbox::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Without a usable sender there is no time to wake for, only a notification. Commitment is
        // not asked for in this state either.
        if (!sender_ || stopped_) {
            clock_.waitUntil(lock, wake_, QDateTime());
            continue;
        }
        const QDateTime now = clock_.now();
        std::vector<const OutboxJob *> due;
        QDateTime earliest;
        for (const auto &[id, job] : jobs_) {
            if (job.state != OutboxState::Queued)
                continue;
            // No next time means due now, as for a job just queued. The soonest of the other times
            // becomes the worker's wake-up time.
            if (!job.nextAttemptAt.isValid() || job.nextAttemptAt <= now)
                due.push_back(&job);
            else if (!earliest.isValid() || job.nextAttemptAt < earliest)
                earliest = job.nextAttemptAt;
        }
        if (due.empty()) {
            // Nothing to send: what was sent is asked to be committed.
            if (!askCommitment(lock, &earliest))
                clock_.waitUntil(lock, wake_, earliest);
            continue;
        }
        std::sort(due.begin(), due.end(), [](const OutboxJob *a, const OutboxJob *b) {
            return std::tie(a->queuedAt, a->id) < std::tie(b->queuedAt, b->id);
        });
        if (due.size() > kOutboxBatchSize)
            due.resize(kOutboxBatchSize);
        std::vector<OutboxJob> batch;
        batch.reserve(due.size());
        for (const OutboxJob *job : due)
            batch.push_back(*job);
        // Held for the whole batch, so setSender() can replace the sender meanwhile; the copy also
        // shows afterwards whether it did.
        const std::shared_ptr<ObjectSender> sender = sender_;
        // Sending may take long, and enqueue() or forget() must not wait for it. jobEnded() also
        // takes this lock itself.
        lock.unlock();

        std::vector<bool> told(batch.size(), false);
        std::optional<SendResult> configurationFailure;
        // Called by the sender as each object ends, so a finished job is on disk before the rest
        // of the batch is through. An index out of range or a second report for the same job is
        // ignored.
        const auto ended = [&](std::size_t index, const SendResult &result) {
            if (index >= batch.size() || told[index])
                return;
            told[index] = true;
            if (result.outcome == SendOutcome::ConfigurationFailure && !configurationFailure)
                configurationFailure = result;
            jobEnded(batch[index].id, result);
        };
        // The result of the whole batch stands for the jobs not told of. If a sender reports two
        // of three objects and returns a temporary failure, only the third gets that failure.
        SendResult untold = sender->sendBatch(batch, ended);
        // A batch that ended well must have told of every job: one it did not
        // tell of was not confirmed, so it goes again.
        if (untold.outcome == SendOutcome::Stored)
            untold = SendResult{SendOutcome::TemporaryFailure,
                                QStringLiteral("the sender did not report this object")};
        for (std::size_t index = 0; index < batch.size(); ++index)
            ended(index, untold);

        lock.lock();
        // A sender set during the batch has settings that may well be right.
        if (configurationFailure && sender_ == sender) {
            // Holds until setSender(). The refused jobs remain queued and due, so the next sender
            // takes them up without a retry wait.
            stopped_ = true;
            QString peer = sender->peerName();
            if (peer.isEmpty())
                peer = QStringLiteral("The PACS");
            postStopped(QStringLiteral("DICOM sending stopped: %1 refused this workstation (%2). "
                                       "Check the DICOM Setting.")
                            .arg(peer, configurationFailure->text));
        }
    }
}

// Records the end of one send in the job's file and in jobs_, then posts it. Runs on the worker
// without the lock, which it takes itself.
void Outbox::jobEnded(const QString &id, const SendResult &result)
{
    OutboxJob job;
    uint64_t revision = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = jobs_.find(id);
        // Forgotten while it was sent.
        if (it == jobs_.end() || it->second.state != OutboxState::Queued)
            return;
        job = it->second;
        switch (result.outcome) {
        // With its transaction UID empty, the job is due for askCommitment() as soon as a
        // committer is set and no send is due.
        case SendOutcome::Stored:
            job.state = OutboxState::Sent;
            job.lastError.clear();
            break;
        case SendOutcome::TemporaryFailure:
            // Counted before the wait is computed, so the first failure gives attempt 1 and a wait
            // of 10 s.
            ++job.attempts;
            job.nextAttemptAt = clock_.now().addSecs(OutboxRetryWait(job.attempts).count());
            job.lastError = result.text;
            break;
        case SendOutcome::ConfigurationFailure:
            // Not the object's fault: it waits for the settings.
            job.lastError = result.text;
            break;
        // A failed job is not retried by the worker; enqueue() for the same source path queues it
        // again.
        case SendOutcome::FileFailure:
            job.state = OutboxState::Failed;
            job.lastError = result.text;
            break;
        }
        // If the write fails, the new state still holds in memory and the job is not sent twice in
        // this run. The file keeps the old state, so a stored object is sent again after a
        // restart.
        QString error;
        if (!writeJob(job, &error))
            qWarning().noquote() << "divari: outbox: cannot record the send of" << job.sourcePath << error;
        it->second = job;
        revision = ++revision_;
    }
    qInfo().noquote() << "divari: outbox:" << job.sourcePath << job.sopInstanceUid
                      << OutcomeName(result.outcome) << result.text;
    post(job, revision);
}

// The job is copied into the call, since its entry in jobs_ may change or vanish before the call
// runs.
void Outbox::post(const OutboxJob &job, uint64_t revision)
{
    PostQueued(&context_, [this, job, revision] { changed(job, revision); });
}

void Outbox::postStopped(const QString &message)
{
    qWarning().noquote() << "divari: outbox:" << message;
    // observer_ is read only inside the queued call, not on the worker, because setting it is not
    // guarded by mutex_.
    PostQueued(&context_, [this, message] {
        if (observer_)
            observer_->outboxStopped(message);
    });
}

void Outbox::changed(const OutboxJob &job, uint64_t revision)
{
    // Compares with what is known now. If the file was queued again as revision 8 while change 7
    // was waiting, 7 is dropped; a job forgotten and queued anew has another id.
    const auto it = known_.find(job.sourcePath);
    // Forgotten, queued anew, or a later change already told.
    if (it == known_.end() || it->second.job.id != job.id || it->second.revision >= revision)
        return;
    it->second = Known{job, revision};
    if (observer_)
        observer_->outboxStateChanged(job.sourcePath, job.state, job.lastError);
}

} // namespace divari
