/*
 * Clicks and signals on real Qt widgets are sent into PatientControls, and the effects are read
 * back from the widgets, the shared state, the settings file and the counters in the callbacks.
 * One half follows the patient number dialog through opening, confirming, dismissing and deletion.
 * The other half follows the save folder, which can be chosen anew or picked from the history, and
 * only the first of these is stored. The dialog is deleted later than it is closed, so the tests
 * have to run pending deletions themselves at the points where that matters.
 */
#include "app/patient/PatientControls.h"
#include "app/patient/PatientNumberDialog.h"

#include "capture/SharedState.h"
#include "platform/MessageService.h"
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace divari {
namespace {

// Fills the history from index 0 and leaves the remaining places empty. No more entries may be
// passed than the history holds; the fullest cases use ten. A gap written as "" equals a place
// left unset, because QString compares null and empty strings as equal.
SaveDirHistory History(std::initializer_list<const char *> entries)
{
    SaveDirHistory history;
    std::size_t i = 0;
    for (const char *entry : entries)
        history[i++] = QString::fromUtf8(entry);
    return history;
}

// One call of the shift: the history before it, the folder chosen, and the complete history
// expected after it.
struct ShiftCase {
    const char *name;
    SaveDirHistory before;
    const char *chosen;
    SaveDirHistory after;
};

// The chosen folder goes to index 0, each older entry moves one place on, and whatever was in the
// last place is lost. No search for the folder takes place: choosing "/a" with "/a" at index 1
// leaves it at both 0 and 2. Empty places move like any other entry, so a gap is not closed up.
TEST(ShiftSaveDirHistory, MovesEveryEntryDownAndKeepsDuplicates)
{
    const std::vector<ShiftCase> cases = {
        {"empty history", History({}), "/a", History({"/a"})},
        {"same folder again is held twice", History({"/a"}), "/a", History({"/a", "/a"})},
        {"folder further down is not looked for", History({"/b", "/a", "/c"}), "/a",
         History({"/a", "/b", "/a", "/c"})},
        {"full history drops the oldest",
         History({"/10", "/9", "/8", "/7", "/6", "/5", "/4", "/3", "/2", "/1"}), "/11",
         History({"/11", "/10", "/9", "/8", "/7", "/6", "/5", "/4", "/3", "/2"})},
        {"gap in the middle moves along", History({"/a", "", "/c"}), "/n",
         History({"/n", "/a", "", "/c"})},
    };
    for (const ShiftCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShiftSaveDirHistory(c.before, QString::fromUtf8(c.chosen)), c.after);
    }
}

// The five main-window controls, a settings file that already holds a start
// folder and two history entries (loaded into the combo as the window does),
// and a folder chooser that answers from a queue.
class PatientControlsTest : public ::testing::Test {
protected:
    // The order matters. The file is written before the observer is attached, and the controls are
    // built last because they receive the widgets, the shared state, the store and the loaded
    // history.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        store_ = std::make_unique<SettingsStore>(dir_.filePath(QStringLiteral("DIVARI.conf")),
                                                 messages_);
        loaded_ = History({"/data/recent", "/data/older"});
        ASSERT_TRUE(store_->writeSaveFolders(QStringLiteral("/data/start"), loaded_));
        // Attached after the initial write, so writes_ holds only what the test itself causes.
        // Attached earlier, the checks for an empty writes_ would fail.
        store_->setWriteObserver([this](const QString &, const QString &name) {
            writes_.push_back(name.toStdString());
        });

        // The parent widget owns the controls created below, so they are deleted with window_ and
        // need no cleanup of their own.
        window_ = std::make_unique<QWidget>();
        widgets_.patientEdit = new QLineEdit(window_.get());
        widgets_.patientEdit->setReadOnly(true);
        widgets_.numberButton = new QPushButton(QStringLiteral("NUMBER"), window_.get());
        widgets_.saveDirLabel = new QLabel(window_.get());
        widgets_.createOrOpen = new QPushButton(QStringLiteral("Create or Open"), window_.get());
        widgets_.historyCombo = new QComboBox(window_.get());
        // Unused places of the history are skipped, so the combo starts with two entries although
        // the history has more places. The tests rely on that count.
        for (const QString &entry : loaded_)
            if (!entry.isEmpty())
                widgets_.historyCombo->addItem(entry);
        shared_.setSaveDir(QStringLiteral("/data/start"));
        widgets_.saveDirLabel->setText(QStringLiteral("/data/start"));

        controls_ = std::make_unique<PatientControls>(
            widgets_, window_.get(), shared_, *store_, loaded_,
            [this]() {
                // Counted before the queue is looked at, so a cancelled request is also seen as a
                // request.
                ++chooserCalls_;
                // No queued answer stands for a cancelled chooser, which is reported as an empty
                // string.
                if (answers_.empty())
                    return QString();
                const QString answer = answers_.front();
                answers_.pop_front();
                return answer;
            },
            [this]() {
                // Notes the folder that is current at the moment of the call. This shows whether
                // the shared state was already updated when the refresh was asked for, which a
                // check after the click could not tell.
                ++refreshes_;
                refreshSawSaveDir_ = shared_.saveDir();
            });
        window_->show();
    }

    // The controls go first, because they work on widgets that window_ owns. The flush then
    // removes closed dialogs still waiting for deletion, so that none is left among the top-level
    // widgets of the next test.
    void TearDown() override
    {
        controls_.reset();
        window_.reset();
        FlushDeletes();
    }

    // A deleteLater() request normally waits for the event loop, which does not run between the
    // statements of a test. Sending the posted DeferredDelete events, with a null receiver meaning
    // for every object, carries out the deletions at once.
    static void FlushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Searches the application's top-level widgets and does not ask the controls, so a second
    // dialog they have lost track of would be found too. A closed dialog may still exist until its
    // deletion runs, hence the visibility check.
    std::vector<CPatientNumber *> VisibleDialogs() const
    {
        std::vector<CPatientNumber *> found;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<CPatientNumber *>(w); dialog && dialog->isVisible())
                found.push_back(dialog);
        return found;
    }

    // Goes through the button as a user would, so with a dialog already open it returns that same
    // one. The null check here does not stop the test; callers assert on the result before using
    // it.
    CPatientNumber *OpenDialog()
    {
        QTest::mouseClick(widgets_.numberButton, Qt::LeftButton);
        CPatientNumber *dialog = controls_->patientDialog();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // The answer must be queued before the click, because the chooser callback runs while the
    // click is being handled.
    void CreateOrOpen(const QString &folder)
    {
        answers_.push_back(folder);
        QTest::mouseClick(widgets_.createOrOpen, Qt::LeftButton);
    }

    QStringList ComboEntries() const
    {
        QStringList entries;
        for (int i = 0; i < widgets_.historyCombo->count(); ++i)
            entries << widgets_.historyCombo->itemText(i);
        return entries;
    }

    // Read back through a second store, as the next start would.
    SaveDirHistory StoredHistory() const
    {
        // A new store on the same path reads what reached the file, not what store_ may hold in
        // memory.
        SettingsStore reader(store_->filePath(), messages_);
        return reader.loadAtStartup().settings.saveDirHistory;
    }
    QString StoredSaveDir() const
    {
        SettingsStore reader(store_->filePath(), messages_);
        return reader.readText(QString(), QStringLiteral("SAVEDIR"));
    }

    QTemporaryDir dir_;
    // Mutable, so that the const read-back helpers can pass it to a store of their own.
    mutable RecordingMessageService messages_;
    std::unique_ptr<SettingsStore> store_;
    // The history as it was at the start. Tests compare against it to show that nothing was
    // shifted.
    SaveDirHistory loaded_;
    SharedState shared_;
    std::unique_ptr<QWidget> window_;
    PatientWidgets widgets_;
    std::unique_ptr<PatientControls> controls_;
    std::deque<QString> answers_;
    int chooserCalls_ = 0;
    int refreshes_ = 0;
    QString refreshSawSaveDir_;
    // Names of the settings written since SetUp finished, in order.
    std::vector<std::string> writes_;
};

