// The main window with a simulated camera: stills through Capture, Freeze,
// double-clicks and the JPEG writer thread, recording with its storage checks,
// the thumbnail lists, the playback window, and closing the window. Which
// frame a picture shows is read from the number the simulated camera stamps
// into it, never guessed from how alike two pictures look.
#include "app/MainWindow.h"
#include "app/NoticeLine.h"
#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "capture/display/PictureSurface.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "library/ThumbnailBrowser.h"
#include "library/playback/ThumbNailPopUP.h"
#include "platform/MessageService.h"
#include "platform/sim/FrameStamp.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "storage/DriveChecks.h"
#include "storage/SaveFolder.h"
#include "storage/StillSaver.h"
#include "storage/recording/AviRecorder.h"
#include "tests/app/SimulatedWindowTest.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/RecordingFileFaults.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// ThreadSanitizer: the playback window reads recordings through OpenCV, whose
// FFmpeg decoder threads hand frames over through atomics in the
// uninstrumented library; they are not this program's races.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libavutil.so.57\nrace:libavcodec.so.59\n";
}

namespace divari {
namespace {

// The local time the window names files by; the writer threads read it too.
// A test may hold the threads other than the GUI thread that read it: the
// AVI writer then waits before it opens its file.
class TestClock {
public:
    QDateTime now() const
    {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() != guiThread_) {
            ++heldReads_;
            released_.wait(lock, [this] { return !hold_; });
        }
        return now_;
    }
    void holdOtherThreads(bool hold)
    {
        {
            std::lock_guard lock(mutex_);
            hold_ = hold;
        }
        released_.notify_all();
    }
    int heldReads() const
    {
        std::lock_guard lock(mutex_);
        return heldReads_;
    }
    void set(const QDateTime &now)
    {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    mutable int heldReads_ = 0;
    bool hold_ = false;
    const std::thread::id guiThread_ = std::this_thread::get_id();
    QDateTime now_{QDate(2026, 12, 15), QTime(9, 5, 3)};
};

// The time stamp of 2026-12-15 09:05:03 (and :04), blank-padded.
const QString kStamp = QStringLiteral("2026_12_15_ 9_ 5_ 3");
const QString kStampNext = QStringLiteral("2026_12_15_ 9_ 5_ 4");
const QString kDateFolder = QStringLiteral("20261215");

QStringList Files(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

// The camera's number of the frame a stored still shows.
std::optional<uint32_t> StoredFrameNumber(const QString &path)
{
    return ReadFrameStamp(cv::imread(path.toStdString(), cv::IMREAD_COLOR));
}

// The enabled states a widget went through, in order.
class EnabledChanges final : public QObject {
public:
    explicit EnabledChanges(QWidget *widget) : widget_(widget) { widget_->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget_ && event->type() == QEvent::EnabledChange)
            states.push_back(widget_->isEnabled());
        return false;
    }

    std::vector<bool> states;

private:
    QWidget *widget_;
};

class SavingWindowTest : public SimulatedWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        saveDir_ = dir_.filePath(QStringLiteral("save"));
        ASSERT_TRUE(QDir().mkpath(saveDir_));
    }

    void TearDown() override
    {
        window_.reset();
    }

    void open()
    {
        openWindow({"QD-410WKS"}, [this] { return clock_.now(); });
        window_->shared().setSaveDir(saveDir_);
        messages_.clear();
    }

