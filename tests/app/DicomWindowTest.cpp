// The window's DICOM on a scripted network and outbox: what shows with and
// without a DICOM setting, a worklist item as the patient and the study,
// auto send of stills, "Send", the send marks and the question before an
// unsent file is deleted.
#include "FakeDicom.h"
#include "app/DicomLink.h"
#include "app/MainWindow.h"
#include "app/NoticeLine.h"
#include "app/layout/ControlIds.h"
#include "app/patient/PatientControls.h"
#include "app/patient/PatientNumberDialog.h"
#include "library/ThumbnailBrowser.h"
#include "report/ReportPage.h"
#include "report/widgets/CPrint_Review.h"
#include "storage/SaveNaming.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPdfWriter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>

namespace divari {
namespace {

// Checks which files the window queues for the PACS, under which study, and what the user is shown
// about them. open() writes the settings to the settings file before the window exists, hands over
// the fake network and outbox, and then opens the window. Files come in through storeStill(),
// putFile() or the report page. The outbox fake records queued jobs in order, and its tell() plays
// state changes back to the window. The fixed clock, the save folder and the scripted message box
// answers are shared by the steps of a test.
struct Peers {
    // The tests fill these by position, so keep the order: {false, true, true} is a PACS with auto
    // send, {false, true, false, true} a PACS with storage commitment.
    bool worklist = false;
    bool pacs = false;
    bool autoSend = false;
    bool commit = false;
};

// The tests compare against fresh calls of this function, so it must return the same values each
// time.
WorklistItem KoreanItem()
{
    WorklistItem item;
    item.patientName = QStringLiteral("김^민준");
    item.patientId = QStringLiteral("P200");
    item.patientSex = QStringLiteral("M");
    // The birthday falls one day after the date of now_, so the age shown on the report depends on
    // the day and not just on the years.
    item.patientBirthDate = QStringLiteral("19800105");
    item.accessionNumber = QStringLiteral("A2");
    item.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.200");
    item.scheduledStartTime = QStringLiteral("101500");
    return item;
}

class DicomWindowTest : public SimulatedWindowTest {
protected:
    // Opens no window yet: the settings differ from test to test and must be on disk first, which
    // is the work of open().
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        saveDir_ = dir_.filePath(QStringLiteral("save"));
        ASSERT_TRUE(QDir().mkpath(saveDir_));
    }

    // With `services` false the window gets null pointers for the network and the outbox, as in a
    // program built without them, whatever the settings say.
    void open(Peers peers, bool services = true)
    {
        {
            // The inner block ends this store before the window is opened on the same settings.
            SettingsStore store(dir_.filePath(QStringLiteral("DIVARI.conf")), messages_);
            DicomSettings settings;
            if (peers.worklist)
                settings.worklist = {QStringLiteral("mwl"), 104, QStringLiteral("MWL")};
            if (peers.pacs)
                settings.pacs = {QStringLiteral("pacs"), 4242, QStringLiteral("ORTHANC")};
            settings.autoSend = peers.autoSend;
            settings.commit = peers.commit;
            // Set in every case, with or without commitment, so that whether the window listens
            // depends on `commit` and not on a missing port.
            settings.localPort = 4104;
            ASSERT_TRUE(SaveDicomSettings(store, settings));
            // The file panel shown, with "Delete" and "Send".
            store.writeNumberQuiet(QStringLiteral("ThumbNail_Hide"), 0);
        }
        // Must come before openWindow(), which creates the window that uses them.
        dicomNetwork_ = services ? &network_ : nullptr;
        dicomOutbox_ = services ? &outbox_ : nullptr;
        openWindow({"QD-410WKS"}, [this] { return now_; });
        // Possible only now, since the shared state is reached through the window.
        window_->shared().setSaveDir(saveDir_);
        // Drops what was said during start-up, so that a test can count the messages its own steps
        // cause.
        messages_.clear();
    }

    QWidget *control(int id) { return window_->controls().widget(id); }
    QPushButton *button(int id) { return window_->controls().get<QPushButton>(id); }

