/*
 * Stands in for the DICOM network and the outbox without sockets, files or threads, so a test
 * decides when each result arrives. A network call stores its settings, raises a counter and parks
 * its callback in a slot; a later answer from the test empties that slot and runs the callback
 * synchronously on the test's own thread. The outbox half keeps jobs and states in plain
 * containers that the test can read, and only tell() notifies the observer.
 */
#pragma once

#include "dicom/DicomNetwork.h"
#include "dicom/DicomOutbox.h"

#include <QDate>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace divari {

// The hospital's peers as a test scripts them: each call waits until the test
// answers it, as a real one would on its worker thread.
class FakeDicomNetwork final : public DicomNetwork {
public:
    void queryWorklist(const DicomSettings &settings, const QDate &day, QObject *context,
                       std::function<void(WorklistAnswer)> done) override
    {
        lastSettings = settings;
        lastDay = day;
        ++worklistQueries;
        // One slot, not a queue: a second query before the answer drops the first callback
        // uncalled.
        worklist_ = {QPointer<QObject>(context), std::move(done)};
    }
    void testWorklist(const DicomSettings &settings, QObject *context,
                      std::function<void(PeerAnswer)> done) override
    {
        lastSettings = settings;
        ++worklistTests;
        test_ = {QPointer<QObject>(context), std::move(done)};
    }
    void testPacs(const DicomSettings &settings, QObject *context,
                  std::function<void(PeerAnswer)> done) override
    {
        lastSettings = settings;
        ++pacsTests;
        // Shares its slot with testWorklist(), so the later of the two calls is the one
        // answerTest() reaches; the counters show which kind was asked.
        test_ = {QPointer<QObject>(context), std::move(done)};
    }
    std::unique_ptr<ObjectSender> makeSender(const DicomSettings &settings) override
    {
        lastSettings = settings;
        ++sendersMade;
        return std::make_unique<NoSender>();
    }

    // Answers the waiting call; false when none waits or its context is gone.
    bool answerWorklist(WorklistAnswer answer) { return Answer(worklist_, std::move(answer)); }
    bool answerTest(PeerAnswer answer) { return Answer(test_, std::move(answer)); }

    // Overwritten by both tests, the worklist query and makeSender(), but not by the two
    // commitment calls.
    std::optional<DicomSettings> lastSettings;
    QDate lastDay;
    int worklistQueries = 0;
    int worklistTests = 0;
    int pacsTests = 0;
    int sendersMade = 0;

    std::unique_ptr<StorageCommitter> makeCommitter(const DicomSettings &) override
    {
        return std::make_unique<NoCommitter>();
    }
    std::unique_ptr<CommitListener> listenForCommitments(const DicomSettings &settings, QObject *context,
                                                         std::function<void(CommitReport)> reported,
                                                         QString *error) override
    {
        // Counted before the error check, so a refused attempt counts too: one refusal and one
        // success give 2.
        ++listenersMade;
        // A refusal leaves the port and callback of an earlier successful call in place. `error`
        // is written without a null check, so a test that sets listenError needs a caller that
        // passes a string.
        if (!listenError.isEmpty()) {
            *error = listenError;
            return nullptr;
        }
        listeningPort = settings.localPort;
        // The callback is taken by the first report(), so a further one returns false until this
        // method is called again.
        report_ = {QPointer<QObject>(context), std::move(reported)};
        return std::make_unique<CommitListener>();
    }
    // A report as the listening port would hand it over.
    bool report(CommitReport report) { return Answer(report_, std::move(report)); }

    int listenersMade = 0;
    uint16_t listeningPort = 0;
    QString listenError; // set: the port cannot be opened

private:
    class NoCommitter final : public StorageCommitter {
    public:
        SendResult ask(const QString &, const std::vector<OutboxJob> &, const Reported &) override
        {
            return {};
        }
    };
    class NoSender final : public ObjectSender {
    public:
        // Returns a default result and never calls the JobEnded callback, so job progress has to
        // come from FakeDicomOutbox::tell().
        SendResult sendBatch(const std::vector<OutboxJob> &, const JobEnded &) override { return {}; }
    };
    template <typename Answer> struct Waiting {
        QPointer<QObject> context;
        std::function<void(Answer)> done;
    };
    template <typename A> static bool Answer(Waiting<A> &waiting, A answer)
    {
        // The slot is emptied before the callback runs, so a callback that starts a new call fills
        // it afresh and that call stays waiting. The slot is also used up when the context is
        // gone.
        Waiting<A> taken = std::exchange(waiting, {});
        // QPointer turns null when its object is destroyed, which keeps the callback from running
        // for a window that no longer exists.
        if (!taken.done || !taken.context)
            return false;
        taken.done(std::move(answer));
        return true;
    }
    Waiting<WorklistAnswer> worklist_;
    Waiting<PeerAnswer> test_;
    Waiting<CommitReport> report_;
};

// The outbox as the window sees it, without files or a worker: it keeps what
// was queued and forgotten, and the test tells the observer of changes.
class FakeDicomOutbox final : public DicomOutbox {
public:
    void setObserver(OutboxObserver *o) override { observer = o; }
    bool enqueue(OutboxJob job) override
    {
        // The path is read before the job is moved away on the next line. Queueing one path twice
        // leaves two entries in jobs but a single state.
        states[job.sourcePath] = OutboxState::Queued;
        jobs.push_back(std::move(job));
        return true;
    }
    std::optional<OutboxState> stateOf(const QString &sourcePath) const override
    {
        const auto found = states.find(sourcePath);
        return found == states.end() ? std::nullopt : std::optional<OutboxState>(found->second);
    }
    void forget(const QString &sourcePath) override
    {
        // Only the state goes; the entry in jobs stays, and the path is recorded even if it was
        // never queued.
        states.erase(sourcePath);
        forgotten.push_back(sourcePath);
    }
    void setSender(std::unique_ptr<ObjectSender> s) override
    {
        sender = std::move(s);
        ++sendersSet;
    }
    void setCommitter(std::unique_ptr<StorageCommitter> c) override
    {
        committer = std::move(c);
        ++committersSet;
    }
    void commitReported(const CommitReport &report) override { reports.push_back(report); }

    // A send changed state, as the worker would tell it.
    void tell(const QString &path, OutboxState state, const QString &text = {})
    {
        // Stored before the observer is called, so an observer that asks stateOf() from its
        // callback sees the new state. An unknown or forgotten path gets an entry again.
        states[path] = state;
        if (observer)
            observer->outboxStateChanged(path, state, text);
    }

    // Not owned: it must outlive its use here or be reset through setObserver().
    OutboxObserver *observer = nullptr;
    std::vector<OutboxJob> jobs;
    std::map<QString, OutboxState> states;
    std::vector<QString> forgotten;
    std::unique_ptr<ObjectSender> sender;
    int sendersSet = 0;
    std::unique_ptr<StorageCommitter> committer;
    int committersSet = 0;
    std::vector<CommitReport> reports;
};

} // namespace divari
