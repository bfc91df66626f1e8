// DICOM's base without the network: the job and study as stored, UIDs, the
// settings' defaults and ranges, the examination's series and instances.
#include "dicom/DicomExamination.h"
#include "dicom/DicomSettings.h"
#include "dicom/DicomUid.h"
#include "dicom/OutboxJob.h"
#include "platform/MessageService.h"
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

#include <functional>

namespace divari {
namespace {

// The name is in Hangul so that text lost to a Latin-1 or ASCII conversion shows up in the tests
// that carry it through JSON. The study UID is a valid one, which lets StudyFromWorklistItem keep
// it; the last test of the examination puts an invalid one in its place.
WorklistItem KoreanItem()
{
    WorklistItem item;
    item.patientName = QStringLiteral("홍^길동");
    item.patientId = QStringLiteral("P-0042");
    item.patientBirthDate = QStringLiteral("19700101");
    item.patientSex = QStringLiteral("M");
    item.accessionNumber = QStringLiteral("ACC9");
    item.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.77");
    item.referringPhysicianName = QStringLiteral("KIM^SU");
    item.requestedProcedureId = QStringLiteral("RP1");
    item.requestedProcedureDescription = QStringLiteral("Gastroscopy");
    item.scheduledProcedureStepId = QStringLiteral("SPS1");
    item.scheduledProcedureStepDescription = QStringLiteral("Upper GI");
    return item;
}

// Fills the parts that a new job would leave empty as well, such as the last error and the next
// attempt, so that a field dropped on the way to JSON or back makes the jobs unequal. The instance
// and series UIDs are made anew on each call, so a test has to keep the job it wants to compare
// with.
OutboxJob FullJob()
{
    OutboxJob job;
    job.id = QStringLiteral("0b0e7a52-5d4e-4a53-9d43-0c6f0f1b2a11");
    job.kind = DicomObjectKind::Report;
    job.sourcePath = QStringLiteral("/data/P-0042/2027-01-04/report.pdf");
    job.sopInstanceUid = NewDicomUid();
    job.seriesInstanceUid = NewDicomUid();
    // Series 2, instance 7 and, below, 3 attempts: different numbers, so that two fields swapped
    // in the JSON cannot pass as equal.
    job.seriesNumber = 2;
    job.instanceNumber = 7;
    job.study = StudyFromWorklistItem(KoreanItem(), QDateTime(QDate(2027, 1, 4), QTime(9, 30)));
    // The 345 ms here and the 1 ms of the next attempt would be lost if times were stored to the
    // second. Both times are UTC, while the study above is given a local time.
    job.queuedAt = QDateTime(QDate(2027, 1, 4), QTime(9, 31, 2, 345), Qt::UTC);
    job.state = OutboxState::Failed;
    job.attempts = 3;
    job.nextAttemptAt = QDateTime(QDate(2027, 1, 4), QTime(10, 0, 0, 1), Qt::UTC);
    job.lastError = QStringLiteral("Association Request Failed: 0006:0317 Peer aborted Association");
    return job;
}

// Turns the job into JSON text and parses that again instead of handing the object over, so the
// encoding of names and numbers is tested too. Nothing is written to disk. Text that did not parse
// would give an empty object, which fromJson refuses, and so an empty optional.
std::optional<OutboxJob> ThroughFile(const OutboxJob &job)
{
    return OutboxJob::fromJson(QJsonDocument::fromJson(QJsonDocument(job.toJson()).toJson()).object());
}

TEST(OutboxJobTest, RoundTripsThroughItsFile)
{
    const OutboxJob job = FullJob();
    // Comparing the optional with the job needs no check first: an empty optional is unequal to
    // any job, so a refusal fails here as well.
    EXPECT_EQ(ThroughFile(job), job);
    // The second job covers the other values: another kind, the queued state, no error text and no
    // next attempt.
    OutboxJob fresh = FullJob();
    fresh.kind = DicomObjectKind::Recording;
    fresh.state = OutboxState::Queued;
    // An invalid time stands for "no next attempt". It has to come back invalid and not as some
    // default date, which the last line checks on its own.
    fresh.nextAttemptAt = QDateTime();
    fresh.lastError.clear();
    const std::optional<OutboxJob> back = ThroughFile(fresh);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fresh);
    EXPECT_FALSE(back->nextAttemptAt.isValid());
}

// Each case starts from the JSON of a full job, which the round trip above shows to be accepted,
// and spoils one thing in it, or empties it altogether. A refusal can therefore be put down to
// that change.
TEST(OutboxJobTest, RefusesWhatIsNotAJobOfOurs)
{
    const struct {
        const char *what;
        std::function<void(QJsonObject &)> change;
    } cases[] = {
        {"empty", [](QJsonObject &json) { json = QJsonObject(); }},
        {"no kind", [](QJsonObject &json) { json.remove(QStringLiteral("kind")); }},
        {"unknown kind", [](QJsonObject &json) { json[QStringLiteral("kind")] = QStringLiteral("video"); }},
        {"unknown state", [](QJsonObject &json) { json[QStringLiteral("state")] = QStringLiteral("done"); }},
        {"no study", [](QJsonObject &json) { json.remove(QStringLiteral("study")); }},
        {"study not an object", [](QJsonObject &json) { json[QStringLiteral("study")] = QJsonArray{1}; }},
        {"no id", [](QJsonObject &json) { json.remove(QStringLiteral("id")); }},
        {"no source", [](QJsonObject &json) { json[QStringLiteral("sourcePath")] = QString(); }},
        {"bad instance UID",
         [](QJsonObject &json) { json[QStringLiteral("sopInstanceUid")] = QStringLiteral("1..2"); }},
        {"no series UID", [](QJsonObject &json) { json.remove(QStringLiteral("seriesInstanceUid")); }},
        {"bad study UID",
         [](QJsonObject &json) {
             // toObject() gives a copy, so the changed study has to be put back into the job.
             // Without that the job would stay valid and the case would fail.
             QJsonObject study = json[QStringLiteral("study")].toObject();
             study[QStringLiteral("studyInstanceUid")] = QStringLiteral("study");
             json[QStringLiteral("study")] = study;
         }},
        {"name not a text",
         [](QJsonObject &json) {
             // QJsonValue::toString() gives an empty text for a number. A reader that did not look
             // at the type would take this 12 for a patient without a name.
             QJsonObject study = json[QStringLiteral("study")].toObject();
             study[QStringLiteral("patientName")] = 12;
             json[QStringLiteral("study")] = study;
         }},
    };
    for (const auto &each : cases) {
        // New JSON for each case, so that the damage of one does not carry over and hide what the
        // next one tests.
        QJsonObject json = FullJob().toJson();
        each.change(json);
        EXPECT_FALSE(OutboxJob::fromJson(json)) << each.what;
    }
}

// Puts both ways of making a study through JSON: from a worklist item, and from a typed number,
// where nothing but the number and the time is given. The object goes straight back to fromJson
// here, without the text in between that ThroughFile adds.
TEST(ExaminationStudyTest, RoundTripsAndRefusesAForeignObject)
{
    const ExaminationStudy study =
        StudyFromWorklistItem(KoreanItem(), QDateTime(QDate(2027, 1, 4), QTime(9, 5, 7)));
    EXPECT_EQ(ExaminationStudy::fromJson(study.toJson()), study);
    const ExaminationStudy typed =
        StudyForTypedNumber(QStringLiteral("777"), QDateTime(QDate(2027, 1, 4), QTime(9, 5)));
    EXPECT_EQ(ExaminationStudy::fromJson(typed.toJson()), typed);
    // An object without a study's keys must be refused, not read as a study whose fields are all
    // empty.
    EXPECT_FALSE(ExaminationStudy::fromJson(QJsonObject{{QStringLiteral("hello"), 1}}));
    QJsonObject json = study.toJson();
    // One field of the wrong type is enough to refuse a study that is otherwise complete.
    json[QStringLiteral("patientId")] = true;
    EXPECT_FALSE(ExaminationStudy::fromJson(json));
}

TEST(DicomUidTest, TellsValidUids)
{
    // The rows pin down the rules: digits and dots only, at most 64 characters, no empty
    // component, and no leading zero unless the component is 0 itself, so "2.25.0" is valid and
    // "1.02" is not. QChar::isDigit() is true for U+0662 as well, so a check built on it would let
    // the last row through.
    const struct {
        QString uid;
        bool valid;
    } cases[] = {
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1"), true},
        {QStringLiteral("2.25.0"), true},
        {QStringLiteral("1"), true},
        {QStringLiteral("1.") + QString(62, u'9'), true}, // 64 characters
        {QStringLiteral("1.") + QString(63, u'9'), false},
        {QString(), false},
        {QStringLiteral("1..2"), false},
        {QStringLiteral(".1.2"), false},
        {QStringLiteral("1.2."), false},
        {QStringLiteral("1.02"), false},
        {QStringLiteral("1.2a"), false},
        {QStringLiteral("1.2 "), false},
        {QStringLiteral("1.-2"), false},
        {QStringLiteral("1.\u0662"), false}, // a digit of another script
    };
    for (const auto &[uid, valid] : cases)
        EXPECT_EQ(IsValidDicomUid(uid), valid) << uid.toStdString();
}

TEST(DicomUidTest, NewUidsAreValidAndUnique)
{
    // The set swallows duplicates, so a single repeated UID would leave fewer than 2000 entries at
    // the end.
    QSet<QString> seen;
    for (int n = 0; n < 2000; ++n) {
        const QString uid = NewDicomUid();
        ASSERT_TRUE(IsValidDicomUid(uid)) << uid.toStdString();
        ASSERT_TRUE(uid.startsWith(QStringLiteral("2.25.")));
        // "2.25." is followed by a UUID written as one decimal number. The largest 128-bit value
        // has 39 digits, and 5 + 39 = 44, well within the 64 a UID may have.
        ASSERT_LE(uid.size(), 44);
        seen.insert(uid);
    }
    EXPECT_EQ(seen.size(), 2000);
}

// Each row stores one value in a settings file of its own and expects the defaults with at most
// that one field changed. A row with an empty function says that the value is refused and the
// default stands.
TEST(DicomSettingsTest, LoadGivesDefaultsAndHoldsRanges)
{
    using Change = std::function<void(DicomSettings &)>;
    // The rows sit on the bounds: AE titles of 16 and 17 characters, ports 0, 65535 and 65536,
    // timeouts 0, 1, 600 and 601, switches 1 and 2. A refused value is not moved to the nearest
    // bound: a port of 70000 gives 104 again, not 65535. Blanks around an AE title, a host or a
    // path are trimmed, so "  ENDO1 " loads as "ENDO1".
    const struct {
        const char *name;
        QVariant stored;
        Change expected; // from the defaults
    } cases[] = {
        {"DICOM_LOCAL_AET", QStringLiteral("ENDO_ROOM_1"),
         [](DicomSettings &s) { s.localAeTitle = "ENDO_ROOM_1"; }},
        {"DICOM_LOCAL_AET", QStringLiteral("  ENDO1 "), [](DicomSettings &s) { s.localAeTitle = "ENDO1"; }},
        {"DICOM_LOCAL_AET", QStringLiteral("ABCDEFGHIJKLMNOP"),
         [](DicomSettings &s) { s.localAeTitle = "ABCDEFGHIJKLMNOP"; }},
        {"DICOM_LOCAL_AET", QStringLiteral("ABCDEFGHIJKLMNOPQ"), {}}, // 17 characters
        {"DICOM_LOCAL_AET", QStringLiteral("A\\B"), {}},
        {"DICOM_LOCAL_AET", QStringLiteral("내시경"), {}},
        {"DICOM_LOCAL_AET", QString(), {}},
        {"DICOM_PACS_HOST", QStringLiteral(" pacs.local "),
         [](DicomSettings &s) { s.pacs.host = "pacs.local"; }},
        {"DICOM_PACS_PORT", 4242, [](DicomSettings &s) { s.pacs.port = 4242; }},
        {"DICOM_PACS_PORT", 65535, [](DicomSettings &s) { s.pacs.port = 65535; }},
        {"DICOM_PACS_PORT", 0, {}},
        {"DICOM_PACS_PORT", 70000, {}},
        {"DICOM_PACS_PORT", -104, {}},
        {"DICOM_PACS_PORT", QStringLiteral("abc"), {}},
        {"DICOM_PACS_AET", QStringLiteral("ORTHANC"), [](DicomSettings &s) { s.pacs.aeTitle = "ORTHANC"; }},
        {"DICOM_WORKLIST_PORT", 70000, {}},
        {"DICOM_WORKLIST_AET", QStringLiteral("WAY_TOO_LONG_AE_TITLE"), {}},
        {"DICOM_STATION_ONLY", 1, [](DicomSettings &s) { s.stationOnly = true; }},
        {"DICOM_STATION_ONLY", 2, {}},
        {"DICOM_AUTO_SEND", 1, [](DicomSettings &s) { s.autoSend = true; }},
        {"DICOM_CONNECT_TIMEOUT", 600, [](DicomSettings &s) { s.connectTimeoutSeconds = 600; }},
        {"DICOM_CONNECT_TIMEOUT", 601, {}},
        {"DICOM_CONNECT_TIMEOUT", 0, {}},
        {"DICOM_DIMSE_TIMEOUT", 1, [](DicomSettings &s) { s.dimseTimeoutSeconds = 1; }},
        {"DICOM_DIMSE_TIMEOUT", -5, {}},
        {"DICOM_TLS", 1, [](DicomSettings &s) { s.tls = true; }},
        {"DICOM_TLS", 2, {}},
        {"DICOM_TLS_CERTIFICATE", QStringLiteral(" /etc/divari/station.crt "),
         [](DicomSettings &s) { s.tlsCertificate = "/etc/divari/station.crt"; }},
        {"DICOM_TLS_PRIVATE_KEY", QStringLiteral("/etc/divari/station.key"),
         [](DicomSettings &s) { s.tlsPrivateKey = "/etc/divari/station.key"; }},
        {"DICOM_TLS_CA", QStringLiteral("/etc/divari/ca.crt"),
         [](DicomSettings &s) { s.tlsCa = "/etc/divari/ca.crt"; }},
        {"DICOM_COMMIT", 1, [](DicomSettings &s) { s.commit = true; }},
        {"DICOM_COMMIT", 2, {}},
        {"DICOM_LOCAL_PORT", 4104, [](DicomSettings &s) { s.localPort = 4104; }},
        {"DICOM_LOCAL_PORT", 0, {}},
        {"DICOM_LOCAL_PORT", 65536, {}},
    };
    QTemporaryDir dir;
    RecordingMessageService messages;
    const DicomSettings defaults;
    // These defaults are spelled out because the cases below compare with a default-constructed
    // DicomSettings and would follow a changed default without failing.
    EXPECT_EQ(defaults.localAeTitle, QStringLiteral("DIVARI"));
    EXPECT_EQ(defaults.pacs.port, 104);
    EXPECT_EQ(defaults.worklist.port, 104);
    EXPECT_EQ(defaults.localPort, 11113);
    EXPECT_FALSE(defaults.anyPeer());
    EXPECT_FALSE(defaults.tls);
    {
        // A settings file that does not exist is no error: it loads as the defaults, and the check
        // at the end of the test shows that no message was given for it.
        const SettingsStore missing(dir.filePath(QStringLiteral("missing.conf")), messages);
        EXPECT_EQ(LoadDicomSettings(missing), defaults);
    }
    int n = 0;
    for (const auto &each : cases) {
        // The counter gives 1.conf, 2.conf and so on. In one shared file the AE title stored by an
        // early row would still be there when a later row tests the port.
        SettingsStore store(dir.filePath(QStringLiteral("%1.conf").arg(++n)), messages);
        // If the write failed, the store would hold nothing and load as the defaults, and the rows
        // that expect a refusal would pass without testing anything.
        ASSERT_TRUE(store.writeMainValues({{QLatin1String(each.name), each.stored}}));
        DicomSettings expected;
        // Calling an empty std::function throws, so the refused rows have to be skipped here; they
        // compare with the untouched defaults.
        if (each.expected)
            each.expected(expected);
        EXPECT_EQ(LoadDicomSettings(store), expected)
            << each.name << " = " << each.stored.toString().toStdString();
    }
    // Refused values fall back to the default silently: no row of the table may have left a
    // message.
    EXPECT_TRUE(messages.entries().empty());
}

// A field that SaveDicomSettings forgot would load as its default, so the values differ from the
// known defaults: ports 11112 and 4006 instead of 104, local port 4104 instead of 11113, TLS on
// instead of off.
TEST(DicomSettingsTest, SavedSettingsLoadAsSaved)
{
    QTemporaryDir dir;
    RecordingMessageService messages;
    SettingsStore store(dir.filePath(QStringLiteral("DIVARI.conf")), messages);
    DicomSettings settings;
    settings.localAeTitle = QStringLiteral("ENDO2");
    // In the order host, port, AE title. The two peers share no value, so PACS and worklist keys
    // that were mixed up would be noticed.
    settings.pacs = {QStringLiteral("10.0.0.5"), 11112, QStringLiteral("PACS")};
    settings.worklist = {QStringLiteral("ris"), 4006, QStringLiteral("RIS")};
    settings.stationOnly = true;
    settings.autoSend = true;
    settings.connectTimeoutSeconds = 5;
    settings.dimseTimeoutSeconds = 120;
    settings.tls = true;
    settings.tlsCertificate = QStringLiteral("/etc/divari/station.crt");
    settings.tlsPrivateKey = QStringLiteral("/etc/divari/station.key");
    settings.tlsCa = QStringLiteral("/etc/divari/ca.crt");
    settings.commit = true;
    settings.localPort = 4104;
    ASSERT_TRUE(SaveDicomSettings(store, settings));
    EXPECT_EQ(LoadDicomSettings(store), settings);
    EXPECT_TRUE(settings.anyPeer());
}

// TlsFilesProblem gives an empty text when the files are usable and otherwise says what is wrong.
// The files here hold just the three letters "PEM" and still pass, so the check is about presence
// and permissions, not about contents.
TEST(DicomSettingsTest, TlsFilesMustBeThereAndTheKeyReadableByItsOwnerOnly)
{
    QTemporaryDir dir;
    // Sets the permissions explicitly, because those of a new file depend on the umask of whoever
    // runs the tests. The checks are EXPECT and not ASSERT, since ASSERT needs a function that
    // returns nothing and this one returns the path.
    const auto write = [&](const char *name, QFile::Permissions permissions) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("PEM") == 3);
        file.close();
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    DicomSettings good;
    good.tls = true;
    // The certificate and the CA may be readable by others, as they are public; the key alone is
    // held to its owner.
    good.tlsCertificate = write("station.crt", owner | QFile::ReadGroup | QFile::ReadOther);
    good.tlsPrivateKey = write("station.key", owner);
    good.tlsCa = write("ca.crt", owner | QFile::ReadOther);
    const QString groupKey = write("group.key", owner | QFile::ReadGroup);
    const QString openKey = write("open.key", owner | QFile::ReadOther);
    const QString writableKey = write("writable.key", owner | QFile::WriteOther);
    const QString folder = dir.filePath(QStringLiteral("folder"));
    // The folder has to exist for its case to mean anything: the path is there but is no file, and
    // this too is reported as missing.
    ASSERT_TRUE(QDir().mkpath(folder));

