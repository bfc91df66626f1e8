/*
 * Drives the thumbnail browser through real widgets and checks its list, its clicks and its
 * deletions. The fixture's hooks read plain members when they are called and record what the
 * browser asks for, so a test changes the program's state by assigning a member. A refresh only
 * queues a rebuild, so a test must run the event loop before it looks at the new rows. Until then
 * the model still shows the older list, a gap that several tests use on purpose.
 */
#include "library/ThumbnailBrowser.h"

#include "capture/SharedState.h"
#include "platform/MessageService.h"

#include "ThumbnailFixtures.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <optional>
#include <thread>

namespace divari {
namespace {

using namespace divari::test;

// The panel's controls in a window of their own, a browser on a temporary
// folder and recorded messages.
class ThumbnailBrowserTest : public ::testing::Test {
protected:
    // Leaves the picture tab listed as c.jpg, b.jpg, a.jpg, in rows 0 to 2, which the tests rely
    // on when they pick a row by number.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.filePath(QStringLiteral("save"));
        ASSERT_TRUE(QDir().mkdir(folder_));
        shared_.setSaveDir(folder_);
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "r1.avi", "r2.avi"})
            WriteFile(folder_ + "/" + name, QByteArray("x"));

        window_.resize(300, 700);
        widgets_.fileName = new QLabel(&window_);
        widgets_.tabs = new QTabWidget(&window_);
        widgets_.tabs->addTab(new QWidget, QStringLiteral("Picture"));
        widgets_.tabs->addTab(new QWidget, QStringLiteral("Record"));
        widgets_.list = new QListView(&window_);
        // The height leaves empty space under the three picture rows, and the tests double-click
        // there at y = 590.
        widgets_.list->setGeometry(0, 50, 233, 600);
        widgets_.hideButton = new QPushButton(QStringLiteral("ThumbNail Hide"), &window_);
        widgets_.deleteButton = new QPushButton(QStringLiteral("Delete"), &window_);
        widgets_.saveFolder = new QLabel(folder_, &window_);
        window_.show();

        ThumbnailHooks hooks;
        // An empty currentFolder_ means that the save folder itself is listed. Setting it stands
        // for the dated subfolder.
        hooks.currentFolder = [this] { return currentFolder_.isEmpty() ? folder_ : currentFolder_; };
        hooks.recordName = [this] { return recording_; };
        hooks.playerOpen = [this] { return playerOpen_; };
        hooks.openPlayback = [this](const QString &path) { opened_.push_back(path); };
        hooks.relayout = [this](int32_t hide) { relayouts_.push_back(hide); };
        hooks.storeThumbNailHide = [this](int32_t hide) { stored_.push_back(hide); };
        hooks.openFolder = [this](const QString &folder) { folderOpened_.push_back(folder); };
        ThumbnailModelOptions options;
        // The files hold a single "x" and are no pictures, so the decoder is replaced by one that
        // never opens them.
        options.decode = [](const QString &, ThumbTab) { return QImage(); };
        browser_ = std::make_unique<ThumbnailBrowser>(widgets_, hooks, shared_, messages_, options);
        settle();
    }

    // Asks for a rebuild and lets it happen. Call it after changing files or members that the
    // listing depends on.
    void settle()
    {
        browser_->RefreshThumbnails();
        QCoreApplication::processEvents();
    }

    // Reads the names from the model, not from the disk, so it shows what the user would see even
    // when the list is out of date.
    QStringList rows() const
    {
        QStringList names;
        for (int row = 0; row < browser_->model().rowCount(); ++row)
            names << browser_->model().fileName(row);
        return names;
    }

    // The point is in the viewport's coordinates, so the mouse events must be sent to the list's
    // viewport and not to the list.
    QPoint rowCentre(int row) const
    {
        return widgets_.list->visualRect(browser_->model().index(row)).center();
    }

    QTemporaryDir dir_;
    QString folder_;
    QString currentFolder_;
    SharedState shared_;
    RecordingMessageService messages_;
    QWidget window_;
    ThumbnailWidgets widgets_;
    std::unique_ptr<ThumbnailBrowser> browser_;
    // The recording whose file is being written or closed.
    QString recording_;
    bool playerOpen_ = false;
    std::vector<QString> opened_;
    std::vector<int32_t> relayouts_;
    std::vector<int32_t> stored_;
    std::vector<QString> folderOpened_;
};