    // Opens, connects the camera and waits for its pictures.
    void openStreaming()
    {
        open();
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->controls().widget(kIdCapture)->isEnabled(); },
                                    kEventWaitMs));
        ASSERT_TRUE(waitForMoreFrames(3));
        ASSERT_TRUE(messages_.texts().empty()) << messages_.texts().front().toStdString();
    }

    QCheckBox *box(int id) { return window_->controls().get<QCheckBox>(id); }
    QPushButton *button(int id) { return window_->controls().get<QPushButton>(id); }

    void setJpgSaveBox(bool on)
    {
        if (box(kIdFreezeJpgSave)->isChecked() != on)
            box(kIdFreezeJpgSave)->click();
        ASSERT_EQ(store_->readNumber(QString(), QStringLiteral("JPG_SAVE")), on ? 1 : 0);
    }

    void setMode(int mode)
    {
        window_->controls().get<QTabBar>(kIdModeTabs)->setCurrentIndex(mode);
        ASSERT_EQ(window_->shared().g_nDisplayMode.load(), mode);
    }

    cv::Mat slot(int index)
    {
        std::lock_guard lock(window_->shared().g_DisplayMutex);
        return window_->shared().g_SlotMat[index].clone();
    }

    cv::Mat newestFrame()
    {
        std::lock_guard lock(window_->shared().g_JpgMutex);
        return window_->shared().g_JpgMat.clone();
    }

    // Waits out the frame the grabber is processing, if any: every later
    // frame sees what was set before this call (a Freeze, a hold).
    void settleFrame() { std::lock_guard lock(window_->shared().g_FrameMutex); }

    // Freezes the live slot once a camera frame newer than the pictures
    // frozen before has reached it, so that each slot shows a frame of its own.
    void freezeNewFrame()
    {
        const int live = window_->shared().g_nCaptureSlot.load();
        const std::optional<uint32_t> before =
            live == 0 ? ReadFrameStamp(newestFrame()) : ReadFrameStamp(slot(live - 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFrameStamp(slot(live)) > before; }, kEventWaitMs))
            << "slot " << live;
        button(kIdFreeze)->click();
    }

    // Keeps the JPEG writer thread in its wait between looks until
    // releaseWriter(), so that commands given meanwhile all land before it
    // looks again. Closing the window still wakes it.
    void holdWriter()
    {
        window_->stillSaver().sleeper().hold(true);
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->stillSaver().sleeper().sleeping(); }, kEventWaitMs));
    }
    void releaseWriter() { window_->stillSaver().sleeper().hold(false); }

    // Makes the JPEG writer thread look once more and waits until it has:
    // it took the nudge and sleeps again.
    void waitWriterPolled()
    {
        PollSleeper &sleeper = window_->stillSaver().sleeper();
        const uint64_t nudge = sleeper.nudge();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sleeper.nudgeTaken() >= nudge && sleeper.sleeping(); },
                                    kEventWaitMs));
    }

    // The writer thread is idle again and its cool-down is over.
    void waitWriterIdle()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_bJpgHold.load() == 0; }, kEventWaitMs));
        QCoreApplication::processEvents(); // the save step's disabling of the buttons
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return button(kIdCapture)->isEnabled() && button(kIdFreeze)->isEnabled(); }, kEventWaitMs));
    }

    // Waits for the next rebuild of the thumbnail list.
    void refreshAndWait()
    {
        const int before = window_->thumbnails().rebuildCount();
        window_->RefreshThumbnails();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->thumbnails().rebuildCount() > before; }, kEventWaitMs));
    }

    QStringList listed()
    {
        QStringList names;
        ThumbnailModel &model = window_->thumbnails().model();
        for (int row = 0; row < model.rowCount(); ++row)
            names << model.fileName(row);
        return names;
    }

    // Waits until the thumbnail list shows `names`.
    void waitListed(const QStringList &names)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == names; }, kEventWaitMs))
            << "listed: " << listed().join(QLatin1Char('|')).toStdString() << ", expected "
            << names.join(QLatin1Char('|')).toStdString();
    }

    void showTab(int tab)
    {
        window_->controls().get<QTabWidget>(kIdThumbnailTabs)->setCurrentIndex(tab);
        ASSERT_EQ(window_->thumbnails().thumbTab(), tab);
    }

    QList<CThumbNailPopUP *> popups() { return window_->findChildren<CThumbNailPopUP *>(); }

    // Records until `frames` frames are in the file and waits until it is closed.
    void record(uint64_t frames)
    {
        button(kIdRec)->click();
        EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_->recorder().framesWritten() >= frames; }, kEventWaitMs));
        button(kIdRec)->click();
        EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
    }

    // Whether a recording loses frames depends on the machine's pace (a
    // sanitizer's build often does); the cases that are not about that leave
    // its report out.
    std::vector<RecordingMessageService::Entry> entriesBesidesLostFrames() const
    {
        std::vector<RecordingMessageService::Entry> entries = messages_.entries();
        std::erase_if(entries, [](const RecordingMessageService::Entry &entry) {
            return entry.text.endsWith(
                QStringLiteral(" frame(s) of the recording were lost: the video writer "
                               "could not keep up."));
        });
        return entries;
    }
    std::vector<QString> textsBesidesLostFrames() const
    {
        std::vector<QString> texts;
        for (const RecordingMessageService::Entry &entry : entriesBesidesLostFrames())
            texts.push_back(entry.text);
        return texts;
    }

    NoticeLine &notices() { return window_->noticeLine(); }
    // Waits until the shown notice line holds a notice that contains `part`
    // (lost frames may have come after it).
    [[nodiscard]] bool waitForNotice(const QString &part)
    {
        return QTest::qWaitFor(
            [&] {
                return notices().isVisible() &&
                       std::any_of(notices().notices().begin(), notices().notices().end(),
                                   [&](const QString &notice) { return notice.contains(part); });
            },
            kEventWaitMs);
    }

    // Pixels of the recording notice's pure red in the band along the top of
    // the main picture as last shown (the camera's tissue has none there).
    int recordingNoticePixels()
    {
        PictureSurface &surface = window_->controls().get<PictureView>(kIdMainPicture)->surface();
        QImage shown(surface.size(), QImage::Format_RGB32);
        shown.fill(Qt::black);
        {
            QPainter painter(&shown);
            surface.paint(painter);
        }
        int red = 0;
        for (int y = 0; y < std::min(shown.height(), 20); ++y)
            for (int x = 0; x < std::min(shown.width(), 320); ++x)
                if (shown.pixel(x, y) == qRgb(255, 0, 0))
                    ++red;
        return red;
    }

    QString saveDir_;
    TestClock clock_;
};

