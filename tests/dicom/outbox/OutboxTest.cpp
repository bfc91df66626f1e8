// The outbox on a folder of its own, with a scripted sender and a clock that
// only the test moves.
#include "dicom/outbox/Outbox.h"
#include "ScriptedSender.h"
#include "TestOutboxClock.h"
#include "dicom/DicomExamination.h"
#include "dicom/outbox/AtomicFile.h"
#include "dicom/outbox/OnDemandOutbox.h"
#include "platform/MessageService.h"
#include "tests/support/PollUntil.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <map>

namespace divari {
namespace {

using namespace std::chrono_literals;
using test::ScriptedSender;
using test::SenderScript;

// All expected times are offsets from this fixed UTC moment. The test clock starts here and stands
// still until a test advances it, so a wake time such as kStart.addSecs(30) can be compared
// exactly.
const QDateTime kStart(QDate(2027, 1, 4), QTime(9, 0), Qt::UTC);

// Keeps the callbacks in the order they came, so a test can index them. The vectors have no lock:
// the callbacks must arrive on the thread that runs the test.
struct RecordingObserver final : OutboxObserver {
    struct Change {
        QString path;
        OutboxState state;
        QString text;
    };
    void outboxStateChanged(const QString &sourcePath, OutboxState state, const QString &text) override
    {
        changes.push_back({sourcePath, state, text});
    }
    void outboxStopped(const QString &message) override { stops.push_back(message); }

    std::vector<Change> changes;
    std::vector<QString> stops;
};

// A missing file and an empty one both give empty bytes. A test that must tell them apart asks
// QFile::exists as well.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as failure. The file closes when the function returns, so a reader that
// comes afterwards finds the bytes.
bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each test gets a fresh fixture, and so an empty folder, a clock at kStart and a new script. The
// tests hold their outbox as a local, which goes before the clock, observer and message service it
// was given.
class OutboxTest : public ::testing::Test {
protected:
    // Begins the examination before any job is asked for, since job() dereferences what jobFor
    // returns.
    OutboxTest() { examination_.beginForTypedNumber(QStringLiteral("12345"), kStart); }

    // Opening the same folder a second time plays a restart; the earlier outbox has to be gone by
    // then, hence the inner blocks in the tests. The observer is attached after the constructor
    // has run, so what loading finds can reach the test through messages_ but not through
    // observer_.
    std::unique_ptr<Outbox> open(const QString &folder)
    {
        auto outbox = std::make_unique<Outbox>(folder, messages_, &clock_);
        outbox->setObserver(&observer_);
        return outbox;
    }
    // Senders made here share script_, so seen() goes on counting batches across a change of
    // sender or a restart. A test that wants a new count replaces script_ first.
    std::unique_ptr<ObjectSender> sender(QString peer = {})
    {
        return std::make_unique<ScriptedSender>(script_, peer);
    }

    // Gives a path and nothing more. No test creates the image behind it, because the script
    // decides how a send ends.
    QString source(const char *name) const { return dir_.filePath(QLatin1String(name)); }
    // Queued a millisecond apart, so that they go in this order.
    OutboxJob job(const char *name)
    {
        // The counter is raised first, so the first job is stamped kStart + 1 ms and the second
        // kStart + 2 ms. Each call makes a new job with its own UIDs, even for a name used before.
        return *examination_.jobFor(DicomObjectKind::Still, source(name), kStart.addMSecs(++made_));
    }

    // The job files of `folder` as they are on the disk, by source path.
    std::map<QString, OutboxJob> onDisk(const QString &folder) const
    {
        // Safe to call while the worker writes, since a job file is replaced whole. A file that
        // does not parse as a job is left out, and at() on its path then throws and fails the
        // test.
        std::map<QString, OutboxJob> jobs;
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            const std::optional<OutboxJob> job =
                OutboxJob::fromJson(QJsonDocument::fromJson(ReadAll(dir.filePath(name))).object());
            if (job)
                jobs[job->sourcePath] = *job;
        }
        return jobs;
    }