    // Rebuilds the file list and waits until it is rebuilt.
    void rebuild()
    {
        // Read before the refresh is asked for; read afterwards, a rebuild that had already
        // finished would be missed and the wait would run out.
        const int before = window_->thumbnails().rebuildCount();
        window_->RefreshThumbnails();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window_->thumbnails().rebuildCount() > before; }, kEventWaitMs));
    }

    // Stores a still through the examination core; returns its path once
    // the window has rebuilt its list for it (the core's event has been told).
    QString storeStill()
    {
        const int before = window_->thumbnails().rebuildCount();
        // The window chooses the file name, so the new still is found as the one name that was not
        // in the folder before.
        const QStringList old = QDir(saveDir_).entryList({QStringLiteral("*.jpg")});
        window_->WriteStill(cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 80, 120)));
        // An empty path stands for failure here, and the callers assert that the path is not
        // empty.
        if (!QTest::qWaitFor([&] { return window_->thumbnails().rebuildCount() > before; }, kEventWaitMs))
            return {};
        for (const QString &name : QDir(saveDir_).entryList({QStringLiteral("*.jpg")}))
            if (!old.contains(name))
                return QDir(saveDir_).filePath(name);
        return {};
    }

    // Writes text under a name with a picture or video ending, which is enough for tests of
    // listing, queueing and deleting. The file list does not know the file until rebuild() has
    // run.
    QString putFile(const QString &name)
    {
        QFile file(QDir(saveDir_).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        return file.fileName();
    }

    int rowOf(const QString &path)
    {
        // Both paths are cleaned before they are compared, so a different spelling of the same
        // path still matches. Gives -1 for a file that is not listed.
        ThumbnailModel &model = window_->thumbnails().model();
        for (int row = 0; row < model.rowCount(); ++row)
            if (QDir::cleanPath(model.filePath(row)) == QDir::cleanPath(path))
                return row;
        return -1;
    }

    void select(const QString &path)
    {
        // A file just made by putFile() needs a rebuild() first, or this check fails.
        const int row = rowOf(path);
        ASSERT_GE(row, 0) << path.toStdString() << " is not listed";
        auto *list = window_->controls().get<QListView>(kIdThumbnailList);
        list->setCurrentIndex(window_->thumbnails().model().index(row));
    }

    // The colour of a row's thumbnail where the send mark goes.
    QRgb markPixel(const QString &path)
    {
        ThumbnailModel &model = window_->thumbnails().model();
        const QImage image = model.data(model.index(rowOf(path)), Qt::DecorationRole).value<QImage>();
        return image.pixel(9, 9); // in the circle, clear of its sign
    }

    // The window's clock stands still at this time, so the tests can work out the file names and
    // the age that depend on it.
    QDateTime now_{QDate(2027, 1, 4), QTime(10, 20, 0)};
    QString saveDir_;
    FakeDicomNetwork network_;
    FakeDicomOutbox outbox_;
};

TEST_F(DicomWindowTest, WithoutADicomSettingOnlyTheSettingButtonShowsAndNothingIsQueued)
{
    open({});
    EXPECT_TRUE(control(kIdWorklist)->isHidden());
    EXPECT_TRUE(control(kIdSend)->isHidden());
    EXPECT_FALSE(control(kIdDelete)->isHidden());
    // The setting button is expected to be visible with this tab current; isVisible(), unlike
    // isHidden(), also depends on the parents being shown.
    window_->controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(3);
    EXPECT_TRUE(control(kIdDicomSetting)->isVisible());
    button(kIdDicomSetting)->click();
    ASSERT_TRUE(window_->dicom().settingDialog());
    EXPECT_TRUE(window_->dicom().settingDialog()->isVisible());
    // Leaves the dialog without saving, so the rest of the test still runs without a DICOM
    // setting.
    window_->dicom().settingDialog()->reject();

    ASSERT_FALSE(storeStill().isEmpty());
    const QString typed = putFile(QStringLiteral("typed.jpg"));
    rebuild();
    select(typed);
    // Called directly because the "Send" button is hidden in this state.
    window_->dicom().OnSend();
    EXPECT_TRUE(outbox_.jobs.empty()) << "something was queued without a PACS";
    // Compares the place of the mark with the corner of the same thumbnail, which lies outside the
    // circle. Equal colours mean that no mark was drawn.
    EXPECT_EQ(markPixel(typed),
              window_->thumbnails()
                  .model()
                  .data(window_->thumbnails().model().index(rowOf(typed)), Qt::DecorationRole)
                  .value<QImage>()
                  .pixel(0, 0))
        << "a mark without a DICOM setting";
}