// The dialog is not modal, so the number button stays clickable while it is open. A second click
// must return the same object, and the count of visible dialogs shows that no other one was
// created beside it.
TEST_F(PatientControlsTest, NumberWhileTheDialogIsOpenOpensNoSecond)
{
    CPatientNumber *first = OpenDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(controls_->patientDialogOpen());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Please enter patient number"));
    EXPECT_FALSE(first->isModal());

    QTest::mouseClick(widgets_.numberButton, Qt::LeftButton);
    EXPECT_EQ(controls_->patientDialog(), first);
    EXPECT_EQ(VisibleDialogs().size(), 1u);
}

// The text has to arrive unchanged in both the edit field and the shared state, without trimming
// or filtering. The 40000 characters exceed QLineEdit's default limit of 32767. SetUp leaves
// patientEdit at that default, so the limit has to be raised by the controls, and in the dialog's
// own field as well.
TEST_F(PatientControlsTest, OkSetsThePatientTextAsTyped)
{
    struct Case {
        const char *name;
        QString typed;
    };
    const std::vector<Case> cases = {
        {"number", QStringLiteral("1234")},
        {"empty text empties the field", QString()},
        {"blanks and brackets kept", QStringLiteral("  Kim [A]/b  ")},
        {"longer than a default line edit allows", QString(40000, QLatin1Char('7'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A known text in both places makes the empty case meaningful: it has to be replaced, not
        // merely still be empty.
        widgets_.patientEdit->setText(QStringLiteral("previous"));
        shared_.setPatient(QStringLiteral("previous"));

        CPatientNumber *dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->edit()->setText(c.typed);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okButton")),
                          Qt::LeftButton);

        // Sizes first, so that a cut-off long text reads as a length.
        EXPECT_EQ(widgets_.patientEdit->text().size(), c.typed.size());
        EXPECT_EQ(shared_.patient().size(), c.typed.size());
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing both 40000 character
        // texts.
        EXPECT_TRUE(widgets_.patientEdit->text() == c.typed);
        EXPECT_TRUE(shared_.patient() == c.typed);
        // The open flag drops as soon as the dialog is accepted, while the object itself is only
        // gone after the flush below. Code that asks whether a dialog is open should use the flag
        // and not the pointer.
        EXPECT_FALSE(controls_->patientDialogOpen());
        EXPECT_TRUE(VisibleDialogs().empty());
        FlushDeletes();
        EXPECT_EQ(controls_->patientDialog(), nullptr) << "the closed dialog is deleted";
    }
}

// Three ways out of the dialog, each with text already typed, must leave both copies of the
// patient text alone. Each round also has to end with the dialog deleted, or the next one would
// not start from a fresh dialog.
TEST_F(PatientControlsTest, CancelEscapeAndCloseBoxKeepThePatientText)
{
    // The lambdas in the table capture nothing, so they convert to a plain function pointer.
    struct Case {
        const char *name;
        void (*dismiss)(CPatientNumber *);
    };
    const std::vector<Case> cases = {
        {"Cancel button",
         [](CPatientNumber *d) {
             QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("cancelButton")),
                               Qt::LeftButton);
         }},
        {"Escape key", [](CPatientNumber *d) { QTest::keyClick(d->edit(), Qt::Key_Escape); }},
        {"close box", [](CPatientNumber *d) { d->close(); }},
    };
    widgets_.patientEdit->setText(QStringLiteral("1234"));
    shared_.setPatient(QStringLiteral("1234"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CPatientNumber *dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->edit()->setText(QStringLiteral("typed but not confirmed"));
        c.dismiss(dialog);

        EXPECT_EQ(widgets_.patientEdit->text(), QStringLiteral("1234"));
        EXPECT_EQ(shared_.patient(), QStringLiteral("1234"));
        EXPECT_FALSE(controls_->patientDialogOpen());
        EXPECT_TRUE(VisibleDialogs().empty());
        FlushDeletes();
        EXPECT_EQ(controls_->patientDialog(), nullptr);
    }
}

// Covers the moment between closing and deletion, when the old dialog still exists. A click then
// must create a new, empty dialog and not bring back the one about to be deleted.
TEST_F(PatientControlsTest, NumberAfterOkOpensAFreshDialog)
{
    CPatientNumber *first = OpenDialog();
    ASSERT_NE(first, nullptr);
    first->edit()->setText(QStringLiteral("1234"));
    // Accepting directly runs no event loop, so the deletion is still pending when the button is
    // clicked next.
    first->accept();
    // "NUMBER" before the closed dialog is actually deleted.
    CPatientNumber *second = OpenDialog();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->edit()->text().isEmpty());
    EXPECT_TRUE(controls_->patientDialogOpen());

    // The first one's deletion must not clear the flag the second one holds.
    FlushDeletes();
    EXPECT_TRUE(controls_->patientDialogOpen());
    // One more click after the first dialog is gone shows that the second is still the one being
    // tracked. Had the pointer or the flag been cleared, a third dialog would open.
    QTest::mouseClick(widgets_.numberButton, Qt::LeftButton);
    EXPECT_EQ(controls_->patientDialog(), second);
    EXPECT_EQ(VisibleDialogs().size(), 1u);
}

