// The DICOM code against the lab's Orthanc: the worklist, stores read back
// over REST, and the failures an outbox must tell apart.
#include "DicomTestObjects.h"
#include "PacsLab.h"

#include "dicom/ExaminationStudy.h"
#include "dicom/dcmtk/DcmtkNetwork.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DcmtkWorklist.h"
#include "storage/recording/Mp4Remux.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace divari;
using namespace divari::test;

namespace {

// Both names are what the worklist must give after decoding. This one is also written into its
// entry as UTF-8, while the next is only compared, since its entry is spelled out in ISO 2022
// bytes.
const QString kUtf8Name = QStringLiteral("HONG^GILDONG=홍^길동");
const QString kIso2022Name = QStringLiteral("KIM^MINSU=김^민수");

// Builds one worklist entry whose identifiers all derive from the patient id: "WL-1" gives
// ACC-WL-1, RP-WL-1 and SPS-WL-1, which the tests expect literally. The study UID is new on each
// call. Modality, station and day belong to the scheduled step, so they stand inside the sequence
// item, and since item and sequence have undefined length, both need their delimiter lines at the
// end.
QByteArray WorklistDump(const QByteArray &characterSet, const QByteArray &name, const QByteArray &patientId,
                        const QByteArray &modality, const QByteArray &station, const QDate &day)
{
    return "(0008,0005) CS [" + characterSet + "]\n(0010,0010) PN [" + name + "]\n(0010,0020) LO [" +
           patientId + "]\n(0010,0030) DA [19700101]\n(0010,0040) CS [M]\n(0008,0050) SH [ACC-" + patientId +
           "]\n(0020,000d) UI [" + NewDicomUid().toLatin1() +
           "]\n(0008,0090) PN [KIM^DOCTOR]\n(0032,1060) LO [Gastroscopy]\n(0040,1001) SH [RP-" + patientId +
           "]\n(0040,0100) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
           "(0008,0060) CS [" +
           modality + "]\n(0040,0001) AE [" + station + "]\n(0040,0002) DA [" +
           day.toString(QStringLiteral("yyyyMMdd")).toLatin1() +
           "]\n(0040,0003) TM [093000]\n(0040,0007) LO [Upper GI endoscopy]\n(0040,0009) SH [SPS-" +
           patientId +
           "]\n(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n";
}

// The map sorts by patient id, so tests can compare lists of ids whatever order the PACS answered
// in. Of two items with the same id the later one stays.
std::map<QString, WorklistItem> ById(const std::vector<WorklistItem> &items)
{
    std::map<QString, WorklistItem> byId;
    for (const WorklistItem &item : items)
        byId[item.patientId] = item;
    return byId;
}

// Turns the event loop until `done` holds; the limit only ends a hang.
template <typename Done> bool WaitFor(Done done)
{
    // In milliseconds, so one minute. The condition is tested before the limit, and one that
    // already holds returns without turning the loop.
    QDeadlineTimer guard(60000);
    while (!done()) {
        if (guard.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// `batch` is what sendBatch returned for the whole run; `jobs` has an entry just for the indexes
// reported through the callback. A missing index means the job was not told as ended, which the
// failure tests rely on.
struct BatchRun {
    SendResult batch;
    std::map<std::size_t, SendResult> jobs;
};

// Sends with a fresh sender and returns when the batch is over. The callback writes into the local
// `run` by reference, so it must not run after sendBatch has returned. The keys are positions in
// the `jobs` passed here, not in a longer list the caller may have cut them from.
BatchRun Send(const DicomSettings &settings, const std::vector<OutboxJob> &jobs)
{
    BatchRun run;
    DcmtkObjectSender sender(settings);
    run.batch = sender.sendBatch(
        jobs, [&](std::size_t index, const SendResult &result) { run.jobs[index] = result; });
    return run;
}

// Reads one top-level tag by its name from Orthanc's JSON. A missing tag, a value that is no
// string or a failed request all give an empty string, so a comparison with a non-empty value
// fails on each of them.
QString Tag(const QString &instance, const char *name)
{
    return PacsLab::get(QStringLiteral("/instances/%1/simplified-tags").arg(instance))
        .json()
        .object()
        .value(QLatin1String(name))
        .toString();
}

} // namespace

// The worklist entries are written once and shared by the tests, while `files_` is new for each
// test because GoogleTest builds a fixture object per test. Stored instances stay in Orthanc from
// one test to the next, so the tests look for their own SOP Instance UIDs and don't count what the
// database holds.
class PacsTest : public ::testing::Test {
protected:
    // Outside the lab this returns quietly and leaves `written_` false; SetUp then fails each test
    // with the reason.
    static void SetUpTestSuite()
    {
        QString why;
        if (!PacsLab::inside(&why))
            return;
        const QDate today = QDate::currentDate();
        // Korean in KS X 1001 after the ISO 2022 escape: 김 B1E8, 민 B9CE, 수 BCF6.
        const QByteArray iso2022 = "KIM^MINSU=\x1B$)C\xB1\xE8^\x1B$)C\xB9\xCE\xBC\xF6";
        // WL-1 is today's endoscopy entry for this station. The other three each differ from it in
        // one matching key: WL-2 in the station, WL-3 in the day, WL-4 in the modality. A query
        // for today's ES steps must so find WL-1 and WL-2, or WL-1 alone with the station filter.
        // In WL-2's character set the empty value before the backslash stands for the default
        // repertoire, used until the escape sequence switches to Korean. The chain stops at the
        // first entry that can't be written.
        written_ = PacsLab::writeWorklist("utf8", WorklistDump("ISO_IR 192", kUtf8Name.toUtf8(), "WL-1", "ES",
                                                               "DIVARI", today)) &&
                   PacsLab::writeWorklist(
                       "iso2022", WorklistDump("\\ISO 2022 IR 149", iso2022, "WL-2", "ES", "OTHER", today)) &&
                   PacsLab::writeWorklist("tomorrow", WorklistDump("ISO_IR 192", "LEE^TOMORROW", "WL-3", "ES",
                                                                   "DIVARI", today.addDays(1))) &&
                   PacsLab::writeWorklist(
                       "ct", WorklistDump("ISO_IR 192", "PARK^CT", "WL-4", "CT", "DIVARI", today));
    }

    // A fatal failure here keeps GoogleTest from running the test's body, so the tests may take
    // the lab and the four entries as given.
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(PacsLab::inside(&why)) << why.toStdString();
        ASSERT_TRUE(written_) << "the worklist entries could not be written";
    }

    // Asks the PACS for WL-1 on each call, so Orthanc must be running. ASSERT macros can't be used
    // in a function that returns a value: when WL-1 is missing, the EXPECT marks the test as
    // failed and a study for the typed number is returned so that the test can go on.
    ExaminationStudy worklistStudy()
    {
        const WorklistAnswer answer = FindWorklist(PacsLab::settings(), QDate::currentDate());
        const auto items = ById(answer.items);
        EXPECT_TRUE(items.count(QStringLiteral("WL-1"))) << answer.text.toStdString();
        return items.count(QStringLiteral("WL-1"))
                   ? StudyFromWorklistItem(items.at(QStringLiteral("WL-1")), QDateTime::currentDateTime())
                   : StudyForTypedNumber(QStringLiteral("WL-1"), QDateTime::currentDateTime());
    }

    // Static because SetUpTestSuite sets it before the first fixture object exists.
    static inline bool written_ = false;
    QTemporaryDir files_;
};

TEST_F(PacsTest, WorklistOfTodayForEndoscopyWithAndWithoutTheStationFilterInUtf8)
{
    DcmtkNetwork network;
    QObject context;
    for (const bool stationOnly : {false, true}) {
        SCOPED_TRACE(stationOnly ? "station only" : "all stations");
        DicomSettings settings = PacsLab::settings();
        settings.stationOnly = stationOnly;
        // Empty until the callback has run, which tells "no answer yet" from an answer that
        // reports a failure. It is made anew for each pass, so the second query can't be satisfied
        // by the first one's answer.
        std::optional<WorklistAnswer> answer;
        network.queryWorklist(settings, QDate::currentDate(), &context,
                              [&](WorklistAnswer a) { answer = std::move(a); });
        ASSERT_TRUE(WaitFor([&] { return answer.has_value(); }));
        ASSERT_TRUE(answer->ok) << answer->text.toStdString();
        const auto items = ById(answer->items);
        // Comparing the whole list of ids also proves that WL-3 (tomorrow) and WL-4 (CT) stay out
        // in both passes.
        std::vector<QString> ids;
        for (const auto &[id, item] : items)
            ids.push_back(id);
        if (stationOnly)
            EXPECT_EQ(ids, std::vector<QString>{QStringLiteral("WL-1")});
        else
            EXPECT_EQ(ids, (std::vector<QString>{QStringLiteral("WL-1"), QStringLiteral("WL-2")}));
        ASSERT_TRUE(items.count(QStringLiteral("WL-1")));
        const WorklistItem &first = items.at(QStringLiteral("WL-1"));
        EXPECT_EQ(first.patientName, kUtf8Name);
        EXPECT_EQ(first.accessionNumber, QStringLiteral("ACC-WL-1"));
        EXPECT_EQ(first.requestedProcedureId, QStringLiteral("RP-WL-1"));
        EXPECT_EQ(first.scheduledProcedureStepId, QStringLiteral("SPS-WL-1"));
        EXPECT_EQ(first.scheduledStationAeTitle, QStringLiteral("DIVARI"));
        EXPECT_EQ(first.modality, QStringLiteral("ES"));
        // The entry's UID was generated while writing the dump and not kept, so its form is
        // checked and not its value.
        EXPECT_TRUE(IsValidDicomUid(first.studyInstanceUid)) << first.studyInstanceUid.toStdString();
        // With the station filter WL-2 is rightly absent, and at() would throw.
        if (!stationOnly) {
            ASSERT_TRUE(items.count(QStringLiteral("WL-2")));
            EXPECT_EQ(items.at(QStringLiteral("WL-2")).patientName, kIso2022Name);
        }
    }
}

TEST_F(PacsTest, StillAndReportArriveWithTheWorklistsStudyAndPassDciodvfy)
{
    const ExaminationStudy study = worklistStudy();
    const QString still = WriteTestStill(files_.path(), QStringLiteral("still"), 1280, 720);
    const QString report = WriteTestPdf(files_.path(), QStringLiteral("report"));
    const std::vector<OutboxJob> jobs = {TestJob(DicomObjectKind::Still, still, study),
                                         TestJob(DicomObjectKind::Report, report, study)};
    const BatchRun run = Send(PacsLab::settings(), jobs);
    EXPECT_EQ(run.batch.outcome, SendOutcome::Stored) << run.batch.text.toStdString();
    ASSERT_EQ(run.jobs.size(), 2u);

    // Row i belongs to jobs[i], so both lists must keep the same order. The still is a VL
    // Endoscopic Image in JPEG Baseline, the report an Encapsulated PDF in Explicit VR Little
    // Endian.
    const struct {
        const char *sopClass;
        const char *transferSyntax;
    } expected[] = {{"1.2.840.10008.5.1.4.1.1.77.1.1", "1.2.840.10008.1.2.4.50"},
                    {"1.2.840.10008.5.1.4.1.1.104.1", "1.2.840.10008.1.2.1"}};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].sourcePath.toStdString());
        EXPECT_EQ(run.jobs.at(i).outcome, SendOutcome::Stored) << run.jobs.at(i).text.toStdString();
        const QStringList ids = PacsLab::instancesWithUid(jobs[i].sopInstanceUid);
        // Fatal, because ids[0] is read from here on; more than one id would mean the instance was
        // kept twice.
        ASSERT_EQ(ids.size(), 1);
        const QString metadata = QStringLiteral("/instances/%1/metadata/").arg(ids[0]);
        EXPECT_EQ(PacsLab::get(metadata + QStringLiteral("SopClassUid")).body, expected[i].sopClass);
        EXPECT_EQ(PacsLab::get(metadata + QStringLiteral("TransferSyntax")).body, expected[i].transferSyntax);
        EXPECT_EQ(Tag(ids[0], "PatientID"), QStringLiteral("WL-1"));
        EXPECT_EQ(Tag(ids[0], "PatientName"), kUtf8Name);
        EXPECT_EQ(Tag(ids[0], "StudyInstanceUID"), study.studyInstanceUid);
        EXPECT_EQ(Tag(ids[0], "AccessionNumber"), QStringLiteral("ACC-WL-1"));

