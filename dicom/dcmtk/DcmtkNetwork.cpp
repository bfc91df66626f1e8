/*
 * Runs worklist queries and connection tests off the GUI thread, and makes the senders, committers
 * and listeners that work on threads of their callers or their own. A query or test is wrapped in
 * a task by post(), taken by run() on the one worker thread, and its answer goes back through
 * Deliver. mutex_ guards tasks_ and closing_, the only state both sides share; settings travel
 * inside each task as a copy.
 */
#include "dicom/dcmtk/DcmtkNetwork.h"

#include "dicom/dcmtk/DcmtkAssociation.h"
#include "dicom/dcmtk/DcmtkCommitListener.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DcmtkStorageCommitter.h"
#include "dicom/dcmtk/DcmtkWorklist.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "dicom/dcmtk/StoreAssociation.h"
#include "platform/QueuedCall.h"

#include <dcmtk/config/osconfig.h>

#include <QCoreApplication>
#include <QPointer>

namespace divari {

namespace {

// Hands `answer` to `done` on the GUI thread unless `context` is gone. The
// guard is made on the caller's thread and read on the GUI thread only; the
// call itself goes to the application object, which outlives every window.
template <typename Answer>
void Deliver(const QPointer<QObject> &context, std::function<void(Answer)> done, Answer answer)
{
    // The answer is moved into the queued call, so the worker keeps no reference to it and can go
    // on to the next task before the GUI has read it.
    PostQueued(QCoreApplication::instance(), [context, done = std::move(done), answer = std::move(answer)] {
        if (context)
            done(answer);
    });
}

} // namespace

PeerAnswer TestPacsAssociation(const DicomSettings &settings)
{
    if (!settings.pacs.configured())
        return {false, QStringLiteral("no PACS is set")};
    StoreAssociation association;
    const SendResult opened =
        association.open(settings, {{kVlEndoscopicImageSopClass, kJpegBaselineTransferSyntax}});
    if (opened.outcome != SendOutcome::Stored)
        return {false, opened.text};
    // Asked while the association is still open. An accepted association may still have turned
    // down the one proposed context, and 0 stands for that, since valid context IDs start at 1.
    const bool canStore =
        association.acceptedContext(kVlEndoscopicImageSopClass, kJpegBaselineTransferSyntax) != 0;
    // Released before either result is judged, so the PACS sees an orderly end even when it cannot
    // take the still.
    const OFCondition released = association.release();
    if (!canStore)
        return {false, QStringLiteral(
                           "the PACS accepted the association but not VL Endoscopic Image in JPEG Baseline")};
    if (released.bad())
        return {false, ConditionText(released)};
    return {true, QStringLiteral("association accepted for VL Endoscopic Image in JPEG Baseline, released")};
}

PeerAnswer TestWorklistQuery(const DicomSettings &settings)
{
    const WorklistAnswer answer = FindWorklist(settings, QDate::currentDate());
    return {answer.ok, answer.text};
}

DcmtkNetwork::DcmtkNetwork(QString temporaryFolder) : temporaryFolder_(std::move(temporaryFolder))
{
    // No send runs yet: what lies there was left by a program that ended in one.
    RemoveLeftRecordingCopies(temporaryFolder_);
}

DcmtkNetwork::~DcmtkNetwork()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so run() cannot miss it between testing its condition and falling
        // asleep. Clearing the queue destroys the waiting tasks with their callbacks uncalled: a
        // caller may never get an answer.
        closing_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void DcmtkNetwork::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Started by the first task: a station without DICOM runs no thread for it.
    if (!thread_.started())
        thread_.start([this] { run(); });
    wake_.notify_one();
}

void DcmtkNetwork::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            // Tested before the queue is touched, so closing wins over work that is still waiting.
            if (closing_)
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without the lock, so post() does not block the GUI thread while a slow peer keeps
        // this one busy.
        task();
    }
}

void DcmtkNetwork::queryWorklist(const DicomSettings &settings, const QDate &day, QObject *context,
                                 std::function<void(WorklistAnswer)> done)
{
    // The QPointer is made here, on the caller's thread, while the context surely exists. The
    // lambda is mutable because it moves its own copy of done away, which is fine for a task that
    // runs once.
    post([settings, day, guard = QPointer<QObject>(context), done = std::move(done)]() mutable {
        Deliver(guard, std::move(done), FindWorklist(settings, day));
    });
}

void DcmtkNetwork::testWorklist(const DicomSettings &settings, QObject *context,
                                std::function<void(PeerAnswer)> done)
{
    post([settings, guard = QPointer<QObject>(context), done = std::move(done)]() mutable {
        Deliver(guard, std::move(done), TestWorklistQuery(settings));
    });
}

void DcmtkNetwork::testPacs(const DicomSettings &settings, QObject *context,
                            std::function<void(PeerAnswer)> done)
{
    post([settings, guard = QPointer<QObject>(context), done = std::move(done)]() mutable {
        Deliver(guard, std::move(done), TestPacsAssociation(settings));
    });
}

std::unique_ptr<ObjectSender> DcmtkNetwork::makeSender(const DicomSettings &settings)
{
    DicomObjectOptions objects;
    // The same folder that the constructor cleared of left copies, so those of a send cut short
    // are found at the next start.
    objects.temporaryFolder = temporaryFolder_;
    return std::make_unique<DcmtkObjectSender>(settings, nullptr, std::move(objects));
}

std::unique_ptr<StorageCommitter> DcmtkNetwork::makeCommitter(const DicomSettings &settings)
{
    return std::make_unique<DcmtkStorageCommitter>(settings);
}

std::unique_ptr<CommitListener> DcmtkNetwork::listenForCommitments(const DicomSettings &settings,
                                                                   QObject *context,
                                                                   std::function<void(CommitReport)> reported,
                                                                   QString *error)
{
    // This callback runs on a serving thread and may run many times, so it copies `reported` for
    // each report; moving it would leave nothing for the second one.
    auto listener = std::make_unique<DcmtkCommitListener>(
        settings, [guard = QPointer<QObject>(context), reported = std::move(reported)](
                      const CommitReport &report) { Deliver(guard, reported, report); });
    if (!listener->open(error))
        return nullptr;
    return listener;
}

} // namespace divari