// QPointer turns null when its object is destroyed. There is no flush before the check and window_
// is still alive, so the controls must delete the dialog themselves and at once, not through
// deleteLater().
TEST_F(PatientControlsTest, ControlsGoingAwayTakeTheOpenDialog)
{
    QPointer<CPatientNumber> dialog = OpenDialog();
    ASSERT_FALSE(dialog.isNull());
    controls_.reset();
    EXPECT_TRUE(dialog.isNull());
}

// Store and combo keep different orders. The stored history takes the new folder at the front,
// while the combo gets it appended at the end. Choosing the current folder again is not skipped:
// it is added to both a second time and the thumbnails are refreshed again.
TEST_F(PatientControlsTest, SameFolderTwiceIsHeldTwice)
{
    CreateOrOpen(QStringLiteral("/exam/today"));
    CreateOrOpen(QStringLiteral("/exam/today"));

    EXPECT_EQ(shared_.saveDir(), QStringLiteral("/exam/today"));
    EXPECT_EQ(widgets_.saveDirLabel->text(), QStringLiteral("/exam/today"));
    EXPECT_EQ(refreshes_, 2);
    EXPECT_EQ(refreshSawSaveDir_, QStringLiteral("/exam/today"))
        << "the thumbnails are rebuilt for the new folder";

    EXPECT_EQ(ComboEntries(), (QStringList{"/data/recent", "/data/older", "/exam/today",
                                           "/exam/today"}));
    // The combo shows its first entry, not the folder just chosen.
    EXPECT_EQ(widgets_.historyCombo->currentIndex(), 0);
    EXPECT_EQ(widgets_.historyCombo->currentText(), QStringLiteral("/data/recent"));

    // Both places hold the same folder, followed by the two entries from SetUp moved from index 0
    // and 1 to 2 and 3.
    const SaveDirHistory expected =
        History({"/exam/today", "/exam/today", "/data/recent", "/data/older"});
    EXPECT_EQ(controls_->saveDirHistory(), expected);
    EXPECT_EQ(StoredHistory(), expected);
    EXPECT_EQ(StoredSaveDir(), QStringLiteral("/exam/today"));
    EXPECT_TRUE(messages_.entries().empty());
}