    // The edits capture the paths above by reference. A key that others can only write gets the
    // same message as one they can read, and the row for "chmod 600" checks that the message also
    // names the remedy.
    const struct {
        const char *what;
        std::function<void(DicomSettings &)> edit;
        const char *says; // empty: usable
    } cases[] = {
        {"all there", [](DicomSettings &) {}, ""},
        {"TLS off, nothing chosen", [](DicomSettings &s) { s = DicomSettings{}; }, ""},
        {"no certificate", [](DicomSettings &s) { s.tlsCertificate.clear(); },
         "no certificate of this station"},
        {"missing key", [&](DicomSettings &s) { s.tlsPrivateKey = dir.filePath("none.key"); }, "is missing"},
        {"CA is a folder", [&](DicomSettings &s) { s.tlsCa = folder; }, "is missing"},
        {"key readable by the group", [&](DicomSettings &s) { s.tlsPrivateKey = groupKey; },
         "can be read by other users"},
        {"key readable by all", [&](DicomSettings &s) { s.tlsPrivateKey = openKey; }, "chmod 600"},
        {"key writable by others", [&](DicomSettings &s) { s.tlsPrivateKey = writableKey; },
         "can be read by other users"},
    };
    for (const auto &c : cases) {
        DicomSettings settings = good;
        c.edit(settings);
        const QString problem = TlsFilesProblem(settings);
        // The empty text needs a branch of its own, because contains("") is true for any text and
        // a usable row would then pass with any problem reported.
        if (*c.says == '\0')
            EXPECT_TRUE(problem.isEmpty()) << c.what << ": " << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QLatin1String(c.says))) << c.what << ": " << problem.toStdString();
    }
}

