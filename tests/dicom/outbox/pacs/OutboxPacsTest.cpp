// The outbox with the program's own sender against the lab's Orthanc: a
// PACS that is down, killed in the middle of a batch or that does not know
// this station, and the program itself killed with jobs queued. What arrived
// is read back over Orthanc's REST API.
#include "../TestOutboxClock.h"
#include "DicomTestObjects.h"
#include "PacsLab.h"

#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/outbox/Outbox.h"
#include "platform/MessageService.h"
#include "tests/support/PollUntil.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace divari;
using namespace divari::test;
using namespace std::chrono_literals;

namespace {

// The scripted clock starts here and moves only by advance(), so expected deadlines can be written
// as exact sums such as kStart plus 10 s.
const QDateTime kStart(QDate(2027, 1, 4), QTime(9, 0), Qt::UTC);

struct StopObserver final : OutboxObserver {
    void outboxStateChanged(const QString &, OutboxState, const QString &) override {}
    void outboxStopped(const QString &message) override { stops.push_back(message); }
    std::vector<QString> stops;
};

// The program's sender, with the instances it was handed and a step after
// each store told (on the outbox's worker thread).
class WatchedSender final : public ObjectSender {
public:
    // Shared by the test and the sender, since the outbox owns the sender and may drop it first.
    // The mutex guards batches alone: afterTold is read without it on the worker thread, so it has
    // to be set before the sender is handed to an outbox.
    struct Log {
        std::mutex mutex;
        std::vector<std::vector<QString>> batches; // SOP Instance UIDs
        // Gets the number of results told in the current batch, counted from 1 and starting again
        // with the next batch; empty: no step.
        std::function<void(std::size_t told)> afterTold;

        // Returns a copy made under the lock, so a test can walk it while the worker adds a batch.
        std::vector<std::vector<QString>> seen()
        {
            std::lock_guard lock(mutex);
            return batches;
        }
    };

    WatchedSender(DicomSettings settings, std::shared_ptr<Log> log)
        : inner_(std::move(settings)), log_(std::move(log))
    {
    }

    SendResult sendBatch(const std::vector<OutboxJob> &jobs, const JobEnded &jobEnded) override
    {
        {
            // The batch is noted before anything is sent, so a try that never gets a connection
            // counts too. The lock ends with this block; held through the transfer, it would make
            // seen() wait for the network.
            std::lock_guard lock(log_->mutex);
            std::vector<QString> uids;
            for (const OutboxJob &job : jobs)
                uids.push_back(job.sopInstanceUid);
            log_->batches.push_back(uids);
        }
        std::size_t told = 0;
        return inner_.sendBatch(jobs, [&](std::size_t index, const SendResult &result) {
            // The outbox hears of the result before the step runs. When the step kills Orthanc at
            // the tenth result, that tenth job has therefore already been reported as stored.
            jobEnded(index, result);
            if (log_->afterTold)
                log_->afterTold(++told);
        });
    }
    QString peerName() const override { return inner_.peerName(); }

private:
    DcmtkObjectSender inner_;
    std::shared_ptr<Log> log_;
};

// The queuer (OutboxQueuer.cpp) running until killed; its words on stdout.
class Queuer {
public:
    // Starts the queuer with its stdout on a pipe. If the pipe or the fork fails, pid_ stays at or
    // becomes -1; waitFor() and kill() then both return false, which the test reports.
    explicit Queuer(const QStringList &arguments)
    {
        std::vector<std::string> words{DIVARI_OUTBOX_QUEUER};
        for (const QString &argument : arguments)
            words.push_back(argument.toStdString());
        // These pointers lead into the strings of `words`, so the list must be complete first: a
        // later push_back could move the strings.
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int pipe[2];
        // Both ends close by themselves on exec, while the copy that dup2 makes as stdout stays
        // open. The parent closes its own write end after the fork; otherwise read() would never
        // see the end of the output.
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        // The arguments are built before the fork, so the child makes only async-signal-safe calls
        // up to exec. Other calls could hang there on a lock that another thread of the test held
        // at the fork.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe[1]);
        out_ = pipe[0];
    }
    ~Queuer()
    {
        // Ends and reaps the queuer also when a failed ASSERT leaves the scope early; after an
        // explicit kill() this does nothing.
        kill();
        if (out_ >= 0)
            ::close(out_);
    }