// Until the network and the outbox are built into the program, a DICOM
// setting must not show what cannot run.
TEST_F(DicomWindowTest, WithoutTheDicomServicesASettingShowsNothingAndStillsAndReportsWorkAsBefore)
{
    // Worklist, PACS and auto send are all set, so that the null services are the one reason for
    // nothing to show.
    open({true, true, true}, false);
    EXPECT_TRUE(control(kIdWorklist)->isHidden());
    EXPECT_TRUE(control(kIdSend)->isHidden());
    // The buttons are hidden, so the handlers are called directly to show that they do nothing
    // without the services.
    window_->dicom().OnWorklist();
    EXPECT_FALSE(window_->dicom().worklistDialog());
    const QString still = storeStill();
    ASSERT_FALSE(still.isEmpty());
    select(still);
    window_->dicom().OnSend();
    messages_.setAnswer(true);
    window_->thumbnails().OnDelete();
    EXPECT_FALSE(QFile::exists(still));
    EXPECT_EQ(network_.worklistQueries + network_.sendersMade, 0);
    EXPECT_TRUE(outbox_.jobs.empty());
    // The plain question ends with the path. A note about the PACS would come after it, so
    // endsWith() would fail.
    EXPECT_TRUE(messages_.questions().back().text.endsWith(still)) << "a DICOM note without an outbox";
}

TEST_F(DicomWindowTest, AWorklistItemBecomesThePatientAndTheStudyThatAutoSendQueuesStillsWith)
{
    open({true, true, true});
    ASSERT_FALSE(control(kIdWorklist)->isHidden());
    EXPECT_FALSE(control(kIdSend)->isHidden());
    EXPECT_FALSE(control(kIdWorklist)->geometry().intersects(control(kIdNumberButton)->geometry()));
    button(kIdWorklist)->click();
    CWorklistDialog *dialog = window_->dicom().worklistDialog();
    ASSERT_TRUE(dialog);
    // The query asks for the day of the window's clock, not that of the machine running the test.
    EXPECT_EQ(network_.lastDay, now_.date());
    // A copy of the good item without its Patient ID. It is answered first, so it becomes row 0
    // and the good item row 1.
    WorklistItem noId = KoreanItem();
    noId.patientId.clear();
    ASSERT_TRUE(network_.answerWorklist({true, QStringLiteral("2 items"), {noId, KoreanItem()}}));

    // An item without a Patient ID is refused and changes nothing.
    dialog->table()->selectRow(0);
    dialog->OnSelect();
    EXPECT_TRUE(
        messages_.contains(QStringLiteral("The worklist item has no Patient ID: it cannot be chosen.")));
    EXPECT_FALSE(window_->dicom().examination().study());

    dialog->table()->selectRow(1);
    dialog->OnSelect();
    // The dialog may be destroyed or just hidden after the choice; either will do.
    EXPECT_FALSE(window_->dicom().worklistDialog() && window_->dicom().worklistDialog()->isVisible());
    // The number has to arrive both in the field the user sees and in the shared state.
    EXPECT_EQ(window_->controls().get<QLineEdit>(kIdPatientNumberEdit)->text(), QStringLiteral("P200"));
    EXPECT_EQ(window_->shared().patient(), QStringLiteral("P200"));
    ASSERT_TRUE(window_->dicom().examination().study());
    EXPECT_EQ(window_->dicom().examination().study()->studyInstanceUid, KoreanItem().studyInstanceUid);

    // With auto send, storing the still is enough to queue it; "Send" is not pressed.
    const QString still = storeStill();
    ASSERT_FALSE(still.isEmpty());
    EXPECT_TRUE(QFileInfo(still).fileName().startsWith(QStringLiteral("[P200]")));
    ASSERT_EQ(outbox_.jobs.size(), 1u);
    EXPECT_EQ(outbox_.jobs[0].kind, DicomObjectKind::Still);
    EXPECT_EQ(outbox_.jobs[0].sourcePath, still);
    EXPECT_EQ(outbox_.jobs[0].study.studyInstanceUid, KoreanItem().studyInstanceUid);
    EXPECT_EQ(outbox_.jobs[0].study.accessionNumber, QStringLiteral("A2"));

    // Its thumbnail's mark follows the send.
    EXPECT_EQ(qRed(markPixel(still)), 230) << "no queued mark";
    // One colour channel tells the states apart: red 230 is queued, green 150 sent, red 200
    // failed. tell() reports the change as the outbox would.
    outbox_.tell(still, OutboxState::Sent);
    EXPECT_EQ(qGreen(markPixel(still)), 150) << "no sent mark";
    outbox_.tell(still, OutboxState::Failed, QStringLiteral("Peer aborted Association"));
    EXPECT_EQ(qRed(markPixel(still)), 200) << "no failed mark";
    EXPECT_TRUE(window_->noticeLine().newest().contains(QStringLiteral("Peer aborted Association")));

    // The report shows the patient on its patient fields.
    window_->OnReportPrint();
    ASSERT_TRUE(window_->reportDialog());
    auto field = [&](int id) {
        return qobject_cast<QLineEdit *>(window_->reportDialog()->control(id))->text();
    };
    // The caret between the parts of a DICOM name becomes a space, and the Patient ID follows in
    // brackets.
    EXPECT_EQ(field(kIdReportPatientEdit), QStringLiteral("김 민준 (P200)"));
    EXPECT_EQ(field(kIdReportSexEdit), QStringLiteral("M"));
    // 2027 less 1980 is 47, but the birthday on 5 January is still a day away on 4 January, so the
    // age is 46.
    EXPECT_EQ(field(kIdReportAgeEdit), QStringLiteral("46"));
    window_->reportDialog()->close();

    // A number typed by hand begins a study of its own.
    window_->patientControls().OnNumber();
    ASSERT_TRUE(window_->patientControls().patientDialog());
    window_->patientControls().patientDialog()->edit()->setText(QStringLiteral("W7"));
    window_->patientControls().patientDialog()->accept();
    ASSERT_TRUE(window_->dicom().examination().study());
    EXPECT_EQ(window_->dicom().examination().study()->patientId, QStringLiteral("W7"));
    EXPECT_FALSE(window_->dicom().examination().study()->fromWorklist);
    ASSERT_FALSE(storeStill().isEmpty());
    ASSERT_EQ(outbox_.jobs.size(), 2u);
    // A new study identifier keeps the next patient's stills out of the study that the worklist
    // scheduled for P200.
    EXPECT_NE(outbox_.jobs[1].study.studyInstanceUid, KoreanItem().studyInstanceUid);
}