TEST_F(ThumbnailBrowserTest, RefreshFromOtherThreadsIsOneRebuildOnTheGuiThread)
{
    // The fixture has already caused rebuilds, so only the difference from this count has a
    // meaning.
    const int before = browser_->rebuildCount();
    QThread *rebuiltOn = nullptr;
    // The lambda is connected without a context object, so it runs in whichever thread emits the
    // signal and can record that thread.
    QObject::connect(browser_.get(), &ThumbnailBrowser::rebuilt,
                     [&] { rebuiltOn = QThread::currentThread(); });
    WriteFile(folder_ + "/d.jpg", QByteArray("x"));

    std::thread writer([this] {
        for (int i = 0; i < 5; ++i)
            browser_->RefreshThumbnails();
    });
    // After the join all five requests have been made, but this thread has not run its event loop
    // since, so nothing may have been rebuilt yet. The next processEvents() must then merge them
    // into one rebuild.
    writer.join();
    EXPECT_EQ(browser_->rebuildCount(), before);
    QCoreApplication::processEvents();
    EXPECT_EQ(browser_->rebuildCount(), before + 1);
    EXPECT_EQ(rebuiltOn, QThread::currentThread());
    EXPECT_EQ(rows(), (QStringList{"d.jpg", "c.jpg", "b.jpg", "a.jpg"}));

    // A request after a rebuild makes another one.
    browser_->RefreshThumbnails();
    QCoreApplication::processEvents();
    EXPECT_EQ(browser_->rebuildCount(), before + 2);
}

