// The listening port for commitment reports against a client of DCMTK's
// association layer in the test: what it refuses, and the report it takes.
#include "dicom/dcmtk/DcmtkCommitListener.h"
#include "dicom/dcmtk/DcmtkStorageCommitter.h"
#include "tests/support/PollUntil.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace divari {
namespace {

// A port free on this machine now.
uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave the port at 0, which makes bind choose an unused one; getsockname then
    // reads back which it was. The socket is closed again so that the listener can bind the port
    // itself.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The PACS's side of a report's association.
class Client {
public:
    // An association owns its parameters, so only one of the two is destroyed; doing both would
    // free the parameters twice. The association is aborted, not released, since a client that
    // gets here with one has not finished in the regular way. The network goes last because the
    // association runs over it.
    ~Client()
    {
        if (association_) {
            ASC_abortAssociation(association_);
            ASC_destroyAssociation(&association_);
        } else if (parameters_) {
            ASC_destroyAssociationParameters(&parameters_);
        }
        if (network_)
            ASC_dropNetwork(&network_);
    }

    // Each step runs only if those before it succeeded, so the result is the first failure. A
    // client is opened once; a second try takes a new Client.
    OFCondition open(uint16_t port, const char *calling, const char *called, const char *sopClass)
    {
        OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &network_);
        if (cond.good())
            cond = ASC_createAssociationParameters(&parameters_, ASC_DEFAULTMAXPDU);
        if (cond.good())
            cond = ASC_setAPTitles(parameters_, calling, called, nullptr);
        const std::string address = "127.0.0.1:" + std::to_string(port);
        if (cond.good())
            cond = ASC_setPresentationAddresses(parameters_, "localhost", address.c_str());
        // A single presentation context with ID 1 and one transfer syntax is offered. report()
        // sends on that same ID, so the two have to be changed together.
        const char *syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
        if (cond.good())
            cond = ASC_addPresentationContext(parameters_, 1, sopClass, syntaxes, 1);
        if (cond.good())
            cond = ASC_requestAssociation(network_, parameters_, &association_);
        // The reasons are read from the parameters, so this has to come before parameters_ is
        // cleared below.
        if (cond == DUL_ASSOCIATIONREJECTED)
            ASC_getRejectParameters(parameters_, &rejection);
        if (association_)
            parameters_ = nullptr; // the association's own now
        return cond;
    }