    // Reads until the queuer says `word`; false when it ended first.
    bool waitFor(const QByteArray &word)
    {
        char buffer[256];
        // Compares whole lines of all the output so far, so a word split over two reads is still
        // found, and "queued" ahead of "stalled" does no harm.
        while (!said_.split('\n').contains(word)) {
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            said_.append(buffer, n);
        }
        return true;
    }
    // SIGKILL, as a crash or a power cut ends the program; true when it was
    // still running.
    bool kill()
    {
        // Needed for more than tidiness: kill(-1, SIGKILL) would signal every process this user
        // may signal.
        if (pid_ <= 0)
            return false;
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Waits until the process is really gone, so that it no longer works on the outbox folder
        // when the test opens it. A queuer that had ended on its own leaves its exit status here,
        // and the result is false.
        const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    QByteArray said_;
};

} // namespace

// The outbox is given messages_, clock_ and observer_ from here, so it must not outlive the
// fixture; the tests keep it in a local variable.
class OutboxPacsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        // A fatal failure here skips the test body, so no test stops or kills an Orthanc outside
        // the lab.
        ASSERT_TRUE(PacsLab::inside(&why)) << why.toStdString();
    }
    void TearDown() override
    {
        // A case that failed with Orthanc down leaves it running for the next.
        QString why;
        // GoogleTest runs TearDown even after a failed SetUp, hence the second look at inside()
        // before anything is started.
        if (PacsLab::inside(&why) && PacsLab::get(QStringLiteral("/system")).status != 200)
            PacsLab::startOrthanc();
    }

    std::unique_ptr<Outbox> open(const QString &folder)
    {
        auto outbox = std::make_unique<Outbox>(folder, messages_, &clock_);
        outbox->setObserver(&observer_);
        return outbox;
    }
    // Takes log_ as it is at the call, so successive senders of one test add to the same list of
    // batches.
    std::unique_ptr<ObjectSender> sender(DicomSettings settings = PacsLab::settings())
    {
        return std::make_unique<WatchedSender>(std::move(settings), log_);
    }
    QStringList stills(int count, const QString &prefix)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << WriteTestStill(files_.path(), prefix + QString::number(i), 320, 240);
        return paths;
    }
    // Queued a millisecond apart, so that they go in this order.
    std::vector<OutboxJob> queue(Outbox &outbox, const QStringList &paths)
    {
        std::vector<OutboxJob> jobs;
        for (const QString &path : paths) {
            OutboxJob job = TestJob(DicomObjectKind::Still, path, study_);
            job.queuedAt = kStart.addMSecs(++made_);
            EXPECT_TRUE(outbox.enqueue(job));
            // A snapshot taken at queueing. Its UID and path serve later lookups, but the state
            // and attempts have to be asked of the outbox again, as all() does.
            jobs.push_back(*outbox.jobOf(path));
        }
        return jobs;
    }

    // Turns the owner's event loop until `done` holds.
    static bool waitFor(const std::function<bool()> &done)
    {
        return PollUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
    bool workerSleeps(uint64_t waitsBefore, const QDateTime &until = QDateTime())
    {
        // The count rules out the sleep from before the event, which can have the same deadline.
        // An awake worker gives no value and so never matches; the default invalid time matches a
        // sleep without deadline.
        return waitFor([&] { return clock_.waits() > waitsBefore && clock_.sleepingUntil() == until; });
    }
    static bool all(const Outbox &outbox, const std::vector<OutboxJob> &jobs,
                    const std::function<bool(const OutboxJob &)> &holds)
    {
        return std::all_of(jobs.begin(), jobs.end(),
                           [&](const OutboxJob &job) { return holds(*outbox.jobOf(job.sourcePath)); });
    }
    static bool allSent(const Outbox &outbox, const std::vector<OutboxJob> &jobs)
    {
        return waitFor([&] {
            return all(outbox, jobs, [](const OutboxJob &j) { return j.state == OutboxState::Sent; });
        });
    }
    // How many of the jobs' instances Orthanc holds; each at most once.
    static int arrived(const std::vector<OutboxJob> &jobs)
    {
        int count = 0;
        for (const OutboxJob &job : jobs) {
            const qsizetype copies = PacsLab::instancesWithUid(job.sopInstanceUid).size();
            EXPECT_LE(copies, 1) << job.sourcePath.toStdString();
            // Adds one at most for each job, so a duplicate cannot hide a loss: copies of 2 and 0
            // give 1, not 2.
            count += copies > 0;
        }
        return count;
    }
    static std::set<QString> uidsOf(const std::vector<OutboxJob> &jobs)
    {
        std::set<QString> uids;
        for (const OutboxJob &job : jobs)
            uids.insert(job.sopInstanceUid);
        return uids;
    }
    std::set<QString> handedIn(std::size_t fromBatch = 0)
    {
        std::set<QString> uids;
        const auto batches = log_->seen();
        for (std::size_t b = fromBatch; b < batches.size(); ++b)
            uids.insert(batches[b].begin(), batches[b].end());
        return uids;
    }

    QTemporaryDir files_;
    // Built from files_, so it must stay declared after it.
    const QString folder_ = files_.filePath(QStringLiteral("outbox"));
    const ExaminationStudy study_ = TestStudy(false);
    RecordingMessageService messages_;
    TestOutboxClock clock_{kStart};
    StopObserver observer_;
    std::shared_ptr<WatchedSender::Log> log_ = std::make_shared<WatchedSender::Log>();
    int made_ = 0;
};

