// DICOM over TLS against the lab's Orthanc with DicomTlsEnabled: a test CA,
// Orthanc's, this station's and the refused certificates are made here with
// openssl, and Orthanc restarts on the same database with or without TLS.
#include "DicomTestObjects.h"
#include "PacsLab.h"
#include "dicom/dcmtk/DcmtkCommitListener.h"
#include "dicom/dcmtk/DcmtkNetwork.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DcmtkStorageCommitter.h"
#include "dicom/dcmtk/DcmtkWorklist.h"
#include "dicom/outbox/Outbox.h"
#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace divari::test {
namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

bool OpenSsl(const QStringList &arguments)
{
    QByteArray output;
    const bool ran = RunTool(QStringLiteral("openssl"), arguments, &output);
    EXPECT_TRUE(ran) << "openssl " << arguments.join(QLatin1Char(' ')).toStdString() << ":\n"
                     << output.toStdString();
    return ran;
}

// The lab's certificates: two CAs and what they signed, in one folder.
class Certificates {
public:
    bool make()
    {
        return dir_.isValid() && ca("ca", "Lab CA") && ca("other-ca", "Other CA") &&
               sign("orthanc", "orthanc-lab", "ca", 30, "subjectAltName=IP:127.0.0.1,DNS:localhost") &&
               sign("orthanc-expired", "orthanc-lab", "ca", -1,
                    "subjectAltName=IP:127.0.0.1,DNS:localhost") &&
               sign("client", "DIVARI", "ca", 30, "") && sign("client-expired", "DIVARI", "ca", -1, "") &&
               sign("client-other", "DIVARI", "other-ca", 30, "") && orthancFolder("tls", "orthanc") &&
               orthancFolder("tls-expired", "orthanc-expired") &&
               QFile::copy(path("client.key"), path("client-open.key")) &&
               QFile::setPermissions(path("client-open.key"),
                                     kOwnerOnly | QFile::ReadGroup | QFile::ReadOther);
    }
    QString path(const QString &name) const { return dir_.filePath(name); }

private:
    bool ca(const char *name, const char *subject)
    {
        const QString base = path(QLatin1String(name));
        return OpenSsl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj",
                        QStringLiteral("/CN=%1").arg(QLatin1String(subject)), "-keyout", base + ".key",
                        "-out", base + ".crt"});
    }
    // A certificate valid for `days` from now (negative: expired), signed by
    // the CA `by`, with an extensions line when given.
    bool sign(const char *name, const char *subject, const char *by, int days, const char *extensions)
    {
        const QString base = path(QLatin1String(name));
        const QString signer = path(QLatin1String(by));
        if (!OpenSsl({"req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj",
                      QStringLiteral("/CN=%1").arg(QLatin1String(subject)), "-keyout", base + ".key", "-out",
                      base + ".csr"}))
            return false;
        QStringList arguments = {"x509",
                                 "-req",
                                 "-sha256",
                                 "-in",
                                 base + ".csr",
                                 "-CA",
                                 signer + ".crt",
                                 "-CAkey",
                                 signer + ".key",
                                 "-set_serial",
                                 QString::number(++serial_),
                                 "-days",
                                 QString::number(days),
                                 "-out",
                                 base + ".crt"};
        if (*extensions) {
            QFile file(base + ".ext");
            if (!file.open(QIODevice::WriteOnly) || file.write(extensions) < 0)
                return false;
            file.close();
            arguments << "-extfile" << base + ".ext";
        }
        return OpenSsl(arguments) && QFile::setPermissions(base + ".key", kOwnerOnly);
    }
    // What pacslab/orthanc reads with PACSLAB_TLS: Orthanc's certificate
    // and key, and the CA its clients' certificates must come from.
    bool orthancFolder(const char *folder, const char *certificate)
    {
        const QString target = path(QLatin1String(folder));
        const QString from = path(QLatin1String(certificate));
        return QDir().mkpath(target) && QFile::copy(from + ".crt", target + "/orthanc.crt") &&
               QFile::copy(from + ".key", target + "/orthanc.key") &&
               QFile::copy(path("ca.crt"), target + "/trusted.crt");
    }

    QTemporaryDir dir_;
    int serial_ = 1;
};

struct BatchRun {
    SendResult batch;
    int jobsTold = 0;
};

BatchRun Send(const DicomSettings &settings, const OutboxJob &job)
{
    BatchRun run;
    DcmtkObjectSender sender(settings);
    run.batch = sender.sendBatch({job}, [&](std::size_t, const SendResult &) { ++run.jobsTold; });
    return run;
}