    // Turns the owner's event loop until `done` holds.
    static bool waitFor(const std::function<bool()> &done)
    {
        // Events are processed on each pass because the worker's results reach the owner's view of
        // the jobs through the event loop. Polling without it would see the disk change but not
        // stateOf.
        return test::PollUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
    // The worker looked again after the last step and sleeps once more;
    // `until`: the end of its sleep (invalid: until woken).
    bool workerSleeps(uint64_t waitsBefore, const QDateTime &until = QDateTime())
    {
        // Take `waitsBefore` before the step that wakes the worker. Without the count, a sleep
        // that began before the step could pass for the one after it; without the time, any sleep
        // in between would do.
        return waitFor([&] { return clock_.waits() > waitsBefore && clock_.sleepingUntil() == until; });
    }
    // Asks the outbox, not the disk. An unknown path gives an empty optional, which equals no
    // state, so waiting on a forgotten job ends in failure.
    bool stateIs(const Outbox &outbox, const char *name, OutboxState state)
    {
        return waitFor([&] { return outbox.stateOf(source(name)) == state; });
    }

    // Declared before folder_, whose initializer calls it: members are initialized in the order of
    // declaration.
    QTemporaryDir dir_;
    // A path inside the temporary folder, not yet created. Tests that put files there before
    // opening an outbox call mkpath themselves.
    const QString folder_ = dir_.filePath(QStringLiteral("outbox"));
    RecordingMessageService messages_;
    test::TestOutboxClock clock_{kStart};
    RecordingObserver observer_;
    // Shared with the senders, so the record can still be read after the outbox that owned a
    // sender is destroyed.
    std::shared_ptr<SenderScript> script_ = std::make_shared<SenderScript>();
    DicomExamination examination_;
    int made_ = 0;
};

TEST_F(OutboxTest, QueuedJobsGoInOneBatchAndAQueuedFileKeepsItsJob)
{
    const std::unique_ptr<Outbox> outbox = open(folder_);
    const OutboxJob a = job("a.jpg");
    const OutboxJob b = job("b.jpg");
    ASSERT_TRUE(outbox->enqueue(a));
    ASSERT_TRUE(outbox->enqueue(b));
    // Queued already: a second request with new UIDs keeps the first job.
    ASSERT_TRUE(outbox->enqueue(job("a.jpg")));
    EXPECT_EQ(outbox->stateOf(source("a.jpg")), OutboxState::Queued);
    // The repeated request returned true, yet its own UID must not appear: the job queued first
    // stands.
    EXPECT_EQ(outbox->jobOf(source("a.jpg"))->sopInstanceUid, a.sopInstanceUid);
    // Two files for three requests. Hidden files are counted too, so that a leftover temporary
    // file would show up here.
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_FALSE(outbox->stateOf(source("never.jpg")));
    // The jobs name their patients: the folder and the files are the user's alone.
    constexpr QFileDevice::Permissions kOwnerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Qt reports the current user's rights beside the owner's, so the User bits are masked out.
    // What remains must be exactly the owner's three, which is mode 0700.
    EXPECT_EQ(QFile::permissions(folder_) &
                  ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              kOwnerOnly);
    for (const QString &name : QDir(folder_).entryList(QDir::Files))
        EXPECT_FALSE(QFile::permissions(QDir(folder_).filePath(name)) &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
            << name.toStdString();

    // The sender comes after both jobs are queued. Set earlier, it would let the worker take a.jpg
    // alone, and the count of one batch below would depend on timing.
    outbox->setSender(sender());
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
    ASSERT_TRUE(stateIs(*outbox, "b.jpg", OutboxState::Sent));
    const auto batches = script_->seen();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    EXPECT_EQ(batches[0][0].sopInstanceUid, a.sopInstanceUid);
    EXPECT_EQ(batches[0][1].sopInstanceUid, b.sopInstanceUid);
    const auto disk = onDisk(folder_);
    EXPECT_EQ(disk.at(source("a.jpg")).state, OutboxState::Sent);
    EXPECT_EQ(disk.at(source("b.jpg")).state, OutboxState::Sent);
    // Two changes to Queued and two to Sent. The repeated request for a.jpg changed nothing and so
    // told the observer nothing.
    ASSERT_EQ(observer_.changes.size(), 4u);
    EXPECT_EQ(observer_.changes[0].state, OutboxState::Queued);
    EXPECT_EQ(observer_.changes[3].state, OutboxState::Sent);
    EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(OutboxTest, AtMostABatchGoesOverOneAssociationOldestFirst)
{
    const std::unique_ptr<Outbox> outbox = open(folder_);
    std::vector<QString> uids;
    // The loop runs to kOutboxBatchSize inclusive, so one job more than a batch can hold is
    // queued: the first batch must be full and the second hold the single job left over.
    for (std::size_t n = 0; n <= kOutboxBatchSize; ++n) {
        const QByteArray name = QByteArray::number(qulonglong(n)) + ".jpg";
        const OutboxJob each = job(name.constData());
        uids.push_back(each.sopInstanceUid);
        ASSERT_TRUE(outbox->enqueue(each));
    }
    outbox->setSender(sender());
    ASSERT_TRUE(waitFor([&] { return script_->seen().size() == 2; }));
    const auto batches = script_->seen();
    ASSERT_EQ(batches[0].size(), kOutboxBatchSize);
    ASSERT_EQ(batches[1].size(), 1u);
    for (std::size_t n = 0; n < kOutboxBatchSize; ++n)
        EXPECT_EQ(batches[0][n].sopInstanceUid, uids[n]);
    EXPECT_EQ(batches[1][0].sopInstanceUid, uids.back());
}

TEST_F(OutboxTest, ASentFileQueuedAgainGoesAsTheSameInstance)
{
    const std::unique_ptr<Outbox> outbox = open(folder_);
    outbox->setSender(sender());
    const OutboxJob a = job("a.jpg");
    ASSERT_TRUE(outbox->enqueue(a));
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
    // This job carries a new UID, but the outbox takes up the stored one again. The archive then
    // gets the same instance twice rather than two instances of one image.
    ASSERT_TRUE(outbox->enqueue(job("a.jpg")));
    // Read before the event loop turns again, so the worker's next result cannot have been taken
    // in yet.
    EXPECT_EQ(outbox->stateOf(source("a.jpg")), OutboxState::Queued);
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
    const auto batches = script_->seen();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].at(0).sopInstanceUid, a.sopInstanceUid);
    EXPECT_EQ(batches[1].at(0).id, batches[0].at(0).id);
    // The job keeps its id, and the file is named after the id, so the second round rewrites one
    // file instead of adding another.
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(OutboxRetryWaitTest, DoublesFromTenSecondsUpToHalfAnHour)
{
    const std::pair<int, std::chrono::seconds> cases[] = {
        {0, 10s},   {1, 10s},   {2, 20s},    {3, 40s},         {4, 80s},
        {8, 1280s}, {9, 1800s}, {10, 1800s}, {1000000, 1800s},
    };
    // From the first attempt on, the wait is 10 s doubled attempts - 1 times: 8 attempts give 10 *
    // 128 = 1280 s. The ninth would give 2560 s and is cut to 1800 s. Zero attempts count like
    // one, and the million checks that the doubling does not overflow.
    for (const auto &[attempts, wait] : cases)
        EXPECT_EQ(OutboxRetryWait(attempts), wait) << attempts;
}

TEST_F(OutboxTest, ATemporaryFailureWaitsLongerEachTimeAndAcrossARestart)
{
    // The PACS refuses the association: no job is told of.
    script_->endAfter = 0;
    script_->endWith = {SendOutcome::TemporaryFailure, QStringLiteral("Connection refused")};
    const OutboxJob a = job("a.jpg");
    {
        const std::unique_ptr<Outbox> outbox = open(folder_);
        outbox->setSender(sender());
        ASSERT_TRUE(outbox->enqueue(a));
        // Zero is enough as the count here: a sleep that ends at kStart + 10 s can only follow the
        // first failure.
        ASSERT_TRUE(workerSleeps(0, kStart.addSecs(10)));
        EXPECT_EQ(onDisk(folder_).at(source("a.jpg")).attempts, 1);
        // The disk already has the attempt, while the owner's copy follows once the event loop has
        // delivered it, so this one needs waiting for.
        ASSERT_TRUE(waitFor([&] { return outbox->jobOf(source("a.jpg"))->attempts == 1; }));
        EXPECT_EQ(outbox->jobOf(source("a.jpg"))->lastError, QStringLiteral("Connection refused"));
        EXPECT_EQ(outbox->stateOf(source("a.jpg")), OutboxState::Queued);

        uint64_t waits = clock_.waits();
        clock_.advance(10s);
        // The second failure happens at kStart + 10 s and two attempts mean a wait of 20 s, hence
        // 30 s after the start.
        ASSERT_TRUE(workerSleeps(waits, kStart.addSecs(10 + 20)));
        EXPECT_EQ(script_->seen().size(), 2u);
        const OutboxJob stored = onDisk(folder_).at(source("a.jpg"));
        EXPECT_EQ(stored.attempts, 2);
        EXPECT_EQ(stored.nextAttemptAt, kStart.addSecs(30));
    }
    {
        std::lock_guard lock(script_->mutex);
        script_->endAfter = std::numeric_limits<std::size_t>::max();
    }
    // Started again, the job keeps its wait instead of going at once.
    const std::unique_ptr<Outbox> outbox = open(folder_);
    // Known before a sender is set: the jobs are loaded when the outbox is opened.
    EXPECT_EQ(outbox->stateOf(source("a.jpg")), OutboxState::Queued);
    uint64_t waits = clock_.waits();
    outbox->setSender(sender());
    ASSERT_TRUE(workerSleeps(waits, kStart.addSecs(30)));
    EXPECT_EQ(script_->seen().size(), 2u);
    // The clock stood at kStart + 10 s, so these 20 s bring it exactly to the stored
    // nextAttemptAt. A job is due at that moment, not just after it.
    clock_.advance(20s);
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
    waits = clock_.waits();
    // With the job sent nothing is due, so the worker must sleep without an end and the batch
    // count stay at three.
    clock_.advance(1h);
    ASSERT_TRUE(workerSleeps(waits));
    const auto batches = script_->seen();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].at(0).sopInstanceUid, a.sopInstanceUid);
}

TEST_F(OutboxTest, AConfigurationFailureStopsTheQueueUntilANewSender)
{
    script_->endAfter = 0;
    script_->endWith = {SendOutcome::ConfigurationFailure, QStringLiteral("Called AE Title Not Recognized")};
    const std::unique_ptr<Outbox> outbox = open(folder_);
    outbox->setSender(sender(QStringLiteral("ORTHANC at 127.0.0.1:4242")));
    ASSERT_TRUE(outbox->enqueue(job("a.jpg")));
    ASSERT_TRUE(waitFor([&] { return !observer_.stops.empty(); }));
    // The message names the peer as well as the reason, so the user can tell which setting to look
    // at.
    EXPECT_TRUE(observer_.stops[0].contains(QStringLiteral("ORTHANC at 127.0.0.1:4242")));
    EXPECT_TRUE(observer_.stops[0].contains(QStringLiteral("Called AE Title Not Recognized")));
    EXPECT_EQ(outbox->stateOf(source("a.jpg")), OutboxState::Queued);
    // A configuration failure is no fault of the job: it stays Queued and no attempt is counted
    // against it.
    EXPECT_EQ(onDisk(folder_).at(source("a.jpg")).attempts, 0);

    // Stopped: a new job and the passing time send nothing.
    uint64_t waits = clock_.waits();
    ASSERT_TRUE(outbox->enqueue(job("b.jpg")));
    // Queueing wakes the worker, but it goes back to a sleep without an end instead of one with a
    // retry time. That is how a stopped queue differs from one that waits.
    ASSERT_TRUE(workerSleeps(waits));
    waits = clock_.waits();
    clock_.advance(1h);
    ASSERT_TRUE(workerSleeps(waits));
    EXPECT_EQ(script_->seen().size(), 1u);
    EXPECT_EQ(observer_.stops.size(), 1u);

    {
        // The running outbox still has a sender that uses this script, so it is changed under its
        // mutex. The largest size_t puts the early end out of reach of any batch.
        std::lock_guard lock(script_->mutex);
        script_->endAfter = std::numeric_limits<std::size_t>::max();
    }
    // Setting a sender is what starts the queue again. Both jobs then go together, which makes two
    // batches in all, the second with two jobs.
    outbox->setSender(sender());
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
    ASSERT_TRUE(stateIs(*outbox, "b.jpg", OutboxState::Sent));
    const auto batches = script_->seen();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].size(), 2u);
}