TEST_F(DicomWindowTest, WithAutoSendAReportSavedAsPdfOrPrintedIsQueuedAndOneSavedAsJpgIsNot)
{
    QString saveName;
    // Takes the place of a file dialog. `saveName` is captured by reference, so setting it before
    // a save chooses the path for that save.
    reportServices_.savePage = [&](QWidget *, const QString &) { return saveName; };
    reportServices_.choosePrinter = [this](QWidget *) {
        ReportPrintTarget target;
        // A PDF writer stands in for the printer, so printing leaves a file that the test can look
        // for.
        target.device = std::make_unique<QPdfWriter>(dir_.filePath(QStringLiteral("printed.pdf")));
        target.name = QStringLiteral("Test printer");
        return target;
    };
    reportServices_.outputDelay = std::chrono::milliseconds(0);
    open({false, true, true});
    window_->shared().setPatient(QStringLiteral("W7"));
    window_->OnReportPrint();
    CPrint_Review *report = window_->reportDialog();
    ASSERT_TRUE(report);
    // Prints for true and saves for false, then waits until neither timer of the report is active.
    // Saving goes through OnReportSaveJpg() for the PDF too; the ending of `saveName` decides the
    // format.
    auto output = [&](bool print) {
        print ? report->OnReportPrintPage() : report->OnReportSaveJpg();
        return QTest::qWaitFor([&] { return !report->printTimerActive() && !report->saveTimerActive(); },
                               kEventWaitMs);
    };

    saveName = dir_.filePath(QStringLiteral("page.jpg"));
    ASSERT_TRUE(output(false));
    // Checked before the empty outbox, so that a save that failed cannot pass for a page that was
    // not queued.
    ASSERT_TRUE(QFile::exists(saveName));
    EXPECT_TRUE(outbox_.jobs.empty()) << "a page saved as JPG was queued";

    saveName = dir_.filePath(QStringLiteral("page.pdf"));
    // The page is queued before "Save OK" is shown, which waits for the user.
    std::size_t queuedWhenShown = 0;
    messages_.setOnShown([&](const QString &) { queuedWhenShown = outbox_.jobs.size(); });
    ASSERT_TRUE(output(false));
    // Takes the hook away, so that the message boxes of the later prints do not overwrite the
    // recorded count.
    messages_.setOnShown(nullptr);
    EXPECT_EQ(queuedWhenShown, 1u) << "the saved page waited for the message box";
    ASSERT_EQ(outbox_.jobs.size(), 1u);
    EXPECT_EQ(outbox_.jobs[0].kind, DicomObjectKind::Report);
    EXPECT_EQ(outbox_.jobs[0].sourcePath, saveName);
    EXPECT_EQ(outbox_.jobs[0].study.patientId, QStringLiteral("W7"));

    ASSERT_TRUE(output(true));
    ASSERT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("printed.pdf"))));
    // The kept copy is named like a still of the same patient and time. The fixed clock makes that
    // name known beforehand.
    const QString copy =
        QDir(saveDir_).filePath(StillName(QStringLiteral("W7"), now_) + QStringLiteral(".pdf"));
    ASSERT_TRUE(QFile::exists(copy)) << "the printed page was not kept as PDF in the patient's folder";
    ASSERT_EQ(outbox_.jobs.size(), 2u);
    EXPECT_EQ(outbox_.jobs[1].kind, DicomObjectKind::Report);
    EXPECT_EQ(outbox_.jobs[1].sourcePath, copy);
    // A second print keeps the first copy.
    ASSERT_TRUE(output(true));
    ASSERT_EQ(outbox_.jobs.size(), 3u);
    // The clock has not moved, so the second copy would get the same name as the first; it gets
    // the ending _02 instead.
    EXPECT_EQ(outbox_.jobs[2].sourcePath,
              QDir(saveDir_).filePath(StillName(QStringLiteral("W7"), now_) + QStringLiteral("_02.pdf")));

    // Calls the observer as the outbox would when it stops. The text must reach the notice line
    // unchanged.
    outbox_.observer->outboxStopped(
        QStringLiteral("The PACS refused this station's AE title: sending stopped."));
    EXPECT_EQ(window_->noticeLine().notices().back(),
              QStringLiteral("The PACS refused this station's AE title: sending stopped."));
}

