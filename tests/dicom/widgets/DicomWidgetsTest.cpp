// The "DICOM Setting" dialog (its checks, what it stores, the peer tests) and
// the worklist dialog, on a scripted network.
#include "dicom/widgets/DicomSettingDialog.h"
#include "dicom/widgets/WorklistDialog.h"

#include "FakeDicom.h"
#include "platform/MessageService.h"
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

namespace divari {
namespace {

// Input that passes every check, as the dialog's fields hold it: numbers are still text. Fields
// not set here keep their defaults, which must pass as well, so a case that edits one field is
// refused for that field alone.
DicomSettingInput GoodInput()
{
    DicomSettingInput input;
    input.localAeTitle = QStringLiteral("ENDO1");
    input.pacsHost = QStringLiteral("pacs.hospital.local");
    input.pacsPort = QStringLiteral("4242");
    input.pacsAeTitle = QStringLiteral("ORTHANC");
    input.worklistHost = QStringLiteral("10.0.0.7");
    input.worklistPort = QStringLiteral("104");
    input.worklistAeTitle = QStringLiteral("MWL");
    input.connectTimeout = QStringLiteral("5");
    input.dimseTimeout = QStringLiteral("20");
    return input;
}

// Runs a table of edits, each on a fresh copy of the good input, and looks for a telling part of
// the message. The limits are tried from both sides where that matters: 16 characters of AE title
// pass and 17 do not, and the ports just outside 1 to 65535, 0 and 65536, are refused.
TEST(DicomSettingCheckTest, RefusesEachBadValueWithAMessageNamingIt)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they work
        // only on the input they are given.
        void (*edit)(DicomSettingInput &);
        const char *says; // empty: accepted
    };
    const Case cases[] = {
        {"good", [](DicomSettingInput &) {}, ""},
        {"sixteen characters",
         [](DicomSettingInput &i) { i.localAeTitle = QStringLiteral("ABCDEFGHIJKLMNOP"); }, ""},
        {"no peer at all",
         [](DicomSettingInput &i) {
             // Host and AE title are emptied together, which means no such peer; the ports may
             // stay filled. Emptying only one of the two is refused, as the case "host without AE
             // title" shows.
             i.pacsHost = i.pacsAeTitle = i.worklistHost = i.worklistAeTitle = QString();
         },
         ""},
        {"seventeen characters",
         [](DicomSettingInput &i) { i.localAeTitle = QStringLiteral("ABCDEFGHIJKLMNOPQ"); },
         "local AE title"},
        {"empty local", [](DicomSettingInput &i) { i.localAeTitle = QStringLiteral("  "); },
         "local AE title"},
        {"backslash", [](DicomSettingInput &i) { i.pacsAeTitle = QStringLiteral("OR\\TH"); },
         "PACS AE title"},
        {"port 0", [](DicomSettingInput &i) { i.pacsPort = QStringLiteral("0"); }, "PACS port"},
        {"port 65536", [](DicomSettingInput &i) { i.worklistPort = QStringLiteral("65536"); },
         "worklist port"},
        {"port text", [](DicomSettingInput &i) { i.pacsPort = QStringLiteral("10a"); }, "PACS port"},
        {"host with a blank", [](DicomSettingInput &i) { i.pacsHost = QStringLiteral("pacs -p"); },
         "PACS host"},
        {"host without AE title", [](DicomSettingInput &i) { i.worklistAeTitle.clear(); },
         "worklist needs both"},
        {"timeout 0", [](DicomSettingInput &i) { i.dimseTimeout = QStringLiteral("0"); }, "timeouts"},
        {"commitment", [](DicomSettingInput &i) { i.commit = true; }, ""},
        {"listening port 0", [](DicomSettingInput &i) { i.localPort = QStringLiteral("0"); },
         "listening port"},
        {"commitment without PACS",
         [](DicomSettingInput &i) {
             // Having no PACS is accepted above; it is the wish for commitment that makes it an
             // error.
             i.commit = true;
             i.pacsHost = i.pacsAeTitle = QString();
         },
         "needs a PACS"},
    };
    for (const Case &c : cases) {
        DicomSettingInput input = GoodInput();
        c.edit(input);
        const DicomSettingCheck check = CheckDicomSettingInput(input);
        if (*c.says == '\0') {
            EXPECT_TRUE(check.settings) << c.what << ": " << check.problem.toStdString();
        } else {
            EXPECT_FALSE(check.settings) << c.what;
            // Looks only for a part of the message, so its wording can change as long as it still
            // names the field.
            EXPECT_TRUE(check.problem.contains(QLatin1String(c.says)))
                << c.what << ": " << check.problem.toStdString();
        }
    }
    // The table shows only that good input is accepted; this checks that the texts also end up as
    // the right values, such as "4242" as the number 4242.
    const DicomSettingCheck good = CheckDicomSettingInput(GoodInput());
    ASSERT_TRUE(good.settings);
    EXPECT_EQ(good.settings->pacs,
              (DicomPeer{QStringLiteral("pacs.hospital.local"), 4242, QStringLiteral("ORTHANC")}));
    EXPECT_EQ(good.settings->connectTimeoutSeconds, 5);
    EXPECT_EQ(good.settings->dimseTimeoutSeconds, 20);
}