// Two entries are there at the start and the history holds ten. The ninth choice pushes out
// "/data/older", the tenth "/data/recent" and the eleventh "/f1", which leaves "/f11" down to
// "/f2".
TEST_F(PatientControlsTest, ElevenChoicesDropTheOldestFromTheStoreOnly)
{
    for (int i = 1; i <= 11; ++i)
        CreateOrOpen(QStringLiteral("/f%1").arg(i));

    const SaveDirHistory expected =
        History({"/f11", "/f10", "/f9", "/f8", "/f7", "/f6", "/f5", "/f4", "/f3", "/f2"});
    EXPECT_EQ(StoredHistory(), expected);
    EXPECT_EQ(StoredSaveDir(), QStringLiteral("/f11"));
    // The drop-down only grows during a run.
    const QStringList combo = ComboEntries();
    // The two loaded entries plus one for each choice. The limit of ten does not apply to the
    // combo, so folders dropped from the store can still be picked until the program ends.
    EXPECT_EQ(combo.size(), 2 + 11);
    EXPECT_TRUE(combo.contains(QStringLiteral("/f1")));
    EXPECT_TRUE(combo.contains(QStringLiteral("/data/older")));
}

// Emitting activated() stands in for a user's pick; setting the index in code would not send that
// signal. Picking changes the shared folder and the label, but writes nothing, leaves the history
// order alone and asks for no refresh.
TEST_F(PatientControlsTest, HistoryPickChangesOnlyTheFolderOfThisRun)
{
    emit widgets_.historyCombo->activated(1);

    EXPECT_EQ(shared_.saveDir(), QStringLiteral("/data/older"));
    EXPECT_EQ(widgets_.saveDirLabel->text(), QStringLiteral("/data/older"));
    EXPECT_TRUE(writes_.empty()) << "nothing is stored";
    EXPECT_EQ(StoredSaveDir(), QStringLiteral("/data/start"));
    EXPECT_EQ(controls_->saveDirHistory(), loaded_);
    EXPECT_EQ(widgets_.historyCombo->count(), 2);
    EXPECT_EQ(refreshes_, 0);

    // No selected entry (text typed into the field): nothing happens.
    for (int index : {-1, 2}) {
        SCOPED_TRACE(index);
        emit widgets_.historyCombo->activated(index);
        EXPECT_EQ(shared_.saveDir(), QStringLiteral("/data/older"));
        EXPECT_EQ(widgets_.saveDirLabel->text(), QStringLiteral("/data/older"));
    }
}