        // Fetches the object as Orthanc gives it back, so that dciodvfy judges what arrived and
        // not what the sender meant to send.
        const RestAnswer file = PacsLab::get(QStringLiteral("/instances/%1/file").arg(ids[0]));
        ASSERT_EQ(file.status, 200);
        const QString copy = files_.filePath(QStringLiteral("arrived-%1.dcm").arg(i));
        QFile out(copy);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.body);
        // Closed before the check, since dciodvfy reads the file by its path and buffered bytes
        // would be missing.
        out.close();
        // No value means the tool could not be used, an empty list that it found no errors.
        // Without the assertion a lab lacking dciodvfy would look no different from a failed
        // object.
        const std::optional<QStringList> errors = DciodvfyErrors(copy);
        ASSERT_TRUE(errors) << "dciodvfy is missing (pacslab/install-deps)";
        EXPECT_TRUE(errors->isEmpty()) << errors->join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(PacsTest, ARecordingArrivesAsVideoWhoseFrameIsTheMp4ByteForByte)
{
    // 10 s at 720p60 through the program's recorder, with a still beside it
    // in the same batch.
    const ExaminationStudy study = worklistStudy();
    // 600 frames at 60 per second make the 10 s, and the same 600 must come back as NumberOfFrames
    // below. An empty path means the recording was not made.
    const QString avi = WriteTestRecording(files_.path(), QStringLiteral("recording"), 1280, 720, 60.0, 600);
    ASSERT_FALSE(avi.isEmpty());
    const QString still = WriteTestStill(files_.path(), QStringLiteral("still"));
    // The MP4 the sender makes, made once more the same way.
    const QString reference = files_.filePath(QStringLiteral("reference.mp4"));
    // The comparison at the end needs the remux to give the same bytes for the same recording, so
    // anything that varies by run, such as a creation time in the MP4, would break this test.
    const Mp4RemuxResult remux = RemuxRecordingToMp4(avi.toStdString(), reference.toStdString());
    ASSERT_TRUE(remux.ok) << remux.error;
    QFile referenceFile(reference);
    ASSERT_TRUE(referenceFile.open(QIODevice::ReadOnly));
    QByteArray mp4 = referenceFile.readAll();

    const QString temporary = files_.filePath(QStringLiteral("outbox/recordings"));
    DicomObjectOptions objects;
    // A folder of the test's own, so that whatever is left in it after the batch comes from this
    // sender.
    objects.temporaryFolder = temporary;
    DcmtkObjectSender sender(PacsLab::settings(), nullptr, objects);
    const std::vector<OutboxJob> jobs = {TestJob(DicomObjectKind::Recording, avi, study),
                                         TestJob(DicomObjectKind::Still, still, study)};
    std::map<std::size_t, SendResult> ended;
    // Called directly and not through Send(), which builds its sender without object options and
    // so could not set the temporary folder.
    const SendResult batch =
        sender.sendBatch(jobs, [&](std::size_t index, const SendResult &result) { ended[index] = result; });
    EXPECT_EQ(batch.outcome, SendOutcome::Stored) << batch.text.toStdString();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended.at(0).outcome, SendOutcome::Stored) << ended.at(0).text.toStdString();
    EXPECT_EQ(ended.at(1).outcome, SendOutcome::Stored) << ended.at(1).text.toStdString();
    EXPECT_TRUE(QDir(temporary).isEmpty()) << "the MP4 was left after the send";

    const QStringList ids = PacsLab::instancesWithUid(jobs[0].sopInstanceUid);
    ASSERT_EQ(ids.size(), 1);
    const QString metadata = QStringLiteral("/instances/%1/metadata/").arg(ids[0]);
    // Video Endoscopic Image Storage, and below it the transfer syntax for MPEG-4 AVC/H.264 High
    // Profile at level 4.1.
    EXPECT_EQ(PacsLab::get(metadata + QStringLiteral("SopClassUid")).body,
              "1.2.840.10008.5.1.4.1.1.77.1.1.1");
    EXPECT_EQ(PacsLab::get(metadata + QStringLiteral("TransferSyntax")).body, "1.2.840.10008.1.2.4.102");
    EXPECT_EQ(Tag(ids[0], "NumberOfFrames"), QStringLiteral("600"));
    EXPECT_EQ(Tag(ids[0], "StudyInstanceUID"), study.studyInstanceUid);
    EXPECT_EQ(Tag(ids[0], "PatientID"), QStringLiteral("WL-1"));
    // Frame 0 holds the whole MP4 stream although the object counts 600 frames, because the video
    // is encapsulated as one piece. "raw" returns it without decoding, which the byte comparison
    // needs.
    const RestAnswer frame = PacsLab::get(QStringLiteral("/instances/%1/frames/0/raw").arg(ids[0]));
    ASSERT_EQ(frame.status, 200);
    // The fragment's pad byte, when the MP4's length is odd.
    if (mp4.size() % 2 != 0)
        mp4.append('\0');
    // The sizes are compared apart from the contents so that a cut or padded stream shows its two
    // lengths. The contents go through EXPECT_TRUE, as EXPECT_EQ would print both videos on a
    // mismatch.
    EXPECT_EQ(frame.body.size(), mp4.size());
    EXPECT_TRUE(frame.body == mp4) << "the stored MP4 differs from the one made";

    const RestAnswer file = PacsLab::get(QStringLiteral("/instances/%1/file").arg(ids[0]));
    ASSERT_EQ(file.status, 200);
    const QString copy = files_.filePath(QStringLiteral("arrived-recording.dcm"));
    QFile out(copy);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file.body);
    out.close();
    const std::optional<QStringList> errors = DciodvfyErrors(copy);
    ASSERT_TRUE(errors) << "dciodvfy is missing (pacslab/install-deps)";
    EXPECT_TRUE(errors->isEmpty()) << errors->join(QLatin1Char('\n')).toStdString();
}