TEST_F(SavingWindowTest, CaptureWithoutWriterNamesStillsByPatientAndTimeAndNeverReplacesOne)
{
    openStreaming();
    setJpgSaveBox(false);
    window_->shared().setPatient(QStringLiteral("1234"));
    const QString first = QStringLiteral("[1234]") + kStamp + QStringLiteral(".jpg");
    const QString second = QStringLiteral("[1234]") + kStamp + QStringLiteral("_02.jpg");

    button(kIdCapture)->click();
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), QStringList{first});
    const QByteArray firstBytes = [&] {
        QFile f(QDir(saveDir_).filePath(first));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_FALSE(firstBytes.isEmpty());

    // Same second, same patient: a second file, the first left as it was.
    button(kIdCapture)->click();
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), (QStringList{first, second}));
    QFile f(QDir(saveDir_).filePath(first));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), firstBytes);

    // Newest first in the "Picture" list.
    waitListed({second, first});

    // Auto-date: into today's folder, which alone is listed from now on.
    box(kIdAutoDateFolderCheck)->click();
    ASSERT_EQ(store_->readNumber(QString(), QStringLiteral("JpgAutoFolderSave")), 1);
    clock_.set(QDateTime(QDate(2026, 12, 15), QTime(9, 5, 4)));
    button(kIdCapture)->click();
    const QString dated = QStringLiteral("[1234]") + kStampNext + QStringLiteral(".jpg");
    EXPECT_EQ(Files(QDir(saveDir_).filePath(kDateFolder), QStringLiteral("*")), QStringList{dated});
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), (QStringList{first, second}));
    waitListed({dated});
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(SavingWindowTest, WriterStoresTheNewestCameraFrameNotTheFrozenPictureAndOnlyOnce)
{
    openStreaming();
    setJpgSaveBox(true);
    window_->shared().setPatient(QStringLiteral("W"));
    EnabledChanges captureStates(button(kIdCapture));
    EnabledChanges freezeStates(button(kIdFreeze));

    button(kIdFreeze)->click();
    ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), 1);
    settleFrame(); // a frame drawn before the freeze may still land
    const std::optional<uint32_t> frozen = ReadFrameStamp(slot(0));
    ASSERT_TRUE(frozen);
    // The camera moves on past the frozen picture.
    std::optional<uint32_t> live;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (live = ReadFrameStamp(newestFrame())) > frozen; }, kEventWaitMs));

    holdWriter();
    button(kIdCapture)->click();
    button(kIdCapture)->click(); // ignored while the first is pending
    releaseWriter();
    const QString name = QStringLiteral("[W]") + kStamp + QStringLiteral(".jpg");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Files(saveDir_, QStringLiteral("*.jpg")).isEmpty(); }, kEventWaitMs));
    // Off during the save and the second after it, then on again.
    waitWriterIdle();
    const std::vector<bool> offThenOn{false, true};
    EXPECT_EQ(captureStates.states, offThenOn);
    EXPECT_EQ(freezeStates.states, offThenOn);
    waitWriterPolled();
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), QStringList{name});

    // The camera's frame of the moment of Capture (the hold keeps it), not the
    // frozen picture.
    const std::optional<uint32_t> stored = StoredFrameNumber(QDir(saveDir_).filePath(name));
    ASSERT_TRUE(stored);
    EXPECT_GE(stored, live) << "frozen " << *frozen;
    EXPECT_GT(stored, frozen);
    EXPECT_EQ(window_->shared().g_nCaptureSlot.load(), 1); // the picture stays frozen

    // Box off, the same sequence stores the frozen picture.
    button(kIdFreeze)->click();
    setJpgSaveBox(false);
    button(kIdFreeze)->click();
    ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), 1);
    settleFrame();
    const std::optional<uint32_t> frozenAgain = ReadFrameStamp(slot(0));
    ASSERT_TRUE(frozenAgain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFrameStamp(newestFrame()) > frozenAgain; }, kEventWaitMs));
    button(kIdCapture)->click();
    const QString second = QStringLiteral("[W]") + kStamp + QStringLiteral("_02.jpg");
    ASSERT_EQ(Files(saveDir_, QStringLiteral("*")), (QStringList{name, second}));
    EXPECT_EQ(StoredFrameNumber(QDir(saveDir_).filePath(second)), frozenAgain);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(SavingWindowTest, CaptureThenUnfreezeBeforeTheWriterPollsWithdrawsTheSave)
{
    openStreaming();
    setJpgSaveBox(true);
    button(kIdFreeze)->click();
    ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), 1);
    // Both before the writer's next look.
    holdWriter();
    window_->OnCapture();
    window_->OnFreeze();
    EXPECT_EQ(window_->shared().g_nCaptureSlot.load(), 0);
    EXPECT_EQ(window_->stillSaver().request(), 0);
    EXPECT_EQ(window_->shared().g_bJpgHold.load(), 1);
    releaseWriter();
    // The writer lets the hold go; a save would have come before that.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_bJpgHold.load() == 0; }, kEventWaitMs));
    EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty());

    // The grabber refreshes the newest frame again, and the next Capture saves it.
    const std::optional<uint32_t> before = ReadFrameStamp(newestFrame());
    std::optional<uint32_t> refreshed;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (refreshed = ReadFrameStamp(newestFrame())) > before; }, kEventWaitMs));
    button(kIdCapture)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Files(saveDir_, QStringLiteral("*.jpg")).size() == 1; }, kEventWaitMs));
    EXPECT_GE(StoredFrameNumber(QDir(saveDir_).filePath(Files(saveDir_, QStringLiteral("*.jpg")).front())),
              refreshed);
    waitWriterIdle();
}

TEST_F(SavingWindowTest, InCaptureModesCaptureStoresOnlyAFrozenPictureAndDoubleClicksStoreEachSlot)
{
    openStreaming();
    setJpgSaveBox(false);

    // Capture with nothing to store in these states.
    struct Case {
        int mode;
        int freezes;
    };
    for (const Case c : {Case{kModeTwoCapture, 0}, Case{kModeTwoCapture, 2}, Case{kModeFourCapture, 0},
                         Case{kModeFourCapture, 4}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", freezes " << c.freezes);
        setMode(kModeNormal);
        setMode(c.mode);
        ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), 0);
        for (int i = 0; i < c.freezes; ++i)
            freezeNewFrame();
        ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), c.freezes);
        button(kIdCapture)->click();
        EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty());
    }

    // "4 Capture", all four frozen: a double-click on each picture stores it.
    ASSERT_EQ(window_->shared().g_nDisplayMode.load(), kModeFourCapture);
    settleFrame();
    std::array<std::optional<uint32_t>, 4> frozen;
    for (int i = 0; i < 4; ++i) {
        frozen[i] = ReadFrameStamp(slot(i));
        ASSERT_TRUE(frozen[i]) << i;
        if (i > 0) {
            ASSERT_GT(frozen[i], frozen[i - 1]) << "each slot a frame of its own";
        }
        auto *view = window_->controls().get<PictureView>(kPictureSlotIds[i]);
        ASSERT_TRUE(view->isVisible()) << i;
        QTest::mouseDClick(view, Qt::LeftButton);
    }
    const QStringList names = Files(saveDir_, QStringLiteral("*.jpg"));
    ASSERT_EQ(names, (QStringList{QStringLiteral("[]") + kStamp + QStringLiteral(".jpg"),
                                  QStringLiteral("[]") + kStamp + QStringLiteral("_02.jpg"),
                                  QStringLiteral("[]") + kStamp + QStringLiteral("_03.jpg"),
                                  QStringLiteral("[]") + kStamp + QStringLiteral("_04.jpg")}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(StoredFrameNumber(QDir(saveDir_).filePath(names[i])), frozen[i]) << "slot " << i;
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(SavingWindowTest, StillButtonOfTheCameraFreezes)
{
    openStreaming();
    ASSERT_TRUE(backend_->pressStill(0));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_nCaptureSlot.load() == 1; }, kEventWaitMs));
    ASSERT_TRUE(backend_->pressStill(0));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->shared().g_nCaptureSlot.load() == 0; }, kEventWaitMs));
    EXPECT_EQ(window_->stillFreezeRequests(), 2);
    // Freeze alone never writes, not even at the writer's next look.
    waitWriterPolled();
    EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty());
}