TEST_F(OutboxTest, ASenderSetWhileABatchFailsIsNotStopped)
{
    script_->endAfter = 0;
    script_->endWith = {SendOutcome::ConfigurationFailure, QStringLiteral("Called AE Title Not Recognized")};
    // Holds the sender before its first job, so that the new sender arrives while the old one's
    // batch is still in flight. It is set before the sender exists and needs no lock.
    script_->blockBefore = 0;
    const std::unique_ptr<Outbox> outbox = open(folder_);
    ASSERT_TRUE(outbox->enqueue(job("a.jpg")));
    outbox->setSender(sender());
    // Plain PollUntil will do, as this asks the script and not the outbox; no events need
    // processing.
    ASSERT_TRUE(test::PollUntil([&] { return script_->isBlocked(); }));
    // A script of its own, so its count covers the new sender's batches alone.
    const auto corrected = std::make_shared<SenderScript>();
    outbox->setSender(std::make_unique<ScriptedSender>(corrected));
    script_->release();
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
    EXPECT_EQ(corrected->seen().size(), 1u);
    // The failure belongs to the sender already replaced. Taken as the new one's, it would stop
    // the queue with nothing left to start it.
    EXPECT_TRUE(observer_.stops.empty());
}

TEST_F(OutboxTest, ACrashInTheMiddleOfABatchResendsOnlyTheUnfinished)
{
    const QString crashed = dir_.filePath(QStringLiteral("crashed"));
    std::vector<OutboxJob> sentFirst;
    {
        const std::unique_ptr<Outbox> outbox = open(folder_);
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            ASSERT_TRUE(outbox->enqueue(job(name)));
        // Blocks after a.jpg is stored and before b.jpg goes, so the copied folder holds one
        // finished job and two unfinished ones.
        script_->blockBefore = 1;
        outbox->setSender(sender());
        ASSERT_TRUE(test::PollUntil([&] { return script_->isBlocked(); }));
        // The folder as a power cut would leave it, after the first store.
        ASSERT_TRUE(QDir().mkpath(crashed));
        for (const QString &name : QDir(folder_).entryList(QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::copy(QDir(folder_).filePath(name), QDir(crashed).filePath(name)));
        script_->release();
        sentFirst = script_->seen().at(0);
    }
    // Closed normally, the batch in flight ended first.
    for (const auto &[path, stored] : onDisk(folder_))
        EXPECT_EQ(stored.state, OutboxState::Sent) << path.toStdString();

    // The old script would block again and would still hold the first run's batch.
    script_ = std::make_shared<SenderScript>();
    const std::unique_ptr<Outbox> outbox = open(crashed);
    // Sent straight after loading: the result of a.jpg was written while its batch was still
    // running. Kept back until the end of the batch, it would be lost in a crash and the file sent
    // twice.
    EXPECT_EQ(outbox->stateOf(source("a.jpg")), OutboxState::Sent);
    outbox->setSender(sender());
    ASSERT_TRUE(stateIs(*outbox, "b.jpg", OutboxState::Sent));
    ASSERT_TRUE(stateIs(*outbox, "c.jpg", OutboxState::Sent));
    const auto batches = script_->seen();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 2u);
    // The unfinished jobs go again under the UIDs they had before the crash, so a store the
    // archive did receive is not doubled as a new instance.
    EXPECT_EQ(batches[0][0].sopInstanceUid, sentFirst[1].sopInstanceUid);
    EXPECT_EQ(batches[0][1].sopInstanceUid, sentFirst[2].sopInstanceUid);
}