TEST_F(PacsTest, AResendOfTheSameInstanceIsStoredAndKeptOnce)
{
    // Built once and sent twice: the job carries its SOP Instance UID, so both attempts offer the
    // same instance. A job made inside the loop could get a UID of its own and the test would no
    // longer be about a resend.
    const OutboxJob job = TestJob(DicomObjectKind::Still,
                                  WriteTestStill(files_.path(), QStringLiteral("again")), worklistStudy());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const BatchRun run = Send(PacsLab::settings(), {job});
        EXPECT_EQ(run.batch.outcome, SendOutcome::Stored) << run.batch.text.toStdString();
        ASSERT_EQ(run.jobs.size(), 1u);
        EXPECT_EQ(run.jobs.at(0).outcome, SendOutcome::Stored) << run.jobs.at(0).text.toStdString();
    }
    // Both sends were answered as stored, yet a single copy may remain. This is what lets an
    // outbox repeat a store whose answer it lost.
    EXPECT_EQ(PacsLab::instancesWithUid(job.sopInstanceUid).size(), 1);
}

TEST_F(PacsTest, RefusalsCountAsTheConfigurationsFaultAndAClosedPortAsPassing)
{
    // The study is fetched with the good settings before any case changes them, so the refusals
    // below concern the store alone.
    const OutboxJob job = TestJob(DicomObjectKind::Still,
                                  WriteTestStill(files_.path(), QStringLiteral("refused")), worklistStudy());
    // The outcome decides what an outbox may do next: a temporary failure can pass with a later
    // try, a configuration failure needs someone to change the settings. Each case departs from
    // the lab's settings in one value. Orthanc listens on 4242, and nothing is expected on 4243.
    // The texts are matched as parts of the message.
    const struct {
        const char *what;
        QString callingAe;
        QString calledAe;
        uint16_t port;
        SendOutcome outcome;
        const char *text;
    } cases[] = {
        {"unknown calling AE title", QStringLiteral("STRANGER"), QStringLiteral("ORTHANC"), 4242,
         SendOutcome::ConfigurationFailure, "the PACS ended the first store of each association"},
        {"wrong called AE title", QStringLiteral("DIVARI"), QStringLiteral("WRONG"), 4242,
         SendOutcome::ConfigurationFailure, "Called AE Title Not Recognized"},
        {"closed port", QStringLiteral("DIVARI"), QStringLiteral("ORTHANC"), 4243,
         SendOutcome::TemporaryFailure, "Connection refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DicomSettings settings = PacsLab::settings();
        settings.localAeTitle = c.callingAe;
        settings.pacs.aeTitle = c.calledAe;
        settings.pacs.port = c.port;
        const BatchRun run = Send(settings, {job});
        // In these cases the failure belongs to the batch and not to an object, so the callback
        // must not have been called for the job.
        EXPECT_TRUE(run.jobs.empty());
        EXPECT_EQ(run.batch.outcome, c.outcome) << run.batch.text.toStdString();
        EXPECT_TRUE(run.batch.text.contains(QLatin1String(c.text))) << run.batch.text.toStdString();
    }
    // Looked up once after the loop: one stored copy from any of the three cases would show here.
    EXPECT_TRUE(PacsLab::instancesWithUid(job.sopInstanceUid).isEmpty());
}

TEST_F(PacsTest, PeerTestsShowThePeersAnswer)
{
    DcmtkNetwork network;
    QObject context;
    DicomSettings wrong = PacsLab::settings();
    // Both titles are changed, so the same settings serve the PACS test and the worklist test;
    // each of them uses just its own peer.
    wrong.pacs.aeTitle = QStringLiteral("WRONG");
    wrong.worklist.aeTitle = QStringLiteral("WRONG");
    DicomSettings stranger = PacsLab::settings();
    stranger.localAeTitle = QStringLiteral("STRANGER");
    // `pacs` chooses the test to run, `ok` is the expected verdict and `text` a part of the
    // expected message. The "2" in the worklist's answer counts WL-1 and WL-2, so another
    // endoscopy entry for today in SetUpTestSuite changes it. The same wrong title is worded
    // differently by the two tests, hence the separate texts.
    const struct {
        const char *what;
        DicomSettings settings;
        bool pacs;
        bool ok;
        const char *text;
    } cases[] = {
        {"PACS", PacsLab::settings(), true, true, "association accepted"},
        {"worklist", PacsLab::settings(), false, true, "2 scheduled procedure step(s)"},
        {"PACS, wrong called AE title", wrong, true, false, "Called AE Title Not Recognized"},
        {"worklist, wrong called AE title", wrong, false, false, "Association Rejected"},
        {"worklist, unknown calling AE title", stranger, false, false, "Peer aborted Association"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PeerAnswer> answer;
        // Captures this pass's `answer` by reference, so the pass has to wait for the answer
        // before it ends.
        auto done = [&](PeerAnswer a) { answer = std::move(a); };
        if (c.pacs)
            network.testPacs(c.settings, &context, done);
        else
            network.testWorklist(c.settings, &context, done);
        ASSERT_TRUE(WaitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->ok, c.ok) << answer->text.toStdString();
        EXPECT_TRUE(answer->text.contains(QLatin1String(c.text))) << answer->text.toStdString();
    }
}

TEST_F(PacsTest, APacsDownThenUpStoresLaterOnTheSameDatabase)
{
    // Fetched while Orthanc still runs, since the worklist comes from the same server that is
    // stopped below. Both jobs are prepared here for the same reason.
    const ExaminationStudy study = worklistStudy();
    const OutboxJob before =
        TestJob(DicomObjectKind::Still, WriteTestStill(files_.path(), QStringLiteral("before")), study);
    const OutboxJob during =
        TestJob(DicomObjectKind::Still, WriteTestStill(files_.path(), QStringLiteral("during")), study);
    // Fatal: without this instance in the database the last check on `before` would say nothing
    // about the restart.
    ASSERT_EQ(Send(PacsLab::settings(), {before}).batch.outcome, SendOutcome::Stored);

    ASSERT_TRUE(PacsLab::stopOrthanc());
    const BatchRun down = Send(PacsLab::settings(), {during});
    EXPECT_EQ(down.batch.outcome, SendOutcome::TemporaryFailure) << down.batch.text.toStdString();
    // No association came about, so `during` must not be told as ended; it is the same job that is
    // sent again after the start.
    EXPECT_TRUE(down.jobs.empty());

    ASSERT_TRUE(PacsLab::startOrthanc());
    const BatchRun up = Send(PacsLab::settings(), {during});
    EXPECT_EQ(up.batch.outcome, SendOutcome::Stored) << up.batch.text.toStdString();
    // `before` was stored ahead of the stop and not sent again, so finding it proves that Orthanc
    // came back on the same database. `during` must be there once, from the second attempt.
    EXPECT_EQ(PacsLab::instancesWithUid(before.sopInstanceUid).size(), 1);
    EXPECT_EQ(PacsLab::instancesWithUid(during.sopInstanceUid).size(), 1);
}

TEST_F(PacsTest, APacsKilledInTheMiddleOfABatchLeavesTheRestPassingAndLosesNothing)
{
    const ExaminationStudy study = worklistStudy();
    std::vector<OutboxJob> jobs;
    for (int i = 0; i < 4; ++i)
        jobs.push_back(TestJob(DicomObjectKind::Still,
                               WriteTestStill(files_.path(), QStringLiteral("batch%1").arg(i)), study));
    BatchRun killed;
    DcmtkObjectSender sender(PacsLab::settings());
    // The callback runs inside sendBatch, between the end of one store and the next. Killing
    // Orthanc when job 0 is told as stored therefore makes job 1 meet a dead peer in the same
    // batch, with no timing involved.
    killed.batch = sender.sendBatch(jobs, [&](std::size_t index, const SendResult &result) {
        killed.jobs[index] = result;
        if (index == 0) {
            EXPECT_TRUE(PacsLab::killOrthanc());
        }
    });
    EXPECT_EQ(killed.batch.outcome, SendOutcome::TemporaryFailure) << killed.batch.text.toStdString();
    // Only index 0 may be in the map. If job 1 were told as ended, an outbox could drop a still
    // that the PACS does not have. The check is fatal because at(0) follows.
    ASSERT_EQ(killed.jobs.size(), 1u) << "the store after the kill was told as ended";
    EXPECT_EQ(killed.jobs.at(0).outcome, SendOutcome::Stored);

    ASSERT_TRUE(PacsLab::startOrthanc());
    // Sends jobs 1 to 3 again, as an outbox would with what was not told as ended. Job 0 is left
    // out on purpose: the loop below then shows that a store confirmed just before the SIGKILL
    // survived it. Each of the four must be there exactly once.
    const BatchRun rest = Send(PacsLab::settings(), std::vector<OutboxJob>(jobs.begin() + 1, jobs.end()));
    EXPECT_EQ(rest.batch.outcome, SendOutcome::Stored) << rest.batch.text.toStdString();
    for (const OutboxJob &job : jobs)
        EXPECT_EQ(PacsLab::instancesWithUid(job.sopInstanceUid).size(), 1) << job.sourcePath.toStdString();
}