TEST_F(PatientControlsTest, CancelledChooserChangesNothing)
{
    QTest::mouseClick(widgets_.createOrOpen, Qt::LeftButton); // the queue is empty: cancelled
    // Proves that the button did reach the chooser. Without it the checks below would also pass if
    // the click had no effect at all.
    EXPECT_EQ(chooserCalls_, 1);
    EXPECT_EQ(shared_.saveDir(), QStringLiteral("/data/start"));
    EXPECT_EQ(widgets_.saveDirLabel->text(), QStringLiteral("/data/start"));
    EXPECT_EQ(widgets_.historyCombo->count(), 2);
    EXPECT_EQ(refreshes_, 0);
    EXPECT_TRUE(writes_.empty());
    EXPECT_EQ(controls_->saveDirHistory(), loaded_);
}

// Separates the folder in use from the folder stored. After the pick this run works in
// "/data/recent", but a new store on the same file still returns the one chosen through the
// button, both as the save folder and at the head of the history.
TEST_F(PatientControlsTest, RestartReturnsTheFolderLastChosenNotLastPicked)
{
    CreateOrOpen(QStringLiteral("/exam/chosen"));
    emit widgets_.historyCombo->activated(0); // "/data/recent"
    ASSERT_EQ(shared_.saveDir(), QStringLiteral("/data/recent"));

    SettingsStore restarted(store_->filePath(), messages_);
    const StartupLoadResult loaded = restarted.loadAtStartup();
    // The file already holds settings, so the load must not be taken for a first start.
    EXPECT_FALSE(loaded.firstStart);
    EXPECT_EQ(loaded.settings.saveDir, QStringLiteral("/exam/chosen"));
    EXPECT_EQ(loaded.settings.saveDirHistory[0], QStringLiteral("/exam/chosen"));
}

} // namespace
} // namespace divari