TEST_F(OutboxTest, AFileFailureMarksTheJobFailedAndItIsNotRetried)
{
    script_->answer = [&](const OutboxJob &each) {
        if (each.sourcePath == source("b.jpg"))
            return SendResult{SendOutcome::FileFailure, QStringLiteral("b.jpg: No such file or directory")};
        return SendResult{SendOutcome::Stored, {}};
    };
    const std::unique_ptr<Outbox> outbox = open(folder_);
    ASSERT_TRUE(outbox->enqueue(job("a.jpg")));
    ASSERT_TRUE(outbox->enqueue(job("b.jpg")));
    outbox->setSender(sender());
    ASSERT_TRUE(stateIs(*outbox, "b.jpg", OutboxState::Failed));
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
    // b.jpg was queued second and so is the last to change; the observer gets the sender's text
    // unaltered.
    EXPECT_EQ(observer_.changes.back().text, QStringLiteral("b.jpg: No such file or directory"));
    const OutboxJob stored = onDisk(folder_).at(source("b.jpg"));
    EXPECT_EQ(stored.state, OutboxState::Failed);
    EXPECT_EQ(stored.lastError, QStringLiteral("b.jpg: No such file or directory"));

    const uint64_t waits = clock_.waits();
    // An hour exceeds the longest retry wait of 1800 s, so a job still due for a retry would have
    // gone by now.
    clock_.advance(1h);
    ASSERT_TRUE(workerSleeps(waits));
    EXPECT_EQ(script_->seen().size(), 1u);
}