TEST_F(SavingWindowTest, StillThatCannotBeWrittenIsReportedOnceNamingTheFolder)
{
    openStreaming();
    QFile regular(dir_.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    const QString underFile = dir_.filePath(QStringLiteral("plain/save"));
    const QString readOnly = dir_.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    const test::ReadOnlyFolder locked(readOnly);
    ASSERT_TRUE(locked.ok());

    struct Case {
        QString folder;
        bool writer;
    };
    for (const Case &c : {Case{underFile, false}, Case{underFile, true}, Case{readOnly, false},
                          Case{readOnly, true}}) {
        SCOPED_TRACE(testing::Message() << c.folder.toStdString() << (c.writer ? " writer" : " direct"));
        messages_.clear();
        window_->shared().setSaveDir(c.folder);
        setJpgSaveBox(c.writer);
        button(kIdCapture)->click();
        if (c.writer)
            waitWriterIdle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.entries().empty(); }, kEventWaitMs));
        // A second report would come from the writer's next rounds: wait them out.
        if (c.writer)
            waitWriterPolled();
        QCoreApplication::processEvents();
        const auto entries = messages_.entries();
        ASSERT_EQ(entries.size(), std::size_t(1));
        EXPECT_TRUE(entries[0].text.contains(c.folder)) << entries[0].text.toStdString();
        EXPECT_EQ(entries[0].icon, MessageIcon::Error);
        EXPECT_EQ(window_->shared().g_bJpgHold.load(), 0);
        EXPECT_TRUE(button(kIdCapture)->isEnabled());
    }
    QDirIterator it(dir_.path(), {QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
}

TEST_F(SavingWindowTest, PatientTextWithSlashesStaysInsideTheSaveFolder)
{
    openStreaming();
    setJpgSaveBox(false);
    const QStringList patients{QStringLiteral("../../etc/x"), QStringLiteral("a/b")};
    for (const QString &patient : patients) {
        window_->shared().setPatient(patient);
        button(kIdCapture)->click();
    }
    const QStringList stored = Files(saveDir_, QStringLiteral("*"));
    ASSERT_EQ(stored.size(), 2) << stored.join(QLatin1Char('|')).toStdString();
    for (const QString &name : stored) {
        EXPECT_TRUE(name.startsWith(QLatin1Char('['))) << name.toStdString();
        EXPECT_TRUE(name.endsWith(kStamp + QStringLiteral(".jpg"))) << name.toStdString();
    }
    EXPECT_TRUE(QDir(saveDir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // Nothing of this second anywhere else: the temporary folder and its parent.
    QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(kStamp)) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(saveDir_).absoluteFilePath())
                << path.toStdString();
        }
    }
    QDir parent(dir_.path());
    ASSERT_TRUE(parent.cdUp());
    for (const QString &name : parent.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.contains(kStamp)) << name.toStdString();
    EXPECT_TRUE(messages_.texts().empty());
}

// Frames the writer could not take are lost; after the stop the user is
// told how many on the notice line, with no box to answer: the pedals and
// keys go on working. The writer is held before it opens its file while the
// camera fills the queue.
TEST_F(SavingWindowTest, FramesLostByTheRecordingAreToldOnTheNoticeLineWithoutABox)
{
    openStreaming();
    clock_.holdOtherThreads(true);
    button(kIdRec)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return clock_.heldReads() > 0; }, kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesLost() > 0; }, kEventWaitMs));
    button(kIdRec)->click();
    clock_.holdOtherThreads(false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));

    const uint64_t lost = window_->recorder().framesLost();
    EXPECT_GE(window_->recorder().framesWritten(), uint64_t(AviRecorder::kQueueDepth));
    const QString text =
        QStringLiteral("%1 frame(s) of the recording were lost: the video writer could not keep up.")
            .arg(lost);
    ASSERT_TRUE(waitForNotice(text)) << notices().notices().join('|').toStdString();
    EXPECT_EQ(notices().notices(), QStringList{text});
    EXPECT_TRUE(notices().isVisible());
    EXPECT_TRUE(messages_.entries().empty()) << messages_.texts().front().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The next press records again at once, and a click puts the line away.
    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    button(kIdRec)->click();
    notices().click();
    EXPECT_FALSE(notices().isVisible());
    EXPECT_TRUE(notices().newest().isEmpty());
}