// Turns the event loop until `done` holds; the limit only ends a hang.
template <typename Done> bool WaitFor(Done done)
{
    QDeadlineTimer guard(90000);
    while (!done()) {
        if (guard.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

class PacsTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QString why;
        if (!PacsLab::inside(&why))
            return;
        certificates_ = std::make_unique<Certificates>();
        made_ = certificates_->make();
    }
    static void TearDownTestSuite() { certificates_.reset(); }

    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(PacsLab::inside(&why)) << why.toStdString();
        ASSERT_TRUE(made_) << "the lab's certificates could not be made";
    }

    // Orthanc on the same database, speaking TLS with the certificates of
    // `folder` ("tls", "tls-expired"), or plain DICOM (empty).
    static void RestartOrthanc(const QString &folder)
    {
        if (folder == orthancTls_)
            return;
        ASSERT_TRUE(PacsLab::stopOrthanc());
        if (folder.isEmpty())
            qunsetenv("PACSLAB_TLS");
        else
            qputenv("PACSLAB_TLS", QFile::encodeName(certificates_->path(folder)));
        ASSERT_TRUE(PacsLab::startOrthanc());
        orthancTls_ = folder;
    }

    // The lab's settings over TLS with this station's good certificate.
    static DicomSettings TlsSettings()
    {
        DicomSettings settings = PacsLab::settings();
        settings.tls = true;
        settings.tlsCertificate = certificates_->path("client.crt");
        settings.tlsPrivateKey = certificates_->path("client.key");
        settings.tlsCa = certificates_->path("ca.crt");
        return settings;
    }

    OutboxJob still(const QString &name)
    {
        return TestJob(DicomObjectKind::Still, WriteTestStill(files_.path(), name), TestStudy(false));
    }

    static inline std::unique_ptr<Certificates> certificates_;
    static inline bool made_ = false;
    static inline QString orthancTls_; // the lab starts Orthanc without TLS
    QTemporaryDir files_;
};

TEST_F(PacsTlsTest, AStillIsStoredOverTlsAndReadBackAndAPlainClientIsRefused)
{
    RestartOrthanc(QStringLiteral("tls"));
    const OutboxJob job = still(QStringLiteral("secure"));
    const BatchRun secure = Send(TlsSettings(), job);
    EXPECT_EQ(secure.batch.outcome, SendOutcome::Stored) << secure.batch.text.toStdString();
    EXPECT_EQ(secure.jobsTold, 1);
    const QStringList ids = PacsLab::instancesWithUid(job.sopInstanceUid);
    ASSERT_EQ(ids.size(), 1);
    const RestAnswer file = PacsLab::get(QStringLiteral("/instances/%1/file").arg(ids[0]));
    EXPECT_EQ(file.status, 200);
    EXPECT_GT(file.body.size(), 1000);

    // Both peer tests over TLS; the worklist by name, which the certificate
    // names too.
    DicomSettings byName = TlsSettings();
    byName.worklist.host = QStringLiteral("localhost");
    const PeerAnswer pacs = TestPacsAssociation(TlsSettings());
    EXPECT_TRUE(pacs.ok) << pacs.text.toStdString();
    const PeerAnswer worklist = TestWorklistQuery(byName);
    EXPECT_TRUE(worklist.ok) << worklist.text.toStdString();

    const OutboxJob plain = still(QStringLiteral("plain"));
    const BatchRun refused = Send(PacsLab::settings(), plain);
    EXPECT_NE(refused.batch.outcome, SendOutcome::Stored) << refused.batch.text.toStdString();
    EXPECT_TRUE(PacsLab::instancesWithUid(plain.sopInstanceUid).isEmpty());
}