TEST_F(DicomWindowTest, SendQueuesTheSelectedStillAndRecordingAndWithoutAutoSendNothingGoesByItself)
{
    open({false, true, false});
    EXPECT_TRUE(control(kIdWorklist)->isHidden());
    ASSERT_FALSE(control(kIdSend)->isHidden());
    const QString stored = storeStill();
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_TRUE(outbox_.jobs.empty()) << "queued without auto send";

    // Auto send is off, so this selection and the click are what makes the first job.
    select(stored);
    button(kIdSend)->click();
    ASSERT_EQ(outbox_.jobs.size(), 1u);
    EXPECT_EQ(outbox_.jobs[0].kind, DicomObjectKind::Still);
    EXPECT_EQ(outbox_.jobs[0].sourcePath, stored);

    const QString recording = putFile(QStringLiteral("2027_01_04_10_20_00.avi"));
    // Recordings are listed on the second tab. select() finds the file only after the switch and
    // the rebuild.
    window_->controls().get<QTabWidget>(kIdThumbnailTabs)->setCurrentIndex(1);
    rebuild();
    // Closed or repaired, a recording waits for "Send" without auto send.
    window_->examination().events().recordingClosed(recording);
    window_->dicom().recordingsRepaired({recording});
    EXPECT_EQ(outbox_.jobs.size(), 1u) << "queued without auto send";
    select(recording);
    button(kIdSend)->click();
    ASSERT_EQ(outbox_.jobs.size(), 2u);
    EXPECT_EQ(outbox_.jobs[1].kind, DicomObjectKind::Recording);
    EXPECT_EQ(outbox_.jobs[1].sourcePath, recording);
}