TEST_F(SavingWindowTest, RecordingIsListedAfterItStopsAndHoldsEveryFrameWritten)
{
    openStreaming();
    showTab(1);
    const QString name = kStamp + QStringLiteral(".avi");

    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesWritten() > 0; }, kEventWaitMs));
    EXPECT_TRUE(QFileInfo::exists(QDir(saveDir_).filePath(name)));
    refreshAndWait();
    EXPECT_TRUE(listed().isEmpty()) << listed().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesWritten() > 10; }, kEventWaitMs));

    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
    EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
    EXPECT_EQ(window_->recorder().exitCode(), 0);
    // The writer's own rebuild lists it.
    waitListed({name});
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), QStringList{name});

    const uint64_t written = window_->recorder().framesWritten();
    EXPECT_GT(written, 10u);
    cv::VideoCapture reader(QDir(saveDir_).filePath(name).toStdString(), cv::CAP_FFMPEG);
    ASSERT_TRUE(reader.isOpened());
    // The file lasts the recording's time: a frame lost on a busy machine
    // leaves its place empty, and the last picture may be held to the stop.
    EXPECT_GE(uint64_t(reader.get(cv::CAP_PROP_FRAME_COUNT)), written);
    EXPECT_EQ(int(reader.get(cv::CAP_PROP_FRAME_WIDTH)), 1280);
    EXPECT_EQ(int(reader.get(cv::CAP_PROP_FRAME_HEIGHT)), 720);
    uint64_t pictures = 0;
    for (cv::Mat frame; reader.read(frame);)
        ++pictures;
    EXPECT_TRUE(pictures == written || pictures == written + 1)
        << pictures << " pictures, " << written << " written";
    EXPECT_TRUE(textsBesidesLostFrames().empty());
}

// A save folder that takes no file (missing, read-only, no permission) never
// shows a recording as running: "REC" stays, nothing is drawn or left on
// disk, and the message names the folder and the system's reason.
TEST_F(SavingWindowTest, RecordingIntoAFolderThatTakesNoFileSaysWhyAndStaysIdle)
{
    openStreaming();
    const QString missing = dir_.filePath(QStringLiteral("missing"));
    const QString readOnly = dir_.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    const test::ReadOnlyFolder locked(readOnly);
    ASSERT_TRUE(locked.ok());
    struct Case {
        QString folder;
        int error;
    };
    for (const Case &c : {Case{missing, ENOENT}, Case{readOnly, locked.writeError()}}) {
        SCOPED_TRACE(c.folder.toStdString());
        messages_.clear();
        window_->shared().setSaveDir(c.folder);
        button(kIdRec)->click();
        EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
        EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
        EXPECT_FALSE(window_->recorder().busy());
        EXPECT_EQ(messages_.texts(),
                  std::vector<QString>{
                      QStringLiteral("Error to Codec.\nThe recording could not be created in %1: %2.")
                          .arg(c.folder, QString::fromLocal8Bit(std::strerror(c.error)))});
        ASSERT_FALSE(messages_.entries().empty());
        EXPECT_EQ(messages_.entries()[0].icon, MessageIcon::Error);
        settleFrame();
        EXPECT_EQ(recordingNoticePixels(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(Files(readOnly, QStringLiteral("*")).isEmpty());
}

// The folder stops taking files after REC was pressed, before the writer
// thread places its file: the recording ends as it began, "REC" shows again
// and no notice is left on the picture.
TEST_F(SavingWindowTest, RecordingWhoseFileCannotBeCreatedGoesBackToRec)
{
    openStreaming();
    clock_.holdOtherThreads(true);
    button(kIdRec)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return clock_.heldReads() > 0; }, kEventWaitMs));
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return recordingNoticePixels() > 0; }, kEventWaitMs));
    {
        const test::ReadOnlyFolder locked(saveDir_);
        ASSERT_TRUE(locked.ok());
        clock_.holdOtherThreads(false);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !messages_.texts().empty(); }, kEventWaitMs));
        EXPECT_EQ(messages_.texts(),
                  std::vector<QString>{
                      QStringLiteral("Error to Codec.\nThe recording could not be created in %1: %2.")
                          .arg(saveDir_, QString::fromLocal8Bit(std::strerror(locked.writeError())))});
        EXPECT_EQ(window_->recorder().exitCode(), -1);
        EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
        EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
        ASSERT_TRUE(waitForMoreFrames(2));
        settleFrame();
        EXPECT_EQ(recordingNoticePixels(), 0);
    }
    EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty());

    // The folder writable again, the next press records.
    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    EXPECT_TRUE(window_->recorder().recording());
}

// A file that stops taking the recording (a full drive, a file-size limit,
// a failing drive) ends the recording at once: the window shows "REC" again
// and says which file and why. The file keeps what it took.
TEST_F(SavingWindowTest, WriteFailureStopsTheRecordingAndSaysWhichFileAndWhy)
{
    test::FileFaults faults;
    faults.failWritesPast(128 * 1024, ENOSPC);
    recordingFileOps_ = faults.ops();
    openStreaming();
    button(kIdRec)->click();
    ASSERT_TRUE(waitForNotice(QStringLiteral("The recording was stopped")));
    const QString path = window_->recorder().recordPath();
    EXPECT_EQ(path, QDir(saveDir_).filePath(kStamp + QStringLiteral(".avi")));
    EXPECT_TRUE(notices().notices().contains(
        QStringLiteral("The recording was stopped: %1 could not be written. No space left on device")
            .arg(path)))
        << notices().notices().join('|').toStdString();
    // No box to answer while the hands are busy.
    EXPECT_TRUE(messages_.entries().empty());
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
    EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
    EXPECT_FALSE(window_->recorder().recording());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
    cv::VideoCapture reader(path.toStdString(), cv::CAP_FFMPEG);
    EXPECT_TRUE(reader.isOpened());

    // With room on the drive again, the next press starts a new recording
    // (were writes still failing, it could end before it is looked at).
    faults.failWritesPast(0, 0);
    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    EXPECT_TRUE(window_->recorder().recording());
}