TEST_F(OutboxPacsTest, JobsQueuedWhileThePacsIsDownWaitLongerEachTimeAndGoOnceItIsUp)
{
    ASSERT_TRUE(PacsLab::stopOrthanc());
    const std::unique_ptr<Outbox> outbox = open(folder_);
    // Queued before the sender is set: one batch each time.
    const std::vector<OutboxJob> jobs = queue(*outbox, stills(3, QStringLiteral("down")));
    outbox->setSender(sender());

    ASSERT_TRUE(workerSleeps(0, kStart.addSecs(10)));
    // One failed association counts as an attempt for each job of the batch.
    ASSERT_TRUE(
        waitFor([&] { return all(*outbox, jobs, [](const OutboxJob &j) { return j.attempts == 1; }); }));
    for (const OutboxJob &job : jobs) {
        const OutboxJob now = *outbox->jobOf(job.sourcePath);
        EXPECT_EQ(now.state, OutboxState::Queued);
        EXPECT_TRUE(now.lastError.contains(QStringLiteral("Connection refused")))
            << now.lastError.toStdString();
    }
    // Read before the clock moves; read afterwards, it could already include the new wait, and
    // workerSleeps() would wait for one more.
    uint64_t waits = clock_.waits();
    clock_.advance(10s);
    // The second delay is 20 s and runs from the new time, 10 s after the start, which gives 30 s.
    ASSERT_TRUE(workerSleeps(waits, kStart.addSecs(10 + 20)));
    EXPECT_TRUE(all(*outbox, jobs, [](const OutboxJob &j) { return j.attempts == 2; }));

    // Up again: nothing goes before the wait is over.
    ASSERT_TRUE(PacsLab::startOrthanc());
    // The two refused tries. The clock has not moved since, so Orthanc being back triggers nothing
    // yet.
    EXPECT_EQ(log_->seen().size(), 2u);
    clock_.advance(20s);
    ASSERT_TRUE(allSent(*outbox, jobs));
    EXPECT_EQ(arrived(jobs), 3);
    EXPECT_EQ(log_->seen().size(), 3u);
    EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(OutboxPacsTest, APacsKilledInTheMiddleOfABatchGetsTheRestOnceItIsBack)
{
    constexpr std::size_t kStoredBeforeTheKill = 10;
    int arrivedAtTheKill = -1;
    std::vector<OutboxJob> jobs;
    log_->afterTold = [&](std::size_t told) {
        // The second batch holds 20 jobs and reaches its tenth result too; without the check on
        // arrivedAtTheKill, Orthanc would be killed again.
        if (told != kStoredBeforeTheKill || arrivedAtTheKill >= 0)
            return;
        // Counted before the kill, as the REST API goes down with Orthanc.
        arrivedAtTheKill = arrived(jobs);
        EXPECT_TRUE(PacsLab::killOrthanc());
    };
    const std::unique_ptr<Outbox> outbox = open(folder_);
    // Filled before the sender is set, because the step reads `jobs` on the worker thread.
    jobs = queue(*outbox, stills(30, QStringLiteral("batch")));
    outbox->setSender(sender());

    ASSERT_TRUE(workerSleeps(0, kStart.addSecs(10)));
    EXPECT_EQ(arrivedAtTheKill, int(kStoredBeforeTheKill));
    const std::vector<OutboxJob> stored(jobs.begin(), jobs.begin() + kStoredBeforeTheKill);
    const std::vector<OutboxJob> rest(jobs.begin() + kStoredBeforeTheKill, jobs.end());
    ASSERT_TRUE(allSent(*outbox, stored));
    ASSERT_TRUE(
        waitFor([&] { return all(*outbox, rest, [](const OutboxJob &j) { return j.attempts == 1; }); }));
    EXPECT_TRUE(all(*outbox, rest, [](const OutboxJob &j) { return j.state == OutboxState::Queued; }));

    ASSERT_TRUE(PacsLab::startOrthanc());
    clock_.advance(10s);
    ASSERT_TRUE(allSent(*outbox, rest));
    EXPECT_EQ(arrived(jobs), 30);
    // Only what the PACS had not confirmed went again.
    EXPECT_EQ(handedIn(1), uidsOf(rest));
}

TEST_F(OutboxPacsTest, AnUnknownCallingAeTitleStopsTheQueueUntilASenderWithTheRightOne)
{
    DicomSettings stranger = PacsLab::settings();
    stranger.localAeTitle = QStringLiteral("STRANGER");
    const std::unique_ptr<Outbox> outbox = open(folder_);
    const std::vector<OutboxJob> jobs = queue(*outbox, stills(2, QStringLiteral("stranger")));
    outbox->setSender(sender(stranger));

    ASSERT_TRUE(waitFor([&] { return !observer_.stops.empty(); }));
    const QString &stop = observer_.stops[0];
    EXPECT_TRUE(stop.contains(QStringLiteral("ORTHANC at 127.0.0.1:4242"))) << stop.toStdString();
    EXPECT_TRUE(stop.contains(QStringLiteral("calling AE title STRANGER"))) << stop.toStdString();
    for (const OutboxJob &job : jobs) {
        const OutboxJob now = *outbox->jobOf(job.sourcePath);
        EXPECT_EQ(now.state, OutboxState::Queued);
        // A refused calling title stops the whole queue and is not held against the jobs, unlike
        // the outage above, which counts an attempt.
        EXPECT_EQ(now.attempts, 0);
        // DCMTK's own words, as the message shows them.
        EXPECT_FALSE(now.lastError.isEmpty());
        EXPECT_TRUE(stop.contains(now.lastError)) << now.lastError.toStdString();
    }
    // Stopped: the passing time sends nothing.
    const uint64_t waits = clock_.waits();
    clock_.advance(1h);
    // With no deadline given, this expects the worker to sleep until woken, so even an hour starts
    // no retry.
    ASSERT_TRUE(workerSleeps(waits));
    EXPECT_EQ(log_->seen().size(), 1u);
    EXPECT_EQ(arrived(jobs), 0);

    // A new sender alone starts the queue again; the clock is not moved.
    outbox->setSender(sender());
    ASSERT_TRUE(allSent(*outbox, jobs));
    EXPECT_EQ(arrived(jobs), 2);
    EXPECT_EQ(observer_.stops.size(), 1u);
}

TEST_F(OutboxPacsTest, TheProgramKilledWithJobsQueuedSendsTheRestWhenStartedAgain)
{
    constexpr int kJobs = 8;
    constexpr int kTold = 3;
    const struct {
        const char *what;
        const char *mode;
        const char *word;
        int arrivedAtTheKill; // the last of them stored but never told
    } cases[] = {
        {"killed before sending", "hold", "queued", 0},
        {"killed in the middle of a batch", "3", "stalled", kTold + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The mode also names the folder and the files, which keeps the two cases apart.
        const QString folder = files_.filePath(QString::fromLatin1(c.mode));
        const QStringList paths = stills(kJobs, QString::fromLatin1(c.mode));
        {
            Queuer queuer(QStringList{folder, QString::fromLatin1(c.mode)} + paths);
            ASSERT_TRUE(queuer.waitFor(c.word)) << "the queuer ended before it said " << c.word;
            ASSERT_TRUE(queuer.kill());
        }
        // A fresh log for each case, so that handedIn() below covers only what the restarted
        // outbox sends.
        log_ = std::make_shared<WatchedSender::Log>();
        const std::unique_ptr<Outbox> outbox = open(folder);
        std::vector<OutboxJob> jobs;
        std::vector<OutboxJob> waiting;
        for (const QString &path : paths) {
            const std::optional<OutboxJob> job = outbox->jobOf(path);
            ASSERT_TRUE(job) << path.toStdString();
            jobs.push_back(*job);
            if (job->state == OutboxState::Queued)
                waiting.push_back(*job);
        }
        EXPECT_EQ(arrived(jobs), c.arrivedAtTheKill);
        // What was told as stored stays sent; the store never told goes again.
        EXPECT_EQ(int(waiting.size()), kJobs - std::max(0, c.arrivedAtTheKill - 1));

        outbox->setSender(sender());
        ASSERT_TRUE(allSent(*outbox, jobs));
        // The store that was never told goes out a second time under the same UID; arrived() also
        // checks that Orthanc holds it only once.
        EXPECT_EQ(arrived(jobs), kJobs);
        EXPECT_EQ(handedIn(), uidsOf(waiting));
    }
}