TEST_F(OutboxTest, AJobForgottenDuringItsSendStaysGone)
{
    const std::unique_ptr<Outbox> outbox = open(folder_);
    ASSERT_TRUE(outbox->enqueue(job("a.jpg")));
    script_->blockBefore = 0;
    outbox->setSender(sender());
    ASSERT_TRUE(test::PollUntil([&] { return script_->isBlocked(); }));
    outbox->forget(source("a.jpg"));
    // The file goes at once, although the job's send is still held by the script.
    EXPECT_TRUE(QDir(folder_).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Counted while the worker is held inside the send, so the next sleep comes after it has dealt
    // with the result.
    const uint64_t waits = clock_.waits();
    script_->release();
    ASSERT_TRUE(workerSleeps(waits));
    // Delivers a result the worker may have posted. It must neither write the file anew nor bring
    // the job back to the owner.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QDir(folder_).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(outbox->stateOf(source("a.jpg")));
}

TEST_F(OutboxTest, DamagedAndForeignFilesAreSetAsideAndToldOnce)
{
    ASSERT_TRUE(QDir().mkpath(folder_));
    const QDir folder(folder_);
    OutboxJob good = job("good.jpg");
    // Fixed ids, because a job file has to be named after the id inside it.
    good.id = QStringLiteral("6f2c1f0e-0000-4000-8000-000000000001");
    OutboxJob renamed = job("renamed.jpg");
    renamed.id = QStringLiteral("6f2c1f0e-0000-4000-8000-000000000002");
    // Same source path as the good job but its own id, and its file name matches that id. Being
    // the second job for one file is all that is wrong with it.
    OutboxJob twin = good;
    twin.id = QStringLiteral("6f2c1f0e-0000-4000-8000-000000000003");
    const std::map<QString, QByteArray> setAside = {
        {QStringLiteral("garbage.json"), QByteArrayLiteral("{\"id\": \"cut sho")},
        {QStringLiteral("foreign.json"), QByteArrayLiteral("{\"hello\": 1}")},
        {QStringLiteral("array.json"), QByteArrayLiteral("[1, 2]")},
        // A job under another job's name, and a second job for one file.
        {QStringLiteral("6f2c1f0e-0000-4000-8000-00000000000f.json"),
         QJsonDocument(renamed.toJson()).toJson()},
        {twin.id + QStringLiteral(".json"), QJsonDocument(twin.toJson()).toJson()},
    };
    for (const auto &[name, bytes] : setAside)
        ASSERT_TRUE(WriteAll(folder.filePath(name), bytes));
    ASSERT_TRUE(
        WriteAll(folder.filePath(good.id + QStringLiteral(".json")), QJsonDocument(good.toJson()).toJson()));
    // Files not ending in .json are not the outbox's and stay untouched, while the leftover
    // temporary file below is deleted rather than set aside.
    ASSERT_TRUE(WriteAll(folder.filePath(QStringLiteral("notes.txt")), "not ours"));
    ASSERT_TRUE(WriteAll(folder.filePath(TemporaryFileName(QStringLiteral("x.json"))), "{\"half"));

    {
        const std::unique_ptr<Outbox> outbox = open(folder_);
        EXPECT_EQ(outbox->stateOf(source("good.jpg")), OutboxState::Queued);
        EXPECT_FALSE(outbox->stateOf(source("renamed.jpg")));
        for (const auto &[name, bytes] : setAside) {
            EXPECT_FALSE(folder.exists(name)) << name.toStdString();
            // Set aside means renamed with the bytes unchanged, so that what was in the file can
            // still be looked at.
            EXPECT_EQ(ReadAll(folder.filePath(name + QStringLiteral(".damaged"))), bytes)
                << name.toStdString();
        }
        EXPECT_EQ(ReadAll(folder.filePath(QStringLiteral("notes.txt"))), "not ours");
        EXPECT_FALSE(folder.exists(TemporaryFileName(QStringLiteral("x.json"))));
        ASSERT_EQ(messages_.entries().size(), 1u);
        // One message for all five: the garbage, foreign and array files, the misnamed job and the
        // twin.
        EXPECT_TRUE(messages_.texts()[0].contains(QStringLiteral("5 damaged")));
    }
    const std::unique_ptr<Outbox> outbox = open(folder_);
    // The renamed files no longer count as jobs, so a second start finds nothing to report and the
    // number of messages stays at one.
    EXPECT_EQ(messages_.entries().size(), 1u);
    outbox->setSender(sender());
    ASSERT_TRUE(stateIs(*outbox, "good.jpg", OutboxState::Sent));
}

TEST_F(OutboxTest, AJobFileIsNeverSeenHalfWritten)
{
    ASSERT_TRUE(QDir().mkpath(folder_));
    const QString path = QDir(folder_).filePath(QStringLiteral("job.json"));
    int looked = 0;
    const auto write = [&](const QByteArray &bytes, const QByteArray &before) {
        // The callback runs between writing the temporary file and giving it the final name, the
        // moment at which a crash would matter most.
        return WriteFileAtomically(folder_, QStringLiteral("job.json"), bytes, [&](const QString &temporary) {
            ++looked;
            EXPECT_NE(temporary, path);
            EXPECT_TRUE(IsTemporaryFileName(QFileInfo(temporary).fileName()));
            EXPECT_EQ(ReadAll(temporary), bytes);
            // The name holds the whole file before, or none.
            EXPECT_EQ(QFile::exists(path), !before.isEmpty());
            EXPECT_EQ(ReadAll(path), before);
        });
    };
    EXPECT_TRUE(write("first", {}).ok);
    EXPECT_TRUE(write("second", "first").ok);
    // Shows that the callback ran for both writes; otherwise its expectations would have passed
    // unchecked.
    EXPECT_EQ(looked, 2);
    EXPECT_EQ(ReadAll(path), "second");
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("job.json")});
}