// When the start check said that recording and capture are not available
// (a file system the program does not know, a full drive), REC, Capture, a
// double-click and Freeze's saving are refused with that message on the
// notice line; nothing is stored. Space freed later lets them work again.
TEST_F(SavingWindowTest, RecordingAndCaptureAreRefusedWhileTheStartCheckSaysTheyAreNotAvailable)
{
    struct Case {
        const char *type;
        uint64_t freeMB;
        QString message;
    };
    const QString lowSpace = QStringLiteral("The free space on the hard disk is less than 100MB. \n"
                                            "Recording and capture operations are not available.");
    const QString unsupported = QStringLiteral("The hard disk does not support the file system. \n"
                                               "Recording and capture operations are not available.");
    for (const Case &c : {Case{"ext4", 50, lowSpace}, Case{"foofs", 50000, unsupported}}) {
        SCOPED_TRACE(c.type);
        window_.reset();
        fileSystem_.type = QString::fromLatin1(c.type);
        fileSystem_.freeMB = c.freeMB;
        openWindow({"QD-410WKS"}, [this] { return clock_.now(); });
        ASSERT_TRUE(messages_.contains(c.message)); // the start check's box
        window_->shared().setSaveDir(saveDir_);
        messages_.clear();
        window_->OnConnection();
        ASSERT_TRUE(QTest::qWaitFor([this] { return button(kIdCapture)->isEnabled(); }, kEventWaitMs));
        ASSERT_TRUE(waitForMoreFrames(3));

        button(kIdRec)->click();
        EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
        EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
        EXPECT_FALSE(window_->recorder().busy());
        EXPECT_EQ(notices().newest(), NoticeLine::OneLine(c.message));
        for (bool writer : {false, true}) {
            setJpgSaveBox(writer);
            button(kIdCapture)->click();
            EXPECT_EQ(window_->shared().g_bJpgHold.load(), 0);
        }
        setJpgSaveBox(true);
        button(kIdFreeze)->click(); // freezes, stores nothing
        EXPECT_EQ(window_->shared().g_nCaptureSlot.load(), 1);
        EXPECT_EQ(window_->stillSaver().request(), 0);
        emit window_->controls().get<PictureView>(kIdMainPicture)->doubleClicked();
        EXPECT_EQ(notices().notices().size(), 5) << notices().notices().join('|').toStdString();
        waitWriterPolled();
        EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty());
        EXPECT_TRUE(messages_.texts().empty());
        button(kIdFreeze)->click(); // back to live
    }

    // Room on the drive again: the next press records.
    fileSystem_.type = QStringLiteral("ext4");
    fileSystem_.freeMB = 50000;
    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    EXPECT_TRUE(window_->recorder().recording());
}

// A recording that never got a frame (the camera sends nothing) leaves no
// file and says so; a picture frozen while recording loses the recording
// notice when the recording stops.
TEST_F(SavingWindowTest, RecordingWithoutFramesLeavesNoFileAndTheNoticeGoesWithTheRecording)
{
    openStreaming();
    ASSERT_EQ(recordingNoticePixels(), 0);
    button(kIdRec)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return recordingNoticePixels() > 0; }, kEventWaitMs));
    // A slow run may show the notice before the writer has a frame.
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesWritten() > 0; }, kEventWaitMs));
    button(kIdFreeze)->click();
    settleFrame();
    ASSERT_GT(recordingNoticePixels(), 0);
    button(kIdRec)->click();
    EXPECT_EQ(recordingNoticePixels(), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*.avi")).size(), 1);
    button(kIdFreeze)->click();

    // A camera that delivers nothing from its start.
    window_.reset();
    QDir(saveDir_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(saveDir_));
    open();
    backend_->stall(0, true);
    window_->OnConnection();
    ASSERT_TRUE(QTest::qWaitFor([this] { return button(kIdRec)->isEnabled(); }, kEventWaitMs));
    showTab(1);
    button(kIdRec)->click();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !window_->recorder().recordPath().isEmpty(); }, kEventWaitMs));
    button(kIdRec)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
    EXPECT_EQ(window_->recorder().framesWritten(), 0u);
    EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty())
        << Files(saveDir_, "*").join('|').toStdString();
    ASSERT_TRUE(waitForNotice(QStringLiteral("was removed")));
    EXPECT_EQ(notices().notices().back(),
              QStringLiteral("The recording %1.avi was removed: no camera picture came "
                             "while it ran.")
                  .arg(kStamp));
    refreshAndWait();
    EXPECT_TRUE(listed().isEmpty());
    EXPECT_TRUE(messages_.texts().empty());
}

// The save folder is looked at when the window starts and at each change:
// one that takes no file is said once on the notice line.
TEST_F(SavingWindowTest, SaveFolderThatTakesNoFileIsSaidOnceWhenChosen)
{
    const QString locked = dir_.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const test::ReadOnlyFolder readOnly(locked);
    ASSERT_TRUE(readOnly.ok());
    QString chosen;
    folderChooser_ = [&chosen] { return chosen; };
    openStreaming();
    EXPECT_TRUE(notices().notices().isEmpty()) << notices().notices().join('|').toStdString();

    const QString said =
        QStringLiteral("The save folder takes no new files, so stills and recordings cannot be "
                       "stored: %1: %2.")
            .arg(locked, QString::fromLocal8Bit(std::strerror(readOnly.writeError())));
    chosen = locked; // "Create or Open"
    button(kIdCreateOrOpen)->click();
    ASSERT_EQ(window_->shared().saveDir(), locked);
    EXPECT_EQ(notices().notices(), QStringList{said});
    button(kIdCreateOrOpen)->click(); // the same folder again: said already
    EXPECT_EQ(notices().notices(), QStringList{said});
    chosen = saveDir_;
    button(kIdCreateOrOpen)->click();
    chosen = locked;
    button(kIdCreateOrOpen)->click(); // chosen again after a good one
    EXPECT_EQ(notices().notices(), (QStringList{said, said}));
    EXPECT_TRUE(messages_.texts().empty());
}