TEST_F(DicomWindowTest, WithAutoSendAClosedRecordingAndARepairedOneAreQueuedOnce)
{
    open({false, true, true});
    window_->shared().setPatient(QStringLiteral("W7"));
    const QString closed = putFile(QStringLiteral("2027_01_04_10_20_00.avi"));
    const QString repaired = putFile(QStringLiteral("2027_01_03_09_00_00.avi"));
    window_->examination().events().recordingClosed(closed);
    // The event reaches the outbox through the event loop, so the test waits for the first job
    // before it looks at it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outbox_.jobs.empty(); }, kEventWaitMs));
    EXPECT_EQ(outbox_.jobs[0].kind, DicomObjectKind::Recording);
    EXPECT_EQ(outbox_.jobs[0].sourcePath, closed);
    EXPECT_EQ(outbox_.jobs[0].study.patientId, QStringLiteral("W7"));

    // The start-up repair's files: one already queued stays as it is.
    window_->dicom().recordingsRepaired({closed, repaired});
    // The repair names two files, but `closed` is queued already: one job is added, which makes
    // two and not three.
    ASSERT_EQ(outbox_.jobs.size(), 2u);
    EXPECT_EQ(outbox_.jobs[1].kind, DicomObjectKind::Recording);
    EXPECT_EQ(outbox_.jobs[1].sourcePath, repaired);
}

TEST_F(DicomWindowTest, DeletingAFileWhoseSendIsNotDoneAsksWithWhyANoKeepsItAndAYesForgetsIt)
{
    // Auto send is off, so the outbox knows just the states that the loop sets.
    open({false, true, false});
    struct Case {
        std::optional<OutboxState> state;
        const char *note; // empty: the plain question
    };
    const Case cases[] = {
        {OutboxState::Queued, "It has not been sent to the PACS yet."},
        {OutboxState::Failed, "Its send to the PACS failed: the PACS does not have it."},
        {OutboxState::Sent, ""},
        {std::nullopt, ""},
    };
    // Gives each case a file name of its own, so that a state left in the outbox under an earlier
    // path cannot affect a later case.
    int n = 0;
    for (const Case &c : cases) {
        const QString path = putFile(QStringLiteral("still%1.jpg").arg(n++));
        // Set before the rebuild. The case without a state stands for a file the outbox has never
        // heard of.
        if (c.state)
            outbox_.states[path] = *c.state;
        rebuild();
        select(path);
        // Answers No first and Yes second on the same file. The No leaves the file selected, so
        // the second OnDelete() needs no new selection.
        messages_.setAnswer(false);
        window_->thumbnails().OnDelete();
        ASSERT_FALSE(messages_.questions().empty());
        const QString asked = messages_.questions().back().text;
        if (*c.note == '\0')
            EXPECT_FALSE(asked.contains(QStringLiteral("PACS"))) << asked.toStdString();
        else
            EXPECT_TRUE(asked.endsWith(QStringLiteral("\n") + QLatin1String(c.note))) << asked.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << "a No deleted it";
        EXPECT_TRUE(outbox_.forgotten.empty());

        messages_.setAnswer(true);
        window_->thumbnails().OnDelete();
        EXPECT_FALSE(QFile::exists(path));
        // The outbox is told to forget the path in all four cases, even when it held no state for
        // it.
        ASSERT_EQ(outbox_.forgotten.size(), 1u);
        EXPECT_EQ(outbox_.forgotten.back(), path);
        // Emptied so that the next case again expects exactly one entry.
        outbox_.forgotten.clear();
    }
}