    // Sends a report naming `count` instances; its answer's status.
    OFCondition report(const QString &transaction, int count, Uint16 *status)
    {
        std::vector<OutboxJob> jobs(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            jobs[std::size_t(i)].sopInstanceUid = QStringLiteral("1.2.3.%1").arg(i + 1);
        const std::unique_ptr<DcmDataset> dataset = CommitRequestDataset(transaction, jobs);
        T_DIMSE_Message message{};
        message.CommandField = DIMSE_N_EVENT_REPORT_RQ;
        T_DIMSE_N_EventReportRQ &request = message.msg.NEventReportRQ;
        request.MessageID = association_->nextMsgID++;
        // qstrncpy ends the copy with a zero within the size given, so a UID cannot run past its
        // fixed field.
        qstrncpy(request.AffectedSOPClassUID, kStorageCommitmentSopClass, sizeof request.AffectedSOPClassUID);
        qstrncpy(request.AffectedSOPInstanceUID, kStorageCommitmentInstance,
                 sizeof request.AffectedSOPInstanceUID);
        // In the DICOM standard, event type 1 reports that all the instances are committed; type 2
        // would report failures among them.
        request.EventTypeID = 1;
        request.DataSetType = DIMSE_DATASET_PRESENT;
        OFCondition cond = DIMSE_sendMessageUsingMemoryData(association_, 1, &message, nullptr, dataset.get(),
                                                            nullptr, nullptr);
        if (cond.bad())
            return cond;
        return answer(status);
    }

    // Waits for the listener's next word (30 s at most).
    OFCondition answer(Uint16 *status)
    {
        // The status is written only when a command has arrived, so on failure the caller keeps
        // its starting value. DIMSE_NONBLOCKING is what makes the 30 seconds count; a blocking
        // receive would ignore them.
        T_DIMSE_Message answer{};
        T_ASC_PresentationContextID context = 0;
        const OFCondition cond =
            DIMSE_receiveCommand(association_, DIMSE_NONBLOCKING, 30, &context, &answer, nullptr);
        if (cond.good())
            *status = answer.msg.NEventReportRSP.DimseStatus;
        return cond;
    }

    // Needs an open association. It is destroyed even if the release fails, which also sets the
    // pointer to null and leaves the destructor just the network to drop.
    OFCondition release()
    {
        const OFCondition cond = ASC_releaseAssociation(association_);
        ASC_destroyAssociation(&association_);
        return cond;
    }

    // Filled by open() when it returns DUL_ASSOCIATIONREJECTED; otherwise it stays zero.
    T_ASC_RejectParameters rejection{};

private:
    T_ASC_Network *network_ = nullptr;
    T_ASC_Parameters *parameters_ = nullptr;
    T_ASC_Association *association_ = nullptr;
};

// Tests change settings_ first and then call listen(), which passes them to a new listener. The
// client blocks the test's thread while the listener answers from another one, so reports_ is
// touched only under mutex_. The callback holds a pointer to the fixture; the listeners are locals
// of the tests and are gone before it.
class CommitListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_.localAeTitle = QStringLiteral("DIVARI");
        settings_.pacs = {QStringLiteral("127.0.0.1"), 4242, QStringLiteral("ORTHANC")};
        settings_.localPort = FreePort();
        // Whatever comes, nothing may land in the working folder.
        ASSERT_TRUE(work_.isValid());
        // The working folder belongs to the whole process, so the old one is kept and set again in
        // TearDown, which runs before work_ and its folder are removed.
        previous_ = QDir::currentPath();
        QDir::setCurrent(work_.path());
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    std::unique_ptr<DcmtkCommitListener> listen(CommitListenerLimits limits = {})
    {
        auto listener = std::make_unique<DcmtkCommitListener>(
            settings_,
            [this](const CommitReport &report) {
                std::lock_guard lock(mutex_);
                reports_.push_back(report);
            },
            limits);
        QString error;
        EXPECT_TRUE(listener->open(&error)) << error.toStdString();
        return listener;
    }
    // Hands out a copy made under the lock, so a test can go through it while the listener may
    // still add reports.
    std::vector<CommitReport> reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    DicomSettings settings_;
    QTemporaryDir work_;
    QString previous_;
    std::mutex mutex_;
    std::vector<CommitReport> reports_;
};