// After its stop a recording is still being finished (the frames queued,
// its index, the sync); until then it is not listed, so it can be neither
// opened nor deleted half written. The file's sync is held meanwhile.
TEST_F(SavingWindowTest, StoppedRecordingIsListedOnlyOnceItIsClosed)
{
    test::FileFaults faults;
    recordingFileOps_ = faults.ops();
    openStreaming();
    showTab(1);
    const QString name = kStamp + QStringLiteral(".avi");
    button(kIdRec)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesWritten() > 0; }, kEventWaitMs));

    const int syncs = faults.syncsEntered();
    faults.holdSyncs(true);
    button(kIdRec)->click();
    EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
    ASSERT_TRUE(faults.waitForSyncsBeyond(syncs, std::chrono::milliseconds(kEventWaitMs)));
    ASSERT_TRUE(window_->recorder().busy());
    refreshAndWait();
    EXPECT_TRUE(listed().isEmpty()) << listed().join(QLatin1Char('|')).toStdString();

    faults.holdSyncs(false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
    waitListed({name});
}

// Hidden temporary stills of a run that ended in the middle of a write are
// removed at the next start, in the save folder and its date folders; the
// temporaries of a process that runs, and every other file, stay.
TEST_F(SavingWindowTest, AbandonedTemporaryStillsAreRemovedAtStart)
{
    // No process has the id pid_max.
    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    ASSERT_TRUE(pidMax.open(QIODevice::ReadOnly));
    const QByteArray dead = pidMax.readAll().trimmed();
    const QByteArray alive = QByteArray::number(::getpid());
    const QString folder = DefaultSaveDir();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/20261214/deeper")));
    const QStringList removed = {".divari-" + dead + "-0-k1.part", "20261214/.divari-" + dead + "-3-k2.part"};
    const QStringList kept = {".divari-" + alive + "-1-k3.part",
                              "20261214/deeper/.divari-" + dead + "-4-k4.part", ".divari-notes.part",
                              "x.jpg"};
    for (const QString &name : removed + kept) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    }
    open();
    for (const QString &name : removed)
        EXPECT_FALSE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
}

// The thresholds are the drive checks' own (tests/storage); here the status
// tick runs both checks, and what they find stops the recording and is said.
TEST_F(SavingWindowTest, StorageChecksOnTheStatusTickStopARecordingAndSayWhy)
{
    constexpr int64_t MB = 1 << 20;
    fileSystem_.type = QStringLiteral("vfat");
    fileSystem_.freeMB = 50000;
    fileSystem_.fileBytes.reset();
    openStreaming();
    button(kIdRec)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesWritten() > 0; }, kEventWaitMs));
    window_->OnStatusTimer(); // a tick with room to spare
    ASSERT_TRUE(messages_.texts().empty());

    // A full drive and a file at the file system's limit in one tick.
    fileSystem_.freeMB = 99;
    fileSystem_.fileBytes = 3997 * MB;
    window_->OnStatusTimer();
    EXPECT_EQ(textsBesidesLostFrames(),
              (std::vector<QString>{
                  QStringLiteral("There is not enough free space on the hard disk to end recording."),
                  QStringLiteral("In the hard disk file system, recording is terminated by urging to the "
                                 "maximum file size of 4096MB.")}));
    for (const auto &entry : entriesBesidesLostFrames())
        EXPECT_EQ(entry.icon, MessageIcon::Error);
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
    EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
    EXPECT_FALSE(window_->recorder().recording());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
    // The stopped recording is a complete file.
    const QString path = window_->recorder().recordPath();
    cv::VideoCapture reader(path.toStdString(), cv::CAP_FFMPEG);
    EXPECT_TRUE(reader.isOpened()) << path.toStdString();
}

// The file-size limit is that of the drive the folder is on now: a FAT32
// stick chosen after a start on ext4 stops a recording before its 4 GiB.
TEST_F(SavingWindowTest, ChangingTheSaveFolderTakesTheFileSizeLimitOfItsDrive)
{
    constexpr int64_t MB = 1 << 20;
    const QString stick = dir_.filePath(QStringLiteral("stick"));
    ASSERT_TRUE(QDir().mkpath(stick));
    fileSystem_.typeUnder = {{stick, QStringLiteral("vfat")}};
    QString chosen;
    folderChooser_ = [&chosen] { return chosen; };
    openStreaming();
    const int64_t ext4Limit = MaxFileSizeMB(QStringLiteral("ext4"));
    ASSERT_EQ(window_->storageChecks().m_nMaxFileSizeMB, ext4Limit);

    chosen = stick; // "Create or Open"
    button(kIdCreateOrOpen)->click();
    EXPECT_EQ(window_->storageChecks().m_nMaxFileSizeMB, 4096);
    chosen = saveDir_;
    button(kIdCreateOrOpen)->click();
    EXPECT_EQ(window_->storageChecks().m_nMaxFileSizeMB, ext4Limit);
    auto *history = window_->controls().get<QComboBox>(kIdSaveFolderCombo);
    const int stickEntry = history->findText(stick);
    ASSERT_GE(stickEntry, 0);
    emit history->activated(stickEntry); // a pick from the history
    ASSERT_EQ(window_->shared().saveDir(), stick);
    EXPECT_EQ(window_->storageChecks().m_nMaxFileSizeMB, 4096);
    ASSERT_TRUE(messages_.texts().empty());

    // The file grows to the limit only once it is written: a status tick that
    // came before the first frame would stop the recording before it began.
    button(kIdRec)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesWritten() > 0; }, kEventWaitMs));
    fileSystem_.fileBytes = 3997 * MB;
    window_->OnStatusTimer();
    EXPECT_EQ(messages_.texts(), std::vector<QString>{QStringLiteral(
                                     "In the hard disk file system, recording is terminated by urging to the "
                                     "maximum file size of 4096MB.")});
    EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->recorder().busy(); }, kEventWaitMs));
}