// Each test gets a shown dialog over a real settings store in a temporary folder, with message
// boxes recorded and the network faked. The dialog is handed references to the other members, so
// TearDown deletes it before they go.
class DicomSettingDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        store_ = std::make_unique<SettingsStore>(dir_.filePath(QStringLiteral("DIVARI.conf")), messages_);
        dialog_ = new CDicomSetting(*store_, messages_, &network_);
        dialog_->show();
    }
    // After a successful OK the pointer may already be null; deleting null does nothing.
    void TearDown() override { delete dialog_.data(); }

    // The name must be one that field() knows, as the result is used unchecked. setText() replaces
    // the whole text and emits textChanged, but not textEdited.
    void type(const char *field, const QString &text) { dialog_->field(field)->setText(text); }

    QTemporaryDir dir_;
    RecordingMessageService messages_;
    std::unique_ptr<SettingsStore> store_;
    FakeDicomNetwork network_;
    // A QPointer turns null when its object is deleted, so a test can tell whether a click closed
    // and deleted the dialog without touching freed memory.
    QPointer<CDicomSetting> dialog_;
};

TEST_F(DicomSettingDialogTest, OkRefusesABadValueKeepingWhatWasTypedThenStoresTheGoodOnes)
{
    // Listens from before the first OK, so the count covers the refused click as well as the
    // accepted one.
    QSignalSpy saved(dialog_.data(), &CDicomSetting::settingsSaved);
    type("pacsHost", QStringLiteral("pacs"));
    type("pacsAet", QStringLiteral("ORTHANC"));
    // Above 65535, and the only bad value; the host, the title and the check box around it are
    // good.
    type("pacsPort", QStringLiteral("70000"));
    dialog_->autoSendCheck()->setChecked(true);
    dialog_->okButton()->click();

    ASSERT_TRUE(dialog_) << "a refused value closed the dialog";
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_TRUE(messages_.contains(QStringLiteral("The PACS port must be a number from 1 to 65535.")));
    EXPECT_EQ(dialog_->field("pacsPort")->text(), QStringLiteral("70000"));
    EXPECT_EQ(dialog_->field("pacsHost")->text(), QStringLiteral("pacs"));
    // Equal to the defaults, so the good fields were not stored ahead of the bad one either: OK
    // stores all or nothing.
    EXPECT_EQ(LoadDicomSettings(*store_), DicomSettings{}) << "a refused OK stored something";
    EXPECT_EQ(saved.count(), 0);

    // Only the port is typed again. The stored result below therefore also proves that the host,
    // the title and the check box outlived the refusal.
    type("pacsPort", QStringLiteral("4242"));
    dialog_->okButton()->click();
    DicomSettings expected;
    expected.pacs = {QStringLiteral("pacs"), 4242, QStringLiteral("ORTHANC")};
    expected.autoSend = true;
    EXPECT_EQ(LoadDicomSettings(*store_), expected);
    // Fatal, because first() on an empty spy would be invalid.
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.first().first().value<DicomSettings>(), expected);
    // Accepts both ways of closing: the dialog deleted or merely hidden.
    EXPECT_FALSE(dialog_ && dialog_->isVisible());
}