TEST_F(DicomWindowTest, WithCommitmentTheListenerTakesReportsAndOnlyCommittedFilesAreSafeToDelete)
{
    open({false, true, false, true});
    ASSERT_TRUE(window_->dicom().listening());
    EXPECT_EQ(network_.listeningPort, 4104);
    // With commitment on, the outbox must also have been given the means to ask the PACS for it.
    EXPECT_TRUE(outbox_.committer);
    // The port's report reaches the outbox on the GUI thread.
    ASSERT_TRUE(network_.report(CommitReport{QStringLiteral("2.25.9"), {QStringLiteral("2.25.10")}, {}}));
    ASSERT_EQ(outbox_.reports.size(), 1u);
    EXPECT_EQ(outbox_.reports[0].transactionUid, QStringLiteral("2.25.9"));

    // Three files for three stages: one committed, one sent but not confirmed, one the outbox
    // knows nothing of.
    const QString committed = putFile(QStringLiteral("committed.jpg"));
    const QString sent = putFile(QStringLiteral("sent.jpg"));
    const QString never = putFile(QStringLiteral("never.jpg"));
    outbox_.states[sent] = OutboxState::Sent;
    rebuild();
    // Told after the rebuild, so the mark has to change on a row that is already listed.
    outbox_.tell(committed, OutboxState::Committed);
    EXPECT_EQ(qBlue(markPixel(committed)), 200) << "no committed mark";
    EXPECT_EQ(qGreen(markPixel(sent)), 150) << "sent, not committed";

    struct Case {
        QString path;
        const char *note; // empty: the plain question
    };
    // Commitment makes the question stricter: a sent file and an unknown one both get a note here,
    // while without commitment both get the plain question.
    const Case cases[] = {
        {committed, ""},
        {sent, "The PACS has not yet confirmed that it keeps it (storage commitment)."},
        {never, "It has not been sent to the PACS."},
    };
    // Answers No throughout, because the files must still exist for the list of those that may be
    // deleted.
    messages_.setAnswer(false);
    for (const Case &c : cases) {
        select(c.path);
        window_->thumbnails().OnDelete();
        ASSERT_FALSE(messages_.questions().empty());
        const QString asked = messages_.questions().back().text;
        if (*c.note == '\0')
            EXPECT_FALSE(asked.contains(QStringLiteral("PACS"))) << asked.toStdString();
        else
            EXPECT_TRUE(asked.endsWith(QStringLiteral("\n") + QLatin1String(c.note))) << asked.toStdString();
    }

    QAction *safe = window_->dicom().safeToDeleteAction();
    ASSERT_TRUE(safe);
    EXPECT_TRUE(safe->isVisible());
    messages_.clear();
    safe->trigger();
    ASSERT_EQ(messages_.texts().size(), 1u);
    const QString listed = messages_.texts().back();
    // Both the name and the count are checked: of the three files just the committed one may be
    // listed.
    EXPECT_TRUE(listed.contains(QStringLiteral("committed.jpg")) && listed.contains(QStringLiteral("1 file")))
        << listed.toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("sent.jpg")) || listed.contains(QStringLiteral("never.jpg")));

    // Commitment off: no listener, no committer, the plain question for a sent file.
    DicomSettings off = window_->dicom().settings();
    off.commit = false;
    window_->dicom().OnDicomSetting();
    ASSERT_TRUE(window_->dicom().settingDialog());
    // Emits the dialog's signal with the changed settings, which spares filling in its fields. The
    // window must act on it at once, without a restart.
    emit window_->dicom().settingDialog()->settingsSaved(off);
    EXPECT_FALSE(window_->dicom().listening());
    EXPECT_FALSE(outbox_.committer);
    EXPECT_FALSE(safe->isVisible());
    // The same sent file got a note a moment ago; with commitment off, having been sent is enough
    // again.
    select(sent);
    window_->thumbnails().OnDelete();
    EXPECT_FALSE(messages_.questions().back().text.contains(QStringLiteral("PACS")));
}

TEST_F(DicomWindowTest, AListeningPortThatCannotBeOpenedIsTold)
{
    // Set before open(), since the window already tries to listen when it starts.
    network_.listenError = QStringLiteral("Address already in use");
    open({false, true, false, true});
    EXPECT_FALSE(window_->dicom().listening());
    window_->dicom().OnDicomSetting();
    ASSERT_TRUE(window_->dicom().settingDialog());
    // Saves the settings unchanged, which must still make the window try the port again.
    emit window_->dicom().settingDialog()->settingsSaved(window_->dicom().settings());
    // One listener was made at start and one on saving.
    EXPECT_EQ(network_.listenersMade, 2);
    // open() cleared the messages of the start, so this one comes from the second try.
    ASSERT_EQ(messages_.texts().size(), 1u);
    const QString told = messages_.texts().back();
    // The user needs both the port number and the system's reason to be able to act on the
    // message.
    EXPECT_TRUE(told.contains(QStringLiteral("4104")) &&
                told.contains(QStringLiteral("Address already in use")))
        << told.toStdString();
}

} // namespace
} // namespace divari