TEST_F(OutboxTest, AJobThatCannotBeWrittenIsRefusedAndTold)
{
    const std::unique_ptr<Outbox> outbox = open(folder_);
    {
        const test::ReadOnlyFolder readOnly(folder_);
        // Without a folder that really refuses writes, the refusal below would prove nothing.
        ASSERT_TRUE(readOnly.ok());
        // A job is accepted only once it is on the disk. Refused, it leaves neither a state nor a
        // file, and the caller learns it from the return value.
        EXPECT_FALSE(outbox->enqueue(job("a.jpg")));
    }
    EXPECT_FALSE(outbox->stateOf(source("a.jpg")));
    EXPECT_TRUE(QDir(folder_).entryList(QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_EQ(messages_.entries().size(), 1u);
    EXPECT_TRUE(messages_.texts()[0].contains(QStringLiteral("could not be queued")));

    OutboxJob noStudy = job("b.jpg");
    // The folder can be written again, so this refusal comes from the missing UID. It is told in a
    // message of its own, the second.
    noStudy.sopInstanceUid.clear();
    EXPECT_FALSE(outbox->enqueue(noStudy));
    EXPECT_EQ(messages_.entries().size(), 2u);
}

TEST_F(OutboxTest, OnDemandTheOutboxIsMadeOnlyOnceDicomIsUsedOrJobsWait)
{
    int made = 0;
    // Counts how often an outbox is really made, which stateOf and forget must not cause.
    const auto make = [&] {
        ++made;
        return open(folder_);
    };
    {
        OnDemandOutbox onDemand(folder_, make);
        onDemand.setObserver(&observer_);
        // No DICOM in use: no outbox, no folder, no thread.
        onDemand.setSender(nullptr);
        onDemand.forget(source("a.jpg"));
        EXPECT_FALSE(onDemand.stateOf(source("a.jpg")));
        EXPECT_EQ(made, 0);
        EXPECT_FALSE(QDir(folder_).exists());
        ASSERT_TRUE(onDemand.enqueue(job("a.jpg")));
        EXPECT_EQ(made, 1);
        EXPECT_EQ(onDemand.stateOf(source("a.jpg")), OutboxState::Queued);
    }
    // The next run finds the job waiting and makes the outbox at once.
    OnDemandOutbox again(folder_, make);
    // The count rises before any call on `again`: its constructor found the job file left by the
    // first run.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(again.stateOf(source("a.jpg")), OutboxState::Queued);
}

TEST_F(OutboxTest, SentFilesAreCommittedOnlyOnTheReportOfTheirRequestAndFailedOnesAreSentAgain)
{
    auto commits = std::make_shared<test::CommitScript>();
    const std::unique_ptr<Outbox> outbox = open(folder_);
    outbox->setCommitter(std::make_unique<test::ScriptedCommitter>(commits));
    const OutboxJob a = job("a.jpg");
    const OutboxJob b = job("b.jpg");
    const OutboxJob c = job("c.jpg");
    for (const OutboxJob &each : {a, b, c})
        ASSERT_TRUE(outbox->enqueue(each));
    outbox->setSender(sender());
    // One request covers the whole batch of three, rather than one for each file.
    ASSERT_TRUE(waitFor([&] { return commits->seen().size() == 1; }));
    const test::CommitScript::Ask first = commits->seen().at(0);
    EXPECT_EQ(first.uids, (std::vector<QString>{a.sopInstanceUid, b.sopInstanceUid, c.sopInstanceUid}));
    // Asked, the request is kept with the jobs: a restart knows it.
    EXPECT_EQ(onDisk(folder_).at(source("a.jpg")).commitTransactionUid, first.transactionUid);
    ASSERT_TRUE(stateIs(*outbox, "c.jpg", OutboxState::Sent));

    // Another transaction's report, or one naming an unknown instance,
    // commits nothing.
    outbox->commitReported({QStringLiteral("1.2.3"), {a.sopInstanceUid}, {}});
    outbox->commitReported({first.transactionUid, {QStringLiteral("1.2.3.4")}, {}});
    EXPECT_EQ(onDisk(folder_).at(source("a.jpg")).state, OutboxState::Sent);
    // Taken before the report, since the report itself wakes the worker to send c.jpg again.
    uint64_t waits = clock_.waits();
    outbox->commitReported(
        {first.transactionUid, {a.sopInstanceUid, b.sopInstanceUid}, {{c.sopInstanceUid, 0x0112}}});
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Committed));
    ASSERT_TRUE(stateIs(*outbox, "b.jpg", OutboxState::Committed));
    EXPECT_EQ(onDisk(folder_).at(source("a.jpg")).state, OutboxState::Committed);

    // The failed one goes again at once, and is asked for again under a
    // new transaction.
    ASSERT_TRUE(waitFor([&] { return commits->seen().size() == 2; }));
    // The clock has not moved from kStart. The second request now waits 600 s for its report
    // before it would be asked again.
    ASSERT_TRUE(workerSleeps(waits, kStart.addSecs(600)));
    const auto batches = script_->seen();
    ASSERT_EQ(batches.size(), 2u);
    ASSERT_EQ(batches[1].size(), 1u);
    EXPECT_EQ(batches[1][0].sopInstanceUid, c.sopInstanceUid);
    const test::CommitScript::Ask second = commits->seen().at(1);
    EXPECT_EQ(second.uids, std::vector<QString>{c.sopInstanceUid});
    EXPECT_NE(second.transactionUid, first.transactionUid);
    // The failed file goes back to Queued, not to Failed, and the reported reason reaches the
    // observer in the text.
    const bool toldFailure =
        std::any_of(observer_.changes.begin(), observer_.changes.end(), [](const auto &change) {
            return change.state == OutboxState::Queued && change.text.contains(QStringLiteral("0x0112"));
        });
    EXPECT_TRUE(toldFailure);
    // The old transaction's word on it no longer counts.
    outbox->commitReported({first.transactionUid, {c.sopInstanceUid}, {}});
    EXPECT_EQ(onDisk(folder_).at(source("c.jpg")).state, OutboxState::Sent);
    outbox->commitReported({second.transactionUid, {c.sopInstanceUid}, {}});
    ASSERT_TRUE(stateIs(*outbox, "c.jpg", OutboxState::Committed));
    EXPECT_EQ(onDisk(folder_).at(source("c.jpg")).state, OutboxState::Committed);
    // Still two batches: the late and the final report caused no further send.
    EXPECT_EQ(script_->seen().size(), 2u);
}