// Each refusal is the configuration's, gives its reason, and stores nothing:
// for the outbox's sender, "Test PACS" and "Test Worklist" alike.
TEST_F(PacsTlsTest, UntrustedExpiredOrMisnamedPeersAndUnusableOwnFilesSendNothing)
{
    using Edit = std::function<void(DicomSettings &, const Certificates &)>;
    const struct {
        const char *what;
        const char *orthanc; // its TLS folder; empty: plain DICOM
        Edit edit;
        const char *says;
    } cases[] = {
        {"server certificate from another CA", "tls",
         [](DicomSettings &s, const Certificates &c) { s.tlsCa = c.path("other-ca.crt"); },
         "is not signed by the trusted CA"},
        {"wrong host", "tls",
         [](DicomSettings &s, const Certificates &) { s.pacs.host = s.worklist.host = "127.0.0.2"; },
         "does not name the host 127.0.0.2"},
        {"this station's certificate from another CA", "tls",
         [](DicomSettings &s, const Certificates &c) {
             s.tlsCertificate = c.path("client-other.crt");
             s.tlsPrivateKey = c.path("client-other.key");
         },
         "does it trust this station's certificate"},
        {"expired server certificate", "tls-expired", [](DicomSettings &, const Certificates &) {},
         "its certificate has expired"},
        {"plain peer", "", [](DicomSettings &, const Certificates &) {}, "speaks no TLS on this port"},
        // Refused before any connection: the port is closed, and a
        // connection would say "Connection refused".
        {"key readable by others", "tls",
         [](DicomSettings &s, const Certificates &c) {
             s.tlsPrivateKey = c.path("client-open.key");
             s.pacs.port = s.worklist.port = 4243;
         },
         "can be read by other users"},
        {"expired own certificate", "tls",
         [](DicomSettings &s, const Certificates &c) {
             s.tlsCertificate = c.path("client-expired.crt");
             s.pacs.port = s.worklist.port = 4243;
         },
         "This station's certificate"},
        {"missing CA file", "tls",
         [](DicomSettings &s, const Certificates &c) {
             s.tlsCa = c.path("none.crt");
             s.pacs.port = s.worklist.port = 4243;
         },
         "is missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RestartOrthanc(QLatin1String(c.orthanc));
        DicomSettings settings = TlsSettings();
        c.edit(settings, *certificates_);
        const OutboxJob job = still(QStringLiteral("refused"));
        const BatchRun run = Send(settings, job);
        EXPECT_EQ(run.batch.outcome, SendOutcome::ConfigurationFailure) << run.batch.text.toStdString();
        EXPECT_TRUE(run.batch.text.contains(QLatin1String(c.says))) << run.batch.text.toStdString();
        EXPECT_EQ(run.jobsTold, 0);
        EXPECT_TRUE(PacsLab::instancesWithUid(job.sopInstanceUid).isEmpty());
        for (const PeerAnswer &answer : {TestPacsAssociation(settings), TestWorklistQuery(settings)}) {
            EXPECT_FALSE(answer.ok) << answer.text.toStdString();
            EXPECT_TRUE(answer.text.contains(QLatin1String(c.says))) << answer.text.toStdString();
        }
    }
}

// Orthanc takes the commitment request over TLS and sends its report over
// TLS to the listening port (its entry for DIVARI uses TLS), which takes
// nothing else: neither a plain client nor a TLS one whose certificate is
// not the PACS's.
TEST_F(PacsTlsTest, AStillSentOverTlsIsCommittedOverTlsAndTheListeningPortRefusesOthers)
{
    RestartOrthanc(QStringLiteral("tls"));
    DicomSettings settings = TlsSettings();
    settings.commit = true;
    settings.localPort = 11113;
    RecordingMessageService messages;
    Outbox outbox(files_.filePath(QStringLiteral("outbox")), messages);
    DcmtkCommitListener listener(settings,
                                 [&](const CommitReport &report) { outbox.commitReported(report); });
    QString error;
    ASSERT_TRUE(listener.open(&error)) << error.toStdString();

    const OutboxJob job = still(QStringLiteral("committed"));
    ASSERT_TRUE(outbox.enqueue(job));
    outbox.setCommitter(std::make_unique<DcmtkStorageCommitter>(settings));
    outbox.setSender(std::make_unique<DcmtkObjectSender>(settings));
    ASSERT_TRUE(WaitFor([&] { return outbox.stateOf(job.sourcePath) == OutboxState::Committed; }))
        << "refused " << listener.refused();
    EXPECT_EQ(PacsLab::instancesWithUid(job.sopInstanceUid).size(), 1);
    const int reports = listener.reports();
    EXPECT_GE(reports, 1);
    EXPECT_EQ(listener.refused(), 0);

    const QStringList echo = {"-aet", "ORTHANC", "-aec", "DIVARI"};
    const QStringList port = {"127.0.0.1", "11113"};
    const QString ca = certificates_->path("ca.crt");
    const struct {
        const char *what;
        QStringList tls;
    } cases[] = {
        {"a plain client", {}},
        {"a certificate from another CA",
         {"+tls", certificates_->path("client-other.key"), certificates_->path("client-other.crt"), "+cf",
          ca}},
        // From the right CA, but it does not name the PACS's host.
        {"a certificate that is not the PACS's",
         {"+tls", certificates_->path("client.key"), certificates_->path("client.crt"), "+cf", ca}},
    };
    int refused = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray output;
        EXPECT_FALSE(RunTool(QStringLiteral("echoscu"), echo + c.tls + port, &output))
            << output.toStdString();
        // Refused before any association: its TLS, not its AE title or service.
        EXPECT_FALSE(output.contains("Association Rejected")) << output.toStdString();
        // A TLS refusal reaches the peer before the listener counts it.
        ++refused;
        EXPECT_TRUE(WaitFor([&] { return listener.refused() >= refused; }));
        EXPECT_EQ(listener.refused(), refused);
    }
    EXPECT_EQ(listener.reports(), reports);
}

} // namespace divari::test