TEST_F(CommitListenerTest, TakesThePacsReportAndRefusesAnyoneAndAnythingElse)
{
    struct Case {
        const char *what;
        const char *calling;
        const char *called;
        const char *sopClass;
        const char *pacsHost; // the PACS as set
    };
    const Case refused[] = {
        {"another calling AE title", "INTRUDER", "DIVARI", kStorageCommitmentSopClass, "127.0.0.1"},
        {"another called AE title", "ORTHANC", "OTHER", kStorageCommitmentSopClass, "127.0.0.1"},
        {"verification only", "ORTHANC", "DIVARI", UID_VerificationSOPClass, "127.0.0.1"},
        {"a store", "ORTHANC", "DIVARI", UID_VLEndoscopicImageStorage, "127.0.0.1"},
        {"another address", "ORTHANC", "DIVARI", kStorageCommitmentSopClass, "10.9.9.9"},
    };
    for (const Case &c : refused) {
        settings_.pacs.host = QLatin1String(c.pacsHost);
        // Every turn has its own listener, so refused() counts from 0. It is destroyed at the end
        // of the turn, which frees the one port that all the turns use.
        const std::unique_ptr<DcmtkCommitListener> listener = listen();
        Client client;
        EXPECT_EQ(client.open(settings_.localPort, c.calling, c.called, c.sopClass), DUL_ASSOCIATIONREJECTED)
            << c.what;
        EXPECT_EQ(client.rejection.result, ASC_RESULT_REJECTEDPERMANENT) << c.what;
        EXPECT_EQ(listener->refused(), 1) << c.what;
    }

    // The PACS set by name is known by its AE title alone.
    settings_.pacs.host = QStringLiteral("localhost");
    const std::unique_ptr<DcmtkCommitListener> listener = listen();
    Client client;
    ASSERT_TRUE(client.open(settings_.localPort, "ORTHANC", "DIVARI", kStorageCommitmentSopClass).good());
    // Starts at a value that is not success, as success is 0 and a status never written would
    // otherwise look like one.
    Uint16 status = 0xffff;
    ASSERT_TRUE(client.report(QStringLiteral("2.25.77"), 3, &status).good());
    EXPECT_EQ(status, STATUS_Success);
    EXPECT_TRUE(client.release().good());
    // Read without polling: the test counts on the report having been handed over by the time the
    // release is answered.
    const std::vector<CommitReport> taken = reports();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].transactionUid, QStringLiteral("2.25.77"));
    EXPECT_EQ(taken[0].committed, (std::vector<QString>{QStringLiteral("1.2.3.1"), QStringLiteral("1.2.3.2"),
                                                        QStringLiteral("1.2.3.3")}));
    EXPECT_TRUE(
        QDir(work_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// One block for each limit, with a peer that would otherwise be accepted. The listener of a block
// is gone at its end, so the next can open the same port.
TEST_F(CommitListenerTest, ServesABoundedNumberOfAssociationsAndBytesForABoundedTime)
{
    {
        CommitListenerLimits limits;
        limits.associations = 1;
        const std::unique_ptr<DcmtkCommitListener> listener = listen(limits);
        Client first;
        ASSERT_TRUE(first.open(settings_.localPort, "ORTHANC", "DIVARI", kStorageCommitmentSopClass).good());
        Client second;
        EXPECT_EQ(second.open(settings_.localPort, "ORTHANC", "DIVARI", kStorageCommitmentSopClass),
                  DUL_ASSOCIATIONREJECTED);
        // Transient, unlike the permanent refusal of a wrong peer above: the same request may
        // succeed later, as the polling below shows.
        EXPECT_EQ(second.rejection.result, ASC_RESULT_REJECTEDTRANSIENT);
        EXPECT_EQ(second.rejection.reason, ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
        ASSERT_TRUE(first.release().good());
        // Once the first is done, another is served.
        ASSERT_TRUE(test::PollUntil([&] {
            // The listener may notice the release a moment late, so a refusal is tried again. Each
            // try needs a new Client, whose destructor clears up after a refused one.
            Client third;
            return third.open(settings_.localPort, "ORTHANC", "DIVARI", kStorageCommitmentSopClass).good() &&
                   third.release().good();
        }));
    }
    {
        CommitListenerLimits limits;
        limits.bytes = 4096;
        const std::unique_ptr<DcmtkCommitListener> listener = listen(limits);
        Client client;
        ASSERT_TRUE(client.open(settings_.localPort, "ORTHANC", "DIVARI", kStorageCommitmentSopClass).good());
        // The value is not looked at. The failure may come while sending or while waiting for the
        // answer, and report() gives either back as a bad condition.
        Uint16 status = 0;
        // About 30 bytes an instance: far more than 4 KiB in all.
        EXPECT_TRUE(client.report(QStringLiteral("2.25.78"), 500, &status).bad());
    }
    {
        CommitListenerLimits limits;
        // Far below the 30 seconds that answer() waits, so it is the listener that ends the
        // association. The client's own timeout would give another condition than the abort
        // expected here.
        limits.seconds = 1;
        const std::unique_ptr<DcmtkCommitListener> listener = listen(limits);
        Client client;
        ASSERT_TRUE(client.open(settings_.localPort, "ORTHANC", "DIVARI", kStorageCommitmentSopClass).good());
        // A peer that holds the association and says nothing is dropped.
        Uint16 status = 0;
        EXPECT_EQ(client.answer(&status), DUL_PEERABORTEDASSOCIATION);
    }
    // Covers all three blocks: the report that was too long must not have been handed over in part
    // either.
    EXPECT_TRUE(reports().empty());
}

} // namespace
} // namespace divari