TEST_F(OutboxTest, AReportOnTheRequestsOwnAssociationCommitsAtOnce)
{
    auto commits = std::make_shared<test::CommitScript>();
    // The script reports by itself, so commitReported is not called in this test.
    commits->reportAtOnce = true;
    const std::unique_ptr<Outbox> outbox = open(folder_);
    outbox->setCommitter(std::make_unique<test::ScriptedCommitter>(commits));
    outbox->setSender(sender());
    ASSERT_TRUE(outbox->enqueue(job("a.jpg")));
    ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Committed));
    EXPECT_EQ(commits->seen().size(), 1u);
}

TEST_F(OutboxTest, AnUnansweredOrRefusedRequestIsAskedAgainLaterAlsoAfterARestart)
{
    auto commits = std::make_shared<test::CommitScript>();
    const OutboxJob a = job("a.jpg");
    {
        const std::unique_ptr<Outbox> outbox = open(folder_);
        outbox->setSender(sender());
        ASSERT_TRUE(outbox->enqueue(a));
        ASSERT_TRUE(stateIs(*outbox, "a.jpg", OutboxState::Sent));
        // Without a committer nothing is asked: sent stays sent.
        ASSERT_TRUE(workerSleeps(0));
        const uint64_t waits = clock_.waits();
        commits->answer = {SendOutcome::TemporaryFailure, QStringLiteral("Connection refused")};
        outbox->setCommitter(std::make_unique<test::ScriptedCommitter>(commits));
        // A refused request waits a fixed 600 s, unlike a failed send, whose first wait is 10 s.
        ASSERT_TRUE(workerSleeps(waits, kStart.addSecs(600)));
        ASSERT_EQ(commits->seen().size(), 1u);
    }
    // Changed between the two outboxes, when no worker uses the script.
    commits->answer = {SendOutcome::Stored, {}};
    const std::unique_ptr<Outbox> outbox = open(folder_);
    const uint64_t waits = clock_.waits();
    outbox->setSender(sender());
    outbox->setCommitter(std::make_unique<test::ScriptedCommitter>(commits));
    // Started again, the request keeps its wait.
    ASSERT_TRUE(workerSleeps(waits, kStart.addSecs(600)));
    EXPECT_EQ(commits->seen().size(), 1u);
    // Moves the clock exactly to the end of the wait, which has to be enough.
    clock_.advance(600s);
    ASSERT_TRUE(waitFor([&] { return commits->seen().size() == 2; }));
    const auto asks = commits->seen();
    EXPECT_EQ(asks[1].uids, std::vector<QString>{a.sopInstanceUid});
    // Asking again takes a new transaction, so a late report on the first request cannot be
    // mistaken for an answer to this one.
    EXPECT_NE(asks[1].transactionUid, asks[0].transactionUid);
    // Only the request is repeated; the file itself is not sent a second time.
    EXPECT_EQ(script_->seen().size(), 1u);
    EXPECT_EQ(outbox->stateOf(source("a.jpg")), OutboxState::Sent);
}

TEST(OutboxFolderTest, LiesInTheUsersDataFolder)
{
    // The test needs XDG_DATA_HOME set in its environment: unset, the expected path would shrink
    // to /DIVARI/outbox.
    EXPECT_EQ(DefaultOutboxFolder(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/DIVARI/outbox"));
}

} // namespace
} // namespace divari