TEST_F(DicomSettingDialogTest, TlsFilesAreChosenWithoutBlockingAndOkRefusesAKeyOthersCanRead)
{
    // Sets the permissions explicitly after writing, since those of a new file depend on the
    // umask. The content is no real certificate or key, and the last OK must accept it all the
    // same: this test is about paths and permissions.
    const auto write = [&](const char *name, QFile::Permissions permissions) {
        const QString path = dir_.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("PEM") == 3);
        file.close();
        EXPECT_TRUE(QFile::setPermissions(path, permissions));
        return path;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const QString certificate = write("station.crt", owner | QFile::ReadOther);
    // The only one of the three files whose permissions must be refused. The certificates are
    // readable by others too, and that has to pass.
    const QString key = write("station.key", owner | QFile::ReadGroup | QFile::ReadOther);
    const QString ca = write("ca.crt", owner | QFile::ReadOther);

    // "..." opens Qt's own file dialog and returns at once; its choice
    // fills the field.
    for (const auto &[field, path] : {std::pair{"tlsCertificate", certificate},
                                      std::pair{"tlsPrivateKey", key}, std::pair{"tlsCa", ca}}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(dialog_->chooseButton(field));
        // Has to return with the chooser still open; a dialog run with exec() would hold the test
        // here.
        dialog_->chooseButton(field)->click();
        auto *chooser = dialog_->findChild<QFileDialog *>(QStringLiteral("tlsFileDialog"));
        ASSERT_TRUE(chooser);
        EXPECT_TRUE(chooser->isVisible());
        EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        // Stands in for the user's choice: emitting the signal fills the field without working the
        // file dialog itself.
        emit chooser->fileSelected(path);
        // Emitting the signal does not close the chooser. Left alive, it could be found again
        // under the same object name in the next round.
        delete chooser;
        EXPECT_EQ(dialog_->field(field)->text(), path);
    }
    dialog_->tlsCheck()->setChecked(true);
    dialog_->okButton()->click();
    ASSERT_TRUE(dialog_) << "a key others can read was accepted";
    EXPECT_TRUE(dialog_->isVisible());
    // Fatal, as front() below needs a message; exactly one also shows that the certificates drew
    // no complaint.
    ASSERT_EQ(messages_.texts().size(), 1u);
    EXPECT_TRUE(messages_.texts().front().contains(QStringLiteral("can be read by other users")))
        << messages_.texts().front().toStdString();
    EXPECT_EQ(LoadDicomSettings(*store_), DicomSettings{}) << "a refused OK stored something";

    // Nothing but the key's permissions changes before the second OK, so they alone were the
    // reason for the refusal.
    ASSERT_TRUE(QFile::setPermissions(key, owner));
    dialog_->okButton()->click();
    DicomSettings expected;
    expected.tls = true;
    expected.tlsCertificate = certificate;
    expected.tlsPrivateKey = key;
    expected.tlsCa = ca;
    EXPECT_EQ(LoadDicomSettings(*store_), expected);
    EXPECT_FALSE(dialog_ && dialog_->isVisible());
}

TEST_F(DicomSettingDialogTest, EachTestRunsWithTheFieldsAsTypedAndShowsThePeersExactAnswer)
{
    struct Case {
        // Pointers to members let one loop drive both tests: the getter of the button to click and
        // the fake's counter that must go up.
        QPushButton *(CDicomSetting::*button)() const;
        int FakeDicomNetwork::*calls;
        PeerAnswer answer;
        QString shown;
    };
    const QString refused = QStringLiteral("Association Rejected: Called AE Title Not Recognized");
    const Case cases[] = {
        {&CDicomSetting::testWorklistButton,
         &FakeDicomNetwork::worklistTests,
         {true, QStringLiteral("2 items")},
         QStringLiteral("Worklist OK: 2 items")},
        {&CDicomSetting::testPacsButton,
         &FakeDicomNetwork::pacsTests,
         {false, refused},
         QStringLiteral("PACS failed: ") + refused},
    };
    type("pacsHost", QStringLiteral("pacs"));
    type("pacsAet", QStringLiteral("ORTHANC"));
    type("worklistHost", QStringLiteral("mwl"));
    type("worklistAet", QStringLiteral("MWL"));
    for (const Case &c : cases) {
        // Typed but never confirmed with OK, so the fake can only have got this title from the
        // field, not from the store.
        type("localAet", QStringLiteral("ROOM3"));
        const int before = network_.*c.calls;
        (dialog_->*c.button)()->click();
        ASSERT_EQ(network_.*c.calls, before + 1);
        EXPECT_EQ(network_.lastSettings->localAeTitle, QStringLiteral("ROOM3"));
        // The fake holds its answer back until answerTest(), which makes the state in between
        // visible. Both buttons are off in that time, so a second test cannot start beside the
        // first.
        EXPECT_TRUE(dialog_->testRunning());
        EXPECT_FALSE(dialog_->testWorklistButton()->isEnabled());
        EXPECT_FALSE(dialog_->testPacsButton()->isEnabled());
        ASSERT_TRUE(network_.answerTest(c.answer));
        // The peer's own words follow the prefix unchanged, on success and on failure.
        EXPECT_EQ(dialog_->answerLine()->text(), c.shown);
        EXPECT_TRUE(dialog_->testWorklistButton()->isEnabled());
        EXPECT_TRUE(dialog_->testPacsButton()->isEnabled());
    }
    EXPECT_TRUE(messages_.texts().empty()) << "a test answer went to a message box";
    EXPECT_EQ(LoadDicomSettings(*store_), DicomSettings{}) << "a test stored the fields";
}