// Series are numbered by the first object of each kind, instances within their series. The calls
// still, report, still, recording give series 1, 2, 1, 3 and instances 1, 1, 2, 1, so the order of
// the calls below matters.
TEST(DicomExaminationTest, NumbersSeriesAndInstancesPerKind)
{
    DicomExamination examination;
    const QDateTime now(QDate(2027, 1, 4), QTime(9, 5, 7));
    // Without an examination begun there is no study to file an object under, so jobFor gives no
    // job.
    EXPECT_FALSE(examination.jobFor(DicomObjectKind::Still, QStringLiteral("/a.jpg"), now));

    examination.beginForTypedNumber(QStringLiteral("123"), now);
    const OutboxJob still1 = *examination.jobFor(DicomObjectKind::Still, QStringLiteral("/1.jpg"), now);
    const OutboxJob report = *examination.jobFor(DicomObjectKind::Report, QStringLiteral("/r.pdf"), now);
    const OutboxJob still2 = *examination.jobFor(DicomObjectKind::Still, QStringLiteral("/2.jpg"), now);
    const OutboxJob recording =
        *examination.jobFor(DicomObjectKind::Recording, QStringLiteral("/v.avi"), now);
    EXPECT_EQ(still1.seriesNumber, 1);
    EXPECT_EQ(report.seriesNumber, 2);
    EXPECT_EQ(recording.seriesNumber, 3);
    EXPECT_EQ(still1.instanceNumber, 1);
    EXPECT_EQ(still2.instanceNumber, 2);
    EXPECT_EQ(report.instanceNumber, 1);
    EXPECT_EQ(recording.instanceNumber, 1);
    EXPECT_EQ(still1.seriesInstanceUid, still2.seriesInstanceUid);
    // Three series, four instances and one study make eight UIDs. The set would shrink if one of
    // them served twice.
    const QSet<QString> uids = {still1.seriesInstanceUid,    report.seriesInstanceUid,
                                recording.seriesInstanceUid, still1.sopInstanceUid,
                                still2.sopInstanceUid,       report.sopInstanceUid,
                                recording.sopInstanceUid,    still1.study.studyInstanceUid};
    EXPECT_EQ(uids.size(), 8);
    for (const QString &uid : uids)
        EXPECT_TRUE(IsValidDicomUid(uid)) << uid.toStdString();
    EXPECT_EQ(still2.study, still1.study);
    EXPECT_EQ(still1.study.patientId, QStringLiteral("123"));
    EXPECT_EQ(still1.study.studyDate, QStringLiteral("20270104"));
    // Hours, minutes and seconds have two digits each, so 9:05:07 becomes "090507".
    EXPECT_EQ(still1.study.studyTime, QStringLiteral("090507"));
    // QDateTime compares the moment and not how it is expressed, so a UTC time equals the local
    // one here; that it really is UTC takes the next check.
    EXPECT_EQ(still1.queuedAt, now);
    EXPECT_EQ(still1.queuedAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(still1.state, OutboxState::Queued);

    // After end() the examination is back where it started: no study, and no jobs until another
    // one begins.
    examination.end();
    EXPECT_FALSE(examination.study());
    EXPECT_FALSE(examination.jobFor(DicomObjectKind::Still, QStringLiteral("/3.jpg"), now));
}

TEST(DicomExaminationTest, ANewTypedNumberBeginsANewStudyButTheSameOneDoesNot)
{
    DicomExamination examination;
    const QDateTime now(QDate(2027, 1, 4), QTime(9, 0));
    examination.beginForTypedNumber(QStringLiteral("123"), now);
    const OutboxJob first = *examination.jobFor(DicomObjectKind::Still, QStringLiteral("/1.jpg"), now);

    // Typing the same number a minute later must not split the examination: study and series stay,
    // and the count goes on to 2.
    examination.beginForTypedNumber(QStringLiteral("123"), now.addSecs(60));
    const OutboxJob same = *examination.jobFor(DicomObjectKind::Still, QStringLiteral("/2.jpg"), now);
    EXPECT_EQ(same.study.studyInstanceUid, first.study.studyInstanceUid);
    EXPECT_EQ(same.seriesInstanceUid, first.seriesInstanceUid);
    EXPECT_EQ(same.instanceNumber, 2);

    // Another number needs no end() before it. It replaces the study and its series, and the
    // instances start again at 1.
    examination.beginForTypedNumber(QStringLiteral("456"), now);
    const OutboxJob other = *examination.jobFor(DicomObjectKind::Still, QStringLiteral("/3.jpg"), now);
    EXPECT_NE(other.study.studyInstanceUid, first.study.studyInstanceUid);
    EXPECT_NE(other.seriesInstanceUid, first.seriesInstanceUid);
    EXPECT_EQ(other.instanceNumber, 1);
    EXPECT_EQ(other.study.patientId, QStringLiteral("456"));
    EXPECT_FALSE(other.study.fromWorklist);
}

TEST(DicomExaminationTest, AWorklistItemGivesItsStudyToEveryObject)
{
    DicomExamination examination;
    const QDateTime now(QDate(2027, 1, 4), QTime(9, 0));
    examination.beginFromWorklist(KoreanItem(), now);
    const OutboxJob job = *examination.jobFor(DicomObjectKind::Still, QStringLiteral("/1.jpg"), now);
    // KoreanItem() can be called again for the comparison because its study UID is a fixed text,
    // unlike the UIDs in FullJob().
    EXPECT_EQ(job.study.studyInstanceUid, KoreanItem().studyInstanceUid);
    EXPECT_EQ(job.study.accessionNumber, QStringLiteral("ACC9"));
    EXPECT_EQ(job.study.patientName, QStringLiteral("홍^길동"));
    EXPECT_EQ(job.study.requestedProcedureId, QStringLiteral("RP1"));
    EXPECT_TRUE(job.study.fromWorklist);

    // A worklist that names no valid study leaves it to the workstation.
    WorklistItem noStudy = KoreanItem();
    noStudy.studyInstanceUid = QStringLiteral("not a uid");
    // Begins over the running examination without end(), so the UID made here must also differ
    // from that of the study before.
    examination.beginFromWorklist(noStudy, now);
    const QString made = examination.study()->studyInstanceUid;
    EXPECT_TRUE(IsValidDicomUid(made));
    EXPECT_NE(made, KoreanItem().studyInstanceUid);
}

} // namespace
} // namespace divari