TEST_F(ThumbnailBrowserTest, TabsClicksAndAutoDateFolder)
{
    // Row 1 is b.jpg, since the list runs from c.jpg down to a.jpg.
    QTest::mouseClick(widgets_.list->viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(widgets_.fileName->text(), QStringLiteral("b.jpg"));
    EXPECT_TRUE(widgets_.deleteButton->isEnabled());

    recording_ = QStringLiteral("r2.avi"); // being written
    widgets_.tabs->setCurrentIndex(1);
    // Delete is disabled at once on a change of tab, before the queued rebuild has replaced the
    // rows.
    EXPECT_FALSE(widgets_.deleteButton->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(browser_->thumbTab(), 1);
    EXPECT_EQ(rows(), QStringList{"r1.avi"});
    recording_.clear();
    settle();
    EXPECT_EQ(rows(), (QStringList{"r2.avi", "r1.avi"}));

    // Auto-date: only today's folder is listed, the save folder's own files not.
    currentFolder_ = folder_ + "/20201201";
    ASSERT_TRUE(QDir().mkdir(currentFolder_));
    WriteFile(currentFolder_ + "/today.avi", QByteArray("x"));
    settle();
    EXPECT_EQ(rows(), QStringList{"today.avi"});
}

// After its stop (g_bRecording 0) a recording's file is still being closed:
// until its index is written it is not listed, and a row of it that an older
// list still shows is neither opened nor deleted; the list is rebuilt instead.
TEST_F(ThumbnailBrowserTest, RecordingStillBeingClosedIsNeitherListedOpenedNorDeleted)
{
    // The list is built while no recording is named, so r2.avi has a row that the steps below can
    // aim at.
    widgets_.tabs->setCurrentIndex(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(rows(), (QStringList{"r2.avi", "r1.avi"}));

    shared_.g_bRecording = 0;
    recording_ = QStringLiteral("r2.avi");
    // With "yes" as the answer, a question asked by mistake would lead to a deletion and be
    // noticed.
    messages_.setAnswer(true);
    QTest::mouseDClick(widgets_.list->viewport(), Qt::LeftButton, {}, rowCentre(0));
    EXPECT_TRUE(opened_.empty());
    widgets_.list->setCurrentIndex(browser_->model().index(0));
    browser_->OnDelete();
    EXPECT_TRUE(messages_.questions().empty());
    EXPECT_TRUE(QFile::exists(folder_ + "/r2.avi"));
    // Runs the rebuild that the refused actions asked for, which drops r2.avi from the list.
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), QStringList{"r1.avi"});

    recording_.clear();
    settle();
    EXPECT_EQ(rows(), (QStringList{"r2.avi", "r1.avi"}));
}

TEST_F(ThumbnailBrowserTest, DoubleClickOpensTheRowUnlessARecordingPlays)
{
    currentFolder_ = folder_ + "/20201201";
    ASSERT_TRUE(QDir().mkdir(currentFolder_));
    WriteFile(currentFolder_ + "/x.jpg", QByteArray("x"));
    WriteFile(currentFolder_ + "/notjpg", QByteArray("x")); // ends in "jpg" all the same
    settle();
    ASSERT_EQ(rows(), (QStringList{"x.jpg", "notjpg"}));

    // Both paths must lie in the current folder, not in the save folder above it.
    QTest::mouseDClick(widgets_.list->viewport(), Qt::LeftButton, {}, rowCentre(0));
    QTest::mouseDClick(widgets_.list->viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(opened_, (std::vector<QString>{currentFolder_ + "/x.jpg", currentFolder_ + "/notjpg"}));

    playerOpen_ = true;
    QTest::mouseDClick(widgets_.list->viewport(), Qt::LeftButton, {}, rowCentre(0));
    EXPECT_EQ(opened_.size(), 2u);
    // A double-click below the rows opens nothing.
    playerOpen_ = false;
    QTest::mouseDClick(widgets_.list->viewport(), Qt::LeftButton, {}, QPoint(50, 590));
    EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(ThumbnailBrowserTest, DeleteAsksAndDeletesOnlyOnYes)
{
    const QString path = folder_ + "/b.jpg";
    widgets_.list->setCurrentIndex(browser_->model().index(1));

    // The row was selected from code and not by a click, so the button is enabled by hand. A
    // disabled button would ignore the mouse.
    widgets_.deleteButton->setEnabled(true);
    QTest::mouseClick(widgets_.deleteButton, Qt::LeftButton);
    // No answer has been set yet, and the file must survive the question.
    ASSERT_EQ(messages_.questions().size(), 1u);
    const auto question = messages_.questions()[0];
    EXPECT_EQ(question.caption, QStringLiteral("Warning"));
    EXPECT_EQ(question.text, "Are you sure you want to delete this file? \n " + path);
    EXPECT_EQ(question.icon, MessageIcon::Warning);
    EXPECT_TRUE(QFile::exists(path));

    // OnDelete() is called directly this time. Row 1 is still selected, as the refused deletion
    // changed nothing.
    messages_.setAnswer(true);
    browser_->OnDelete();
    EXPECT_FALSE(QFile::exists(path));
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), (QStringList{"c.jpg", "a.jpg"}));
    EXPECT_TRUE(messages_.entries().empty());

    // Nothing selected after the rebuild: nothing asked.
    browser_->OnDelete();
    // The two questions are the refused and the accepted one. The third call added none.
    EXPECT_EQ(messages_.questions().size(), 2u);
}

TEST_F(ThumbnailBrowserTest, RightDoubleClickDeletesTheRowUnderItOnly)
{
    messages_.setAnswer(true);
    // Row 0 is made current so that a double-click on empty space would delete c.jpg if it fell
    // back to the selection.
    widgets_.list->setCurrentIndex(browser_->model().index(0));
    QTest::mouseDClick(widgets_.list->viewport(), Qt::RightButton, {}, QPoint(50, 590));
    EXPECT_TRUE(messages_.questions().empty());

    // Row 2 is a.jpg while row 0 is current, so the row under the mouse must win over the
    // selection.
    QTest::mouseDClick(widgets_.list->viewport(), Qt::RightButton, {}, rowCentre(2));
    ASSERT_EQ(messages_.questions().size(), 1u);
    EXPECT_TRUE(messages_.questions()[0].text.endsWith(folder_ + "/a.jpg"));
    EXPECT_FALSE(QFile::exists(folder_ + "/a.jpg"));
}

TEST_F(ThumbnailBrowserTest, FailedDeleteIsReportedAndTheListStays)
{
    struct Case {
        const char *what;
        // spoil makes the deletion fail and restore undoes it, so that each case starts with c.jpg
        // in a writable folder.
        std::function<void()> spoil, restore;
    };
    const QString path = folder_ + "/c.jpg";
    // Held in an optional so that one lambda can start the read-only state and another can end it.
    std::optional<ReadOnlyFolder> readOnly;
    const Case cases[] = {
        {"removed by another program since the listing",
         [&] { ASSERT_TRUE(QFile::remove(path)); }, [&] { WriteFile(path, "x"); }},
        {"folder made read-only", [&] { ASSERT_TRUE(readOnly.emplace(folder_).ok()); },
         [&] { readOnly.reset(); }},
    };
    messages_.setAnswer(true);
    for (const Case &c : cases) {
        messages_.clear();
        widgets_.list->setCurrentIndex(browser_->model().index(0));
        c.spoil();
        // An ASSERT inside spoil leaves only the lambda, so the test has to stop here itself when
        // the preparation failed.
        if (HasFatalFailure())
            return;
        browser_->OnDelete();
        c.restore();

        ASSERT_EQ(messages_.entries().size(), 1u) << c.what;
        EXPECT_EQ(messages_.entries()[0].text, path + " cannot be deleted") << c.what;
        EXPECT_EQ(messages_.entries()[0].icon, MessageIcon::None) << c.what;
        // The count is taken after the failed deletion, and running the events then shows that no
        // rebuild was queued by it.
        const int rebuilds = browser_->rebuildCount();
        QCoreApplication::processEvents();
        EXPECT_EQ(browser_->rebuildCount(), rebuilds) << c.what;
        EXPECT_EQ(rows(), (QStringList{"c.jpg", "b.jpg", "a.jpg"})) << c.what;
    }
}

TEST_F(ThumbnailBrowserTest, HideAndShowSwapCaptionAndStoreTheSetting)
{
    QTest::mouseClick(widgets_.hideButton, Qt::LeftButton);
    EXPECT_EQ(widgets_.hideButton->text(), QStringLiteral("ThumbNail Show"));
    EXPECT_EQ(browser_->thumbNailHide(), 1);
    // isHidden() reports whether the button itself was hidden, whatever the state of its window.
    EXPECT_TRUE(widgets_.deleteButton->isHidden());

    QTest::mouseClick(widgets_.hideButton, Qt::LeftButton);
    EXPECT_EQ(widgets_.hideButton->text(), QStringLiteral("ThumbNail Hide"));
    EXPECT_EQ(browser_->thumbNailHide(), 0);
    EXPECT_FALSE(widgets_.deleteButton->isHidden());
    // Each click reports the new state once to the layout and once to the settings, 1 for hidden
    // and 0 for shown.
    EXPECT_EQ(relayouts_, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(stored_, (std::vector<int32_t>{1, 0}));
}

TEST_F(ThumbnailBrowserTest, FolderLabelOpensTheSaveFolderAsOneArgument)
{
    // Spaces, quotes and shell characters would split or change the path if it went through a
    // command line. The folder need not exist, because the hook only records the text.
    const QString odd = dir_.filePath(QStringLiteral("two words; $(x) \"q\""));
    shared_.setSaveDir(odd);
    currentFolder_ = odd + "/20201201"; // auto-date on: still the save folder
    QTest::mouseDClick(widgets_.saveFolder, Qt::LeftButton);
    EXPECT_EQ(folderOpened_, std::vector<QString>{odd});
}

} // namespace
} // namespace divari