// Takes UTF-8, as one of the names is Korean. The study UID is made from the patient ID,
// "1.2.3.P200" for P200; it only has to differ between the items.
WorklistItem Item(const char *name, const char *id, const char *accession, const char *time)
{
    WorklistItem item;
    item.patientName = QString::fromUtf8(name);
    item.patientId = QString::fromUtf8(id);
    item.accessionNumber = QString::fromUtf8(accession);
    item.scheduledStartTime = QString::fromUtf8(time);
    item.scheduledProcedureStepDescription = QStringLiteral("Gastroscopy");
    item.studyInstanceUid = QStringLiteral("1.2.3.") + item.patientId;
    return item;
}

TEST(WorklistDialogTest, ListsTodaysItemsKeepsThemOnAFailedRefreshAndChoosesTheSelectedOne)
{
    FakeDicomNetwork network;
    DicomSettings settings;
    settings.worklist = {QStringLiteral("mwl"), 104, QStringLiteral("MWL")};
    const QDate today(2027, 1, 4);
    // The day comes from a function passed in, so the query can be checked against a fixed date
    // whenever the test runs.
    CWorklistDialog dialog(network, settings, [today] { return today; });
    dialog.show();
    ASSERT_EQ(network.worklistQueries, 1) << "the list is asked for when it opens";
    EXPECT_EQ(network.lastDay, today);
    EXPECT_EQ(network.lastSettings->worklist, settings.worklist);
    EXPECT_FALSE(dialog.refreshButton()->isEnabled());

    // One start time has seconds and the other does not, and one name is not ASCII, to cover both
    // forms a worklist may send.
    const std::vector<WorklistItem> items = {Item("HONG^GILDONG", "P100", "A1", "093000"),
                                             Item("김^민준", "P200", "A2", "1015")};
    ASSERT_TRUE(network.answerWorklist({true, QStringLiteral("2 items"), items}));
    EXPECT_EQ(dialog.statusLine()->text(), QStringLiteral("2 items"));
    ASSERT_EQ(dialog.table()->rowCount(), 2);
    // The second item as shown: "1015" becomes 10:15 and the caret between the name parts becomes
    // a blank.
    const QStringList row1 = {QStringLiteral("10:15"), QStringLiteral("김 민준"), QStringLiteral("P200"),
                              QStringLiteral("A2"), QStringLiteral("Gastroscopy")};
    for (int c = 0; c < row1.size(); ++c)
        EXPECT_EQ(dialog.table()->item(1, c)->text(), row1[c]) << "column " << c;

    // click() does nothing on a disabled button, so the second query also proves that the first
    // answer enabled it again.
    dialog.refreshButton()->click();
    ASSERT_EQ(network.worklistQueries, 2);
    ASSERT_TRUE(
        network.answerWorklist({false, QStringLiteral("Peer aborted Association (or never connected)"), {}}));
    EXPECT_EQ(dialog.statusLine()->text(), QStringLiteral("Peer aborted Association (or never connected)"));
    EXPECT_EQ(dialog.table()->rowCount(), 2) << "a failed refresh emptied the list";

    QSignalSpy chosen(&dialog, &CWorklistDialog::itemChosen);
    // Calls the slot directly, so that its own handling of an empty selection is tested whatever
    // state the button is in.
    dialog.OnSelect();
    EXPECT_EQ(chosen.count(), 0) << "chosen with no row selected";
    dialog.table()->selectRow(1);
    dialog.selectButton()->click();
    ASSERT_EQ(chosen.count(), 1);
    // Compares the whole item, including the study UID, which has no column in the table.
    EXPECT_EQ(chosen.first().first().value<WorklistItem>(), items[1]);
}

} // namespace
} // namespace divari
