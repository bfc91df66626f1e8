// Storage commitment against the lab's Orthanc: the outbox, the DCMTK
// sender and committer and the listening port together, as the program runs
// them; Orthanc answers on a new association to the port its configuration
// names for DIVARI (127.0.0.1:11113).
#include "DicomTestObjects.h"
#include "PacsLab.h"

#include "dicom/dcmtk/DcmtkCommitListener.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DcmtkStorageCommitter.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "dicom/outbox/Outbox.h"
#include "platform/MessageService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace divari;
using namespace divari::test;

namespace {

// Turns the event loop until `done` holds; the limit only ends a hang.
template <typename Done> bool WaitFor(Done done)
{
    // Milliseconds, so a minute and a half for a whole exchange with Orthanc.
    QDeadlineTimer guard(90000);
    while (!done()) {
        if (guard.hasExpired())
            return false;
        // Returns after about 20 ms even if events keep coming, so the condition and the limit are
        // looked at again soon.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Keeps each state change in the order it was reported. Polling stateOf could miss a state that
// lasts only a moment, such as a job going back to Queued between Sent and Committed.
struct Changes final : OutboxObserver {
    void outboxStateChanged(const QString &path, OutboxState state, const QString &text) override
    {
        seen.push_back({path, state, text});
    }
    void outboxStopped(const QString &message) override { stops.push_back(message); }
    struct Change {
        QString path;
        OutboxState state;
        QString text;
    };
    std::vector<Change> seen;
    std::vector<QString> stops;
};

class PacsCommitTest : public ::testing::Test {
protected:
    // Outside the lab the test is skipped here and its body does not run. TearDown still does, and
    // resetting the two empty pointers then has no effect.
    void SetUp() override
    {
        QString why;
        if (!PacsLab::inside(&why))
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(dir_.isValid());
        settings_ = PacsLab::settings();
        settings_.commit = true;
        // Has to be the port that Orthanc's configuration names for DIVARI, otherwise its reports
        // go nowhere.
        settings_.localPort = 11113;
        study_ = TestStudy(false);
    }

    // The outbox with its sender, and the listening port handing its
    // reports to it.
    void open()
    {
        // The outbox comes first because the listener's callback uses it, and a report may arrive
        // as soon as the port is open.
        outbox_ = std::make_unique<Outbox>(dir_.filePath(QStringLiteral("outbox")), messages_);
        outbox_->setObserver(&changes_);
        listener_ = std::make_unique<DcmtkCommitListener>(
            settings_, [this](const CommitReport &report) { outbox_->commitReported(report); });
        QString error;
        ASSERT_TRUE(listener_->open(&error)) << error.toStdString();
    }
    // The reverse of open(): with the listener gone first, no report can reach an outbox that has
    // been destroyed.
    void TearDown() override
    {
        listener_.reset();
        outbox_.reset();
    }

    // The jobs share one series and one study and are numbered from 1, so still0 is instance 1.
    // The file names must differ because the outbox is asked for a job's state by its source path.
    std::vector<OutboxJob> stills(int count)
    {
        std::vector<OutboxJob> jobs;
        const QString series = NewDicomUid();
        for (int i = 0; i < count; ++i) {
            const QString path =
                WriteTestStill(dir_.filePath(QStringLiteral("stills")), QStringLiteral("still%1").arg(i));
            jobs.push_back(TestJob(DicomObjectKind::Still, path, study_, series, i + 1));
        }
        return jobs;
    }
    // Holds only when the jobs are all in this state at the same moment; false means that time ran
    // out.
    bool allAre(const std::vector<OutboxJob> &jobs, OutboxState state)
    {
        return WaitFor([&] {
            return std::all_of(jobs.begin(), jobs.end(), [&](const OutboxJob &job) {
                return outbox_->stateOf(job.sourcePath) == state;
            });
        });
    }

    QTemporaryDir dir_;
    DicomSettings settings_;
    ExaminationStudy study_;
    RecordingMessageService messages_;
    Changes changes_;
    // Declared after messages_ and changes_, which it refers to, so that it is destroyed before
    // them.
    std::unique_ptr<Outbox> outbox_;
    std::unique_ptr<DcmtkCommitListener> listener_;
};

TEST_F(PacsCommitTest, EveryStillSentIsCommittedByOrthanc)
{
    open();
    outbox_->setCommitter(std::make_unique<DcmtkStorageCommitter>(settings_));
    const std::vector<OutboxJob> jobs = stills(5);
    for (const OutboxJob &job : jobs)
        ASSERT_TRUE(outbox_->enqueue(job));
    // Set last, so the five jobs are already queued when sending can begin.
    outbox_->setSender(std::make_unique<DcmtkObjectSender>(settings_));
    ASSERT_TRUE(allAre(jobs, OutboxState::Committed)) << "refused: " << listener_->refused();
    // Exactly one instance for each UID: none is missing and none is stored twice.
    for (const OutboxJob &job : jobs)
        EXPECT_EQ(PacsLab::instancesWithUid(job.sopInstanceUid).size(), 1)
            << job.sopInstanceUid.toStdString();
    // One report may cover several instances, so five stills need not mean five reports.
    EXPECT_GE(listener_->reports(), 1);
    EXPECT_EQ(listener_->refused(), 0);
}

TEST_F(PacsCommitTest, AnInstanceGoneFromOrthancBeforeTheRequestFailsIsSentAgainAndThenCommitted)
{
    open();
    const std::vector<OutboxJob> jobs = stills(3);
    for (const OutboxJob &job : jobs)
        ASSERT_TRUE(outbox_->enqueue(job));
    outbox_->setSender(std::make_unique<DcmtkObjectSender>(settings_));
    // Without a committer the jobs stop at Sent, which leaves time to delete one from Orthanc
    // before commitment is asked for.
    ASSERT_TRUE(allAre(jobs, OutboxState::Sent));
    // Orthanc addresses instances by an ID of its own, so the SOP instance UID is looked up first.
    const QStringList gone = PacsLab::instancesWithUid(jobs[1].sopInstanceUid);
    ASSERT_EQ(gone.size(), 1);
    ASSERT_EQ(PacsLab::remove(QStringLiteral("/instances/") + gone[0]).status, 200);

    // Given only now, the committer has to take up jobs that were sent earlier.
    outbox_->setCommitter(std::make_unique<DcmtkStorageCommitter>(settings_));
    ASSERT_TRUE(allAre(jobs, OutboxState::Committed));
    // The final state alone does not show the detour, so the recorded changes are searched for the
    // moment when the deleted instance went back to the queue.
    const bool failureSeen = std::any_of(changes_.seen.begin(), changes_.seen.end(), [&](const auto &change) {
        return change.path == jobs[1].sourcePath && change.state == OutboxState::Queued &&
               change.text.contains(QStringLiteral("did not commit"));
    });
    EXPECT_TRUE(failureSeen);
    // Orthanc's reason: no such object instance.
    const bool reasonSeen = std::any_of(changes_.seen.begin(), changes_.seen.end(), [](const auto &change) {
        return change.text.contains(QStringLiteral("0x0112"));
    });
    EXPECT_TRUE(reasonSeen);
    // Sent again as the same instance, which Orthanc holds once more.
    EXPECT_EQ(PacsLab::instancesWithUid(jobs[1].sopInstanceUid).size(), 1);
    // The failure must touch only the instance it names; the other two may not go back with it.
    const bool othersAgain = std::any_of(changes_.seen.begin(), changes_.seen.end(), [&](const auto &change) {
        return change.path != jobs[1].sourcePath && change.text.contains(QStringLiteral("did not commit"));
    });
    EXPECT_FALSE(othersAgain) << "a committed instance was sent again";
}

TEST_F(PacsCommitTest, TheListeningPortRefusesAnotherAeTitleAndOtherServicesAndWritesNothing)
{
    open();
    const std::vector<OutboxJob> jobs = stills(1);
    const QString object = dir_.filePath(QStringLiteral("still.dcm"));
    QString error;
    ASSERT_TRUE(WriteDicomFile(MakeDicomObject(jobs[0], QDateTime::currentDateTimeUtc()), object, &error))
        << error.toStdString();
    const QString work = dir_.filePath(QStringLiteral("work"));
    ASSERT_TRUE(QDir().mkpath(work));
    // The listener runs in this process, so a file it wrote under a relative name would land in
    // the empty work folder and be found at the end. The earlier folder is restored before that
    // check.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work);
    const QStringList port = {QStringLiteral("127.0.0.1"), QStringLiteral("11113")};
    struct Case {
        const char *what;
        QString tool;
        QStringList arguments;
    };
    // The first case has the right called title but a wrong calling one; the other two call as the
    // PACS, so only the service they ask for can be the reason to refuse them. The -xy option
    // proposes lossy JPEG, the still's own transfer syntax.
    const Case cases[] = {
        {"another calling AE title", QStringLiteral("echoscu"),
         QStringList{QStringLiteral("-aet"), QStringLiteral("INTRUDER"), QStringLiteral("-aec"),
                     QStringLiteral("DIVARI")} +
             port},
        {"an echo from the PACS", QStringLiteral("echoscu"),
         QStringList{QStringLiteral("-aet"), QStringLiteral("ORTHANC"), QStringLiteral("-aec"),
                     QStringLiteral("DIVARI")} +
             port},
        {"a store from the PACS", QStringLiteral("storescu"),
         QStringList{QStringLiteral("-aet"), QStringLiteral("ORTHANC"), QStringLiteral("-aec"),
                     QStringLiteral("DIVARI"), QStringLiteral("-xy")} +
             port + QStringList{object}},
    };
    int refused = 0;
    for (const Case &c : cases) {
        QByteArray output;
        // RunTool blocks this thread until the tool ends, so the listener has to answer without
        // help from this thread's event loop.
        EXPECT_FALSE(RunTool(c.tool, c.arguments, &output)) << c.what << ": " << output.toStdString();
        // Compared after each case, so one attempt must count as exactly one refusal.
        EXPECT_EQ(listener_->refused(), ++refused) << c.what;
    }
    QDir::setCurrent(previous);
    // Hidden entries are included, so a dot file would be noticed too.
    EXPECT_TRUE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_EQ(listener_->reports(), 0);
}

} // namespace
