// The main window with a simulated camera: stills through Capture, Freeze,
// double-clicks and the JPEG writer thread, recording with its storage checks,
// the thumbnail lists and the playback window.
#include "app/MainWindow.h"
#include "tests/app/SimulatedWindowTest.h"
#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "library/ThumbnailBrowser.h"
#include "library/playback/ThumbNailPopUP.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "storage/StorageServices.h"
#include "storage/recording/AviRecorder.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <mutex>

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
class TestClock {
public:
    QDateTime now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(const QDateTime &now)
    {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

private:
    mutable std::mutex mutex_;
    QDateTime now_{QDate(2026, 12, 15), QTime(9, 5, 3)};
};

// The time stamp of 2026-12-15 09:05:03 (and :04), blank-padded.
const QString kStamp = QStringLiteral("2026_12_15_ 9_ 5_ 3");
const QString kStampNext = QStringLiteral("2026_12_15_ 9_ 5_ 4");
const QString kDateFolder = QStringLiteral("20261215");

// Mean absolute difference per channel value; large when two pictures of
// the swaying tissue come from different moments.
double MeanDiff(const cv::Mat &a, const cv::Mat &b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    return cv::norm(a, b, cv::NORM_L1) / double(a.total() * a.channels());
}

QStringList Files(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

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
        QTRY_VERIFY_WITH_TIMEOUT(window_->controls().widget(kIdCapture)->isEnabled(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window_->shared().g_nFrameCount.load() >= 3, 10000);
        ASSERT_TRUE(messages_.texts().empty()) << messages_.texts().front().toStdString();
    }

    QCheckBox *box(int id) { return window_->controls().get<QCheckBox>(id); }
    QPushButton *button(int id) { return window_->controls().get<QPushButton>(id); }

    void setJpgSaveBox(bool on)
    {
        if (box(kIdFreezeJpgSave)->isChecked() != on)
            box(kIdFreezeJpgSave)->click();
        ASSERT_EQ(window_->m_bJpgSave.load(), on ? 1 : 0);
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

    // The writer thread is idle again and its cool-down is over.
    void waitWriterIdle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(window_->shared().g_bJpgHold.load() == 0, 10000);
        QCoreApplication::processEvents(); // the save step's disabling of the buttons
        QTRY_VERIFY_WITH_TIMEOUT(button(kIdCapture)->isEnabled() && button(kIdFreeze)->isEnabled(),
                                 10000);
    }

    // Waits for the next rebuild of the thumbnail list.
    void refreshAndWait()
    {
        const int before = window_->thumbnails().rebuildCount();
        window_->RefreshThumbnails();
        QTRY_VERIFY_WITH_TIMEOUT(window_->thumbnails().rebuildCount() > before, 10000);
    }

    QStringList listed()
    {
        QStringList names;
        ThumbnailModel &model = window_->thumbnails().model();
        for (int row = 0; row < model.rowCount(); ++row)
            names << model.fileName(row);
        return names;
    }

    void showTab(int tab)
    {
        window_->controls().get<QTabWidget>(kIdThumbnailTabs)->setCurrentIndex(tab);
        ASSERT_EQ(window_->thumbnails().thumbTab(), tab);
    }

    QList<CThumbNailPopUP *> popups() { return window_->findChildren<CThumbNailPopUP *>(); }

    // Records for about `ms` milliseconds and waits until the file is closed.
    void record(int ms)
    {
        button(kIdRec)->click();
        EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
        QTest::qWait(ms);
        button(kIdRec)->click();
        EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
        QTRY_VERIFY_WITH_TIMEOUT(!window_->recorder().busy(), 20000);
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
    QTRY_COMPARE_WITH_TIMEOUT(listed(), (QStringList{second, first}), 10000);

    // Auto-date: into today's folder, which alone is listed from now on.
    box(kIdAutoDateFolderCheck)->click();
    ASSERT_EQ(window_->m_bJpgAutoFolderSave.load(), 1);
    clock_.set(QDateTime(QDate(2026, 12, 15), QTime(9, 5, 4)));
    button(kIdCapture)->click();
    const QString dated = QStringLiteral("[1234]") + kStampNext + QStringLiteral(".jpg");
    EXPECT_EQ(Files(QDir(saveDir_).filePath(kDateFolder), QStringLiteral("*")), QStringList{dated});
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), (QStringList{first, second}));
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{dated}, 10000);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(SavingWindowTest, WriterStoresTheNewestCameraFrameNotTheFrozenPictureAndOnlyOnce)
{
    openStreaming();
    setJpgSaveBox(true);
    window_->shared().setPatient(QStringLiteral("W"));

    button(kIdFreeze)->click();
    ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), 1);
    QTest::qWait(100); // a frame drawn before the freeze may still land
    const cv::Mat frozen = slot(0);
    ASSERT_FALSE(frozen.empty());
    // Let the tissue move well away from the frozen picture.
    cv::Mat live;
    QTRY_VERIFY_WITH_TIMEOUT((live = newestFrame(), MeanDiff(live, frozen) > 6.0), 10000);

    button(kIdCapture)->click();
    button(kIdCapture)->click(); // ignored while the first is pending
    const QString name = QStringLiteral("[W]") + kStamp + QStringLiteral(".jpg");
    QTRY_COMPARE_WITH_TIMEOUT(Files(saveDir_, QStringLiteral("*.jpg")), QStringList{name}, 10000);
    // Off during the save and the second after it.
    QTRY_VERIFY_WITH_TIMEOUT(!button(kIdCapture)->isEnabled() && !button(kIdFreeze)->isEnabled(), 5000);
    waitWriterIdle();
    QTest::qWait(700); // more than two polls of the writer
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), QStringList{name});

    const cv::Mat stored = cv::imread(QDir(saveDir_).filePath(name).toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(stored.empty());
    // Close to the live frame of the moment of Capture (a frame may have
    // come in between), far from the frozen one.
    EXPECT_LT(MeanDiff(stored, live), MeanDiff(stored, frozen) / 2)
        << "stored vs live " << MeanDiff(stored, live) << ", vs frozen " << MeanDiff(stored, frozen);
    EXPECT_EQ(window_->shared().g_nCaptureSlot.load(), 1); // the picture stays frozen

    // Box off, the same sequence stores the frozen picture.
    button(kIdFreeze)->click();
    setJpgSaveBox(false);
    button(kIdFreeze)->click();
    ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), 1);
    QTest::qWait(100);
    const cv::Mat frozenAgain = slot(0);
    QTRY_VERIFY_WITH_TIMEOUT((live = newestFrame(), MeanDiff(live, frozenAgain) > 6.0), 10000);
    button(kIdCapture)->click();
    const QString second = QStringLiteral("[W]") + kStamp + QStringLiteral("_02.jpg");
    ASSERT_EQ(Files(saveDir_, QStringLiteral("*")), (QStringList{name, second}));
    const cv::Mat storedFrozen =
        cv::imread(QDir(saveDir_).filePath(second).toStdString(), cv::IMREAD_COLOR);
    EXPECT_LT(MeanDiff(storedFrozen, frozenAgain), MeanDiff(storedFrozen, live) / 2)
        << "stored vs frozen " << MeanDiff(storedFrozen, frozenAgain) << ", vs live "
        << MeanDiff(storedFrozen, live);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(SavingWindowTest, CaptureThenUnfreezeBeforeTheWriterPollsWithdrawsTheSave)
{
    openStreaming();
    setJpgSaveBox(true);
    button(kIdFreeze)->click();
    ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), 1);
    // Back to back, well inside one 300 ms poll of the writer.
    window_->OnCapture();
    window_->OnFreeze();
    EXPECT_EQ(window_->shared().g_nCaptureSlot.load(), 0);
    EXPECT_EQ(window_->m_bJpgRequest.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window_->shared().g_bJpgHold.load(), 0, 10000);
    QTest::qWait(700);
    EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty());

    // The grabber refreshes the newest frame again, and the next Capture saves.
    const cv::Mat before = newestFrame();
    QTRY_VERIFY_WITH_TIMEOUT(MeanDiff(newestFrame(), before) > 0.0, 10000);
    button(kIdCapture)->click();
    QTRY_COMPARE_WITH_TIMEOUT(Files(saveDir_, QStringLiteral("*.jpg")).size(), 1, 10000);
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
        for (int i = 0; i < c.freezes; ++i) {
            QTest::qWait(150);
            button(kIdFreeze)->click();
        }
        ASSERT_EQ(window_->shared().g_nCaptureSlot.load(), c.freezes);
        button(kIdCapture)->click();
        EXPECT_TRUE(Files(saveDir_, QStringLiteral("*")).isEmpty());
    }

    // "4 Capture", all four frozen: a double-click on each picture stores it.
    ASSERT_EQ(window_->shared().g_nDisplayMode.load(), kModeFourCapture);
    std::array<cv::Mat, 4> frozen;
    for (int i = 0; i < 4; ++i) {
        frozen[i] = slot(i);
        ASSERT_FALSE(frozen[i].empty()) << i;
        auto *view = window_->controls().get<PictureView>(kPictureSlotIds[i]);
        ASSERT_TRUE(view->isVisible()) << i;
        QTest::mouseDClick(view, Qt::LeftButton);
    }
    const QStringList names = Files(saveDir_, QStringLiteral("*.jpg"));
    ASSERT_EQ(names, (QStringList{QStringLiteral("[]") + kStamp + QStringLiteral(".jpg"),
                                  QStringLiteral("[]") + kStamp + QStringLiteral("_02.jpg"),
                                  QStringLiteral("[]") + kStamp + QStringLiteral("_03.jpg"),
                                  QStringLiteral("[]") + kStamp + QStringLiteral("_04.jpg")}));
    for (int i = 0; i < 4; ++i) {
        const cv::Mat stored = cv::imread(QDir(saveDir_).filePath(names[i]).toStdString());
        ASSERT_FALSE(stored.empty()) << i;
        EXPECT_LT(MeanDiff(stored, frozen[i]), 4.0) << "slot " << i;
        for (int j = 0; j < 4; ++j)
            EXPECT_LE(MeanDiff(stored, frozen[i]), MeanDiff(stored, frozen[j])) << i << " vs " << j;
    }
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(SavingWindowTest, StillButtonOfTheCameraFreezes)
{
    openStreaming();
    ASSERT_TRUE(backend_->pressStill(0));
    QTRY_COMPARE_WITH_TIMEOUT(window_->shared().g_nCaptureSlot.load(), 1, 5000);
    ASSERT_TRUE(backend_->pressStill(0));
    QTRY_COMPARE_WITH_TIMEOUT(window_->shared().g_nCaptureSlot.load(), 0, 5000);
    EXPECT_EQ(window_->stillFreezeRequests(), 2);
    // Freeze alone never writes.
    QTest::qWait(500);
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
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    struct Case {
        QString folder;
        bool writer;
    };
    for (const Case &c : {Case{underFile, false}, Case{underFile, true}, Case{readOnly, false},
                          Case{readOnly, true}}) {
        if (c.folder == readOnly && geteuid() == 0)
            continue; // root writes into a read-only folder
        SCOPED_TRACE(testing::Message() << c.folder.toStdString() << (c.writer ? " writer" : " direct"));
        messages_.clear();
        window_->shared().setSaveDir(c.folder);
        setJpgSaveBox(c.writer);
        button(kIdCapture)->click();
        if (c.writer)
            waitWriterIdle();
        QTRY_COMPARE_WITH_TIMEOUT(messages_.entries().size(), std::size_t(1), 10000);
        QTest::qWait(400);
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
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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

TEST_F(SavingWindowTest, RecordingIsListedAfterItStopsAndHoldsEveryFrameWritten)
{
    openStreaming();
    showTab(1);
    const QString name = kStamp + QStringLiteral(".avi");

    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    QTRY_VERIFY_WITH_TIMEOUT(window_->recorder().framesWritten() > 0, 10000);
    EXPECT_TRUE(QFileInfo::exists(QDir(saveDir_).filePath(name)));
    refreshAndWait();
    EXPECT_TRUE(listed().isEmpty()) << listed().join(QLatin1Char('|')).toStdString();
    QTest::qWait(1500);

    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
    EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->recorder().busy(), 20000);
    EXPECT_EQ(window_->recorder().exitCode(), 0);
    // The writer's own rebuild lists it.
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{name}, 10000);
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*")), QStringList{name});

    const uint64_t written = window_->recorder().framesWritten();
    EXPECT_GT(written, 10u);
    cv::VideoCapture reader(QDir(saveDir_).filePath(name).toStdString(), cv::CAP_FFMPEG);
    ASSERT_TRUE(reader.isOpened());
    EXPECT_EQ(uint64_t(reader.get(cv::CAP_PROP_FRAME_COUNT)), written);
    EXPECT_EQ(int(reader.get(cv::CAP_PROP_FRAME_WIDTH)), 1280);
    EXPECT_EQ(int(reader.get(cv::CAP_PROP_FRAME_HEIGHT)), 720);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST_F(SavingWindowTest, RecordingIntoAMissingFolderFailsWithCodecMessageUntilTheNextPress)
{
    openStreaming();
    const QString missing = dir_.filePath(QStringLiteral("missing"));
    window_->shared().setSaveDir(missing);

    button(kIdRec)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->recorder().busy(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(messages_.texts(), std::vector<QString>{QStringLiteral("Error to Codec.")},
                              10000);
    EXPECT_EQ(messages_.entries()[0].icon, MessageIcon::Error);
    EXPECT_EQ(window_->recorder().exitCode(), -1);
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("Stop REC"));
    EXPECT_EQ(window_->shared().g_bRecording.load(), 1);

    button(kIdRec)->click();
    EXPECT_EQ(button(kIdRec)->text(), QStringLiteral("REC"));
    EXPECT_EQ(window_->shared().g_bRecording.load(), 0);
    QTest::qWait(300);
    EXPECT_FALSE(window_->recorder().busy());
    EXPECT_EQ(messages_.texts().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(SavingWindowTest, StorageChecksOnTheStatusTickStopARecordingAndSayWhy)
{
    const QString noSpace = QStringLiteral("There is not enough free space on the hard disk to end recording.");
    const QString maxSize = QStringLiteral(
        "In the hard disk file system, recording is terminated by urging to the maximum file size of 4096MB.");
    constexpr int64_t MB = 1 << 20;
    const QString unknownMax = QStringLiteral(
        "In the hard disk file system, recording is terminated by urging to the maximum file size of 0MB.");
    const QString vfat = QStringLiteral("vfat");
    struct Case {
        QString type;
        uint64_t freeMB;
        int64_t fileBytes;
        std::vector<QString> messages; // none: the recording goes on
    };
    for (const Case &c : {Case{vfat, 99, 100 * MB, {noSpace}},
                          Case{vfat, 100, 3996 * MB + MB - 1, {}},
                          Case{vfat, 50000, 3997 * MB, {maxSize}},
                          Case{vfat, 99, 3997 * MB, {noSpace, maxSize}},
                          // Unsupported at start: the first tick with a file ends it.
                          Case{QStringLiteral("unknownfs"), 50000, 0, {unknownMax}}}) {
        SCOPED_TRACE(testing::Message() << c.type.toStdString() << ", free " << c.freeMB
                                        << " MB, file " << c.fileBytes << " bytes");
        window_.reset();
        fileSystem_.type = c.type;
        fileSystem_.freeMB = 50000;
        fileSystem_.fileBytes.reset();
        openStreaming();
        button(kIdRec)->click();
        QTRY_VERIFY_WITH_TIMEOUT(window_->recorder().framesWritten() > 0, 10000);
        window_->OnStatusTimer(); // a tick with room to spare
        ASSERT_TRUE(messages_.texts().empty());

        fileSystem_.freeMB = c.freeMB;
        fileSystem_.fileBytes = c.fileBytes;
        window_->OnStatusTimer();
        EXPECT_EQ(messages_.texts(), c.messages);
        for (const auto &entry : messages_.entries())
            EXPECT_EQ(entry.icon, MessageIcon::Error);
        const bool stopped = !c.messages.empty();
        EXPECT_EQ(button(kIdRec)->text(), stopped ? QStringLiteral("REC") : QStringLiteral("Stop REC"));
        EXPECT_EQ(window_->shared().g_bRecording.load(), stopped ? 0 : 1);
        EXPECT_EQ(window_->recorder().recording(), !stopped);
        if (!stopped)
            button(kIdRec)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window_->recorder().busy(), 20000);
        // The stopped recording is a complete file.
        const QString path = window_->recorder().recordPath();
        cv::VideoCapture reader(path.toStdString(), cv::CAP_FFMPEG);
        EXPECT_TRUE(reader.isOpened()) << path.toStdString();
    }
}

TEST_F(SavingWindowTest, PlaybackWindowOpensOnceAndSavesFramesIntoTheSaveFolder)
{
    openStreaming();
    setJpgSaveBox(false);
    box(kIdAutoDateFolderCheck)->click();
    ASSERT_EQ(window_->m_bJpgAutoFolderSave.load(), 1);
    const QString dateFolder = QDir(saveDir_).filePath(kDateFolder);
    button(kIdCapture)->click(); // a still in today's folder
    record(1200);
    const QString recording = kStamp + QStringLiteral(".avi");
    const QString still = QStringLiteral("[]") + kStamp + QStringLiteral(".jpg");
    EXPECT_EQ(Files(dateFolder, QStringLiteral("*")), (QStringList{recording, still}));

    showTab(1);
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{recording}, 10000);
    window_->thumbnails().OnRowDoubleClicked(0);
    ASSERT_EQ(popups().size(), 1);
    QPointer<CThumbNailPopUP> player = popups().front();
    EXPECT_EQ(player->windowTitle(), recording);
    EXPECT_TRUE(player->isVideo());
    EXPECT_EQ(window_->m_bPlayerOpen.load(), 1);

    // While it plays, neither the recording nor a still opens again.
    window_->thumbnails().OnRowDoubleClicked(0);
    showTab(0);
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{still}, 10000);
    window_->thumbnails().OnRowDoubleClicked(0);
    EXPECT_EQ(popups().size(), 1);

    // "Save to Jpg": the frame goes to the save folder itself, not today's.
    player->SeekTo(2);
    QTRY_COMPARE_WITH_TIMEOUT(player->shownFrameIndex(), 2, 10000);
    player->OnSaveToJpg();
    const QString saved = kStamp + QStringLiteral(".jpg");
    ASSERT_EQ(messages_.texts(),
              std::vector<QString>{QStringLiteral("Saved as \"%1\" file.").arg(saved)});
    EXPECT_EQ(messages_.entries()[0].icon, MessageIcon::Information);
    EXPECT_EQ(Files(saveDir_, QStringLiteral("*.jpg")), QStringList{saved});
    EXPECT_EQ(Files(dateFolder, QStringLiteral("*")), (QStringList{recording, still}));
    const cv::Mat frame = cv::imread(QDir(saveDir_).filePath(saved).toStdString());
    EXPECT_EQ(frame.cols, 1280);
    EXPECT_EQ(frame.rows, 720);

    // Closed, the flag is down and a double-click opens again.
    player->close();
    QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), 10000);
    EXPECT_EQ(window_->m_bPlayerOpen.load(), 0);
    window_->thumbnails().OnRowDoubleClicked(0);
    EXPECT_EQ(popups().size(), 1);
}

} // namespace
} // namespace divari