TEST_F(SavingWindowTest, PlaybackWindowOpensOnceAndSavesFramesIntoTheSaveFolder)
{
    openStreaming();
    setJpgSaveBox(false);
    box(kIdAutoDateFolderCheck)->click();
    ASSERT_EQ(store_->readNumber(QString(), QStringLiteral("JpgAutoFolderSave")), 1);
    const QString dateFolder = QDir(saveDir_).filePath(kDateFolder);
    button(kIdCapture)->click(); // a still in today's folder
    record(20);
    const QString recording = kStamp + QStringLiteral(".avi");
    const QString still = QStringLiteral("[]") + kStamp + QStringLiteral(".jpg");
    EXPECT_EQ(Files(dateFolder, QStringLiteral("*")), (QStringList{recording, still}));

    showTab(1);
    waitListed({recording});
    window_->thumbnails().OnRowDoubleClicked(0);
    ASSERT_EQ(popups().size(), 1);
    QPointer<CThumbNailPopUP> player = popups().front();
    EXPECT_EQ(player->windowTitle(), recording);
    EXPECT_TRUE(player->isVideo());
    EXPECT_EQ(window_->playerOpen(), true);

    // While it plays, neither the recording nor a still opens again.
    window_->thumbnails().OnRowDoubleClicked(0);
    showTab(0);
    waitListed({still});
    window_->thumbnails().OnRowDoubleClicked(0);
    EXPECT_EQ(popups().size(), 1);

    // "Save to Jpg": the frame goes to the save folder itself, not today's.
    player->SeekTo(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->shownFrameIndex() == 2; }, kEventWaitMs));
    player->OnSaveToJpg();
    const QString saved = kStamp + QStringLiteral(".jpg");
    ASSERT_EQ(textsBesidesLostFrames(),
              std::vector<QString>{QStringLiteral("Saved as \"%1\" file.").arg(saved)});
    EXPECT_EQ(entriesBesidesLostFrames()[0].icon, MessageIcon::Information);
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*.jpg")), QStringList{saved});
    EXPECT_EQ(Files(dateFolder, QStringLiteral("*")), (QStringList{recording, still}));
    const cv::Mat frame = cv::imread(QDir(saveDir_).filePath(saved).toStdString());
    EXPECT_EQ(frame.cols, 1280);
    EXPECT_EQ(frame.rows, 720);

    // Closed, the flag is down and a double-click opens again.
    player->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.isNull(); }, kEventWaitMs));
    EXPECT_EQ(window_->playerOpen(), false);
    window_->thumbnails().OnRowDoubleClicked(0);
    EXPECT_EQ(popups().size(), 1);
}

// Closing (or destroying) the window ends every thread it started, whatever
// they are doing: the camera streams, a recording is being written, a still
// waits for the writer thread's next look. A recording is a whole file with
// the camera's frames in order; a still is whole or not there.
TEST_F(SavingWindowTest, ClosingWhileStreamingRecordingOrWithAStillPendingEndsCleanly)
{
    struct Case {
        const char *what;
        bool recording;
        bool stillPending;
        bool destroyOnly; // no close() first
    };
    for (const Case &c : {Case{"streaming", false, false, false}, Case{"recording", true, false, false},
                          Case{"still pending", false, true, false},
                          Case{"recording and still pending, destroyed", true, true, true}}) {
        SCOPED_TRACE(c.what);
        window_.reset();
        QDir(saveDir_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(saveDir_));
        openStreaming();
        bool closed = false;
        QObject::connect(window_.get(), &DIVUZAV30Eze::closed, [&closed] { closed = true; });
        if (c.recording) {
            button(kIdRec)->click();
            ASSERT_TRUE(QTest::qWaitFor([this] { return window_->recorder().framesWritten() >= 5; }, kEventWaitMs));
        }
        if (c.stillPending) {
            setJpgSaveBox(true);
            holdWriter();
            button(kIdCapture)->click();
            ASSERT_EQ(window_->stillSaver().request(), 1);
        }
        const QString recordPath = window_->recorder().recordPath();

        if (!c.destroyOnly) {
            EXPECT_TRUE(window_->close());
            EXPECT_TRUE(closed);
            EXPECT_FALSE(window_->recorder().busy());
        }
        window_.reset();

        for (const QString &name : Files(saveDir_, QStringLiteral("*.jpg")))
            EXPECT_TRUE(StoredFrameNumber(QDir(saveDir_).filePath(name))) << name.toStdString();
        if (!c.recording)
            continue;
        cv::VideoCapture reader(recordPath.toStdString(), cv::CAP_FFMPEG);
        ASSERT_TRUE(reader.isOpened()) << recordPath.toStdString();
        EXPECT_GE(int(reader.get(cv::CAP_PROP_FRAME_COUNT)), 5);
        const double scale = reader.get(cv::CAP_PROP_FRAME_WIDTH) / 1920.0;
        // Each picture once, in order; the last one may come again at the
        // end, held from the camera's last frame to the stop.
        std::vector<uint32_t> numbers;
        for (cv::Mat frame; reader.read(frame);) {
            const std::optional<uint32_t> number = ReadFrameStamp(frame, scale);
            ASSERT_TRUE(number) << "frame " << numbers.size();
            numbers.push_back(*number);
        }
        if (numbers.size() >= 2 && numbers.back() == numbers[numbers.size() - 2])
            numbers.pop_back();
        EXPECT_GE(numbers.size(), 5u);
        for (std::size_t i = 1; i < numbers.size(); ++i)
            EXPECT_GT(numbers[i], numbers[i - 1]) << "frame " << i;
    }
}

} // namespace
} // namespace divari
