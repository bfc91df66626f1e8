// A recording onto a really small file system: the free-space check stops it
// with its message, and the file it leaves is readable. The size-limited tmpfs
// is mounted inside the test process's private mount namespace, which only
// root gets; skipped otherwise.

#include "AviProbe.h"

#include "platform/MessageService.h"
#include "storage/DriveChecks.h"
#include "storage/FileSystemQuery.h"
#include "storage/SaveFiles.h"
#include "storage/recording/AviRecorder.h"
#include "storage/recording/AviRepair.h"
#include "storage/recording/RecordingRepairScan.h"
#include "tests/support/PollUntil.h"
#include "tests/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace divari {
namespace {

using namespace std::chrono_literals;

constexpr const char *kNoSpaceMessage =
    "There is not enough free space on the hard disk to end recording.";

// A tmpfs of `sizeMB` mounted on a temporary folder for the test's lifetime,
// seen by this process only.
class SmallDrive {
public:
    explicit SmallDrive(int sizeMB)
    {
        if (geteuid() != 0) {
            reason_ = "mounting a tmpfs needs root, and this runs as user "
                      + std::to_string(geteuid());
            return;
        }
        if (!test::InPrivateMountNamespace()) {
            reason_ = "no private mount namespace to mount it in (why: see the start of the output)";
            return;
        }
        if (!dir_.isValid()) {
            reason_ = "no temporary folder to mount it on";
            return;
        }
        const QByteArray path = QFile::encodeName(dir_.path());
        const std::string options = "size=" + std::to_string(sizeMB) + "m";
        mounted_ = mount("divari-test", path.constData(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            reason_ = std::string("mount: ") + std::strerror(errno);
    }
    ~SmallDrive()
    {
        if (mounted_ && umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH) != 0)
            ADD_FAILURE() << "unmount " << dir_.path().toStdString() << ": " << std::strerror(errno);
    }
    bool mounted() const { return mounted_; }
    const std::string &reason() const { return reason_; }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string reason_;
};

// Takes `megabytes` of the drive so that little more than the stop
// threshold is left.
bool Fill(const QString &path, int megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(1 << 20, '\x5a');
    for (int i = 0; i < megabytes; ++i)
        if (file.write(block) != block.size())
            return false;
    return true;
}

TEST(SmallDriveRecording, StopsWithTheMessageAndLeavesAReadableFile)
{
    SmallDrive drive(112);
    if (!drive.mounted())
        GTEST_SKIP() << "no size-limited tmpfs: " << drive.reason();
    // 112 MB drive, 9 MB taken: about 3 MB left above the 100 MB threshold.
    ASSERT_TRUE(Fill(drive.path() + QStringLiteral("/ballast"), 9));

    LinuxFileSystemQuery fileSystem;
    RecordingMessageService messages;
    AviRecorder recorder;
    std::atomic<bool> stopped{false};
    StorageChecks checks(fileSystem, messages, [&] {
        stopped = true;
        recorder.stop();
    });
    checks.CheckSaveDrive(drive.path());
    ASSERT_TRUE(checks.StartCheckPassed()) << messages.texts().size();

    AviRecorder::RecordingStart start;
    start.fps = 30;
    start.captureSize = cv::Size(640, 480);
    const QString folder = drive.path();
    start.placeFile = [folder] {
        const NewFileResult file = ReserveNewFilePath(folder, QStringLiteral("small"),
                                                      QStringLiteral(".avi"));
        return file.ok ? file.path : QString();
    };
    ASSERT_TRUE(recorder.start(start));

    // Noise compresses badly, so the drive fills within seconds; the checks
    // run as timer 1000 would, only more often.
    cv::Mat frame(480, 640, CV_8UC3);
    cv::RNG rng(7);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto nextCheck = std::chrono::steady_clock::now();
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        recorder.offerFrame(frame);
        std::this_thread::sleep_for(33ms);
        if (std::chrono::steady_clock::now() >= nextCheck) {
            const QString path = recorder.recordPath();
            if (!path.isEmpty()) {
                checks.CheckFreeSpace(path);
                if (!stopped)
                    checks.CheckRecordFileSize(path);
            }
            nextCheck += 250ms;
        }
    }
    ASSERT_TRUE(stopped) << "the drive never reported less than 100 MB free";
    recorder.waitFinished();
    EXPECT_TRUE(messages.contains(QString::fromLatin1(kNoSpaceMessage)));
    EXPECT_LT(checks.g_nDiskFreeMB.load(), kMinFreeMB);

    const test::AviProbe probe = test::ProbeAvi(recorder.recordPath().toStdString());
    ASSERT_TRUE(probe.opened);
    EXPECT_GT(probe.decoded, 0);
    // Every frame written, and the last picture once more when the stop came
    // later than the next frame was due (the file lasts until the stop).
    EXPECT_GE(uint64_t(probe.decoded), recorder.framesWritten());
    EXPECT_LE(uint64_t(probe.decoded), recorder.framesWritten() + 1);
}

// Without the storage checks (they look once a second; a drive can fill
// faster, or be filled by another program), the write that meets the full
// drive ends the recording with ENOSPC, and the file plays up to there.
TEST(SmallDriveRecording, WriteIntoAFullDriveEndsTheRecording)
{
    SmallDrive drive(2);
    if (!drive.mounted())
        GTEST_SKIP() << "no size-limited tmpfs: " << drive.reason();

    AviRecorder recorder;
    std::atomic<int> writeError{0};
    recorder.setOnWriteFailed([&](const QString &, int error) { writeError = error; });
    AviRecorder::RecordingStart start;
    start.fps = 30;
    start.captureSize = cv::Size(640, 480);
    const QString folder = drive.path();
    start.placeFile = [folder] {
        const NewFileResult file = ReserveNewFilePath(folder, QStringLiteral("full"), QStringLiteral(".avi"));
        return file.ok ? file.path : QString();
    };
    ASSERT_TRUE(recorder.start(start));

    cv::Mat frame(480, 640, CV_8UC3);
    cv::RNG rng(11);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (recorder.recording() && std::chrono::steady_clock::now() < deadline) {
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        recorder.offerFrame(frame);
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_FALSE(recorder.recording()) << "the recording went on on a full drive";
    recorder.waitFinished();
    EXPECT_EQ(writeError.load(), ENOSPC) << std::strerror(writeError.load());
    EXPECT_EQ(recorder.exitCode(), -2);

    const test::AviProbe probe = test::ProbeAvi(recorder.recordPath().toStdString());
    ASSERT_TRUE(probe.opened);
    EXPECT_GT(probe.decoded, 0);
    EXPECT_LE(uint64_t(probe.decoded), recorder.framesWritten());
}

// Another program fills the drive while a recording runs: the recording ends
// at the full drive with ENOSPC, and its file has its index after its last
// whole frame (the room for it was kept from the start), every frame whole,
// in order and decodable, as many as the recorder says it wrote; the room
// kept and not needed goes back to the drive.
TEST(SmallDriveRecording, DriveFilledFromOutsideLeavesAnIndexedFile)
{
    SmallDrive drive(24);
    if (!drive.mounted())
        GTEST_SKIP() << "no size-limited tmpfs: " << drive.reason();

    AviRecorder recorder;
    std::atomic<int> writeError{0};
    std::atomic<uint64_t> flushed{0};
    recorder.setOnWriteFailed([&](const QString &, int error) { writeError = error; });
    recorder.setOnFlushed([&](uint64_t frames) { flushed = frames; });
    AviRecorder::RecordingStart start;
    start.fps = 30;
    const cv::Size size(640, 480);
    start.captureSize = size;
    const QString folder = drive.path();
    start.placeFile = [folder] {
        const NewFileResult file =
            ReserveNewFilePath(folder, QStringLiteral("filled"), QStringLiteral(".avi"));
        return file.ok ? file.path : QString();
    };
    ASSERT_TRUE(recorder.start(start));

    QFile filler(drive.path() + QStringLiteral("/other-program"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 << 10, '\x33');
    bool full = false;
    cv::RNG rng(5);
    // Each frame is offered once the writer has taken the one before, so
    // none is lost however slow the run. Frame numbers stay below
    // NumberedFrame's 512.
    for (int i = 0; recorder.recording() && i < 500; ++i) {
        cv::Mat frame = test::NumberedFrame(size, i);
        rng.fill(frame(cv::Rect(0, 64, 640, 160)), cv::RNG::UNIFORM, 0, 256);
        recorder.offerFrame(frame);
        ASSERT_TRUE(
            test::PollUntil([&] { return !recorder.recording() || recorder.framesWritten() > uint64_t(i); }));
        // Once ten frames are flushed into the file, the other program
        // takes the rest of the drive.
        if (!full && i == 9) {
            ASSERT_TRUE(test::PollUntil([&] { return flushed.load() >= 10; }));
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            full = true;
        }
    }
    ASSERT_TRUE(full) << "the recording ended before ten frames";
    ASSERT_FALSE(recorder.recording()) << "the recording went on on a full drive";
    recorder.waitFinished();
    EXPECT_EQ(writeError.load(), ENOSPC) << std::strerror(writeError.load());
    EXPECT_EQ(recorder.exitCode(), -2);

    const std::string path = QFile::encodeName(recorder.recordPath()).toStdString();
    EXPECT_EQ(CheckAviIndex(path), AviIndexState::Complete);
    const uint64_t written = recorder.framesWritten();
    EXPECT_GE(written, 10u);
    // The index also lists the empty places of frames a busy machine lost.
    EXPECT_GE(CountAviFrames(path), int64_t(written));
    const test::AviProbe probe = test::ProbeAvi(path);
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(uint64_t(probe.packets), written);
    EXPECT_EQ(uint64_t(probe.decoded), written);
    const std::vector<cv::Mat> frames = test::ReadAllWithOpenCV(path);
    ASSERT_EQ(frames.size(), written);
    // In order (a busy machine may have dropped some from the queue).
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(test::FrameNumberOf(frames[i]), test::FrameNumberOf(frames[i - 1])) << "frame " << i;

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LE(int64_t(st.st_blocks) * 512, int64_t(st.st_size) + 4096)
        << "room kept beyond the end stays taken";
}

// Takes what is left of the drive; false when it could not be reached.
bool FillUp(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Pages of the tmpfs: nothing is left over.
    const QByteArray block(4096, '\x44');
    while (file.write(block) == block.size() && file.flush()) {
    }
    return file.error() != QFileDevice::NoError;
}

// A recording cut off before its index on a full drive (the program died as
// it filled): with no room for a copy the repair at the next start writes the
// index into the file itself; with no room even for that the file stays as it
// was and the window's notice says why.
TEST(SmallDriveRecording, RepairOnAFullDriveWorksInPlaceOrSaysWhy)
{
    SmallDrive drive(12);
    if (!drive.mounted())
        GTEST_SKIP() << "no size-limited tmpfs: " << drive.reason();
    const QString killed = drive.path() + QStringLiteral("/2026_12_16_ 9_ 0_ 1.avi");
    // Their index (16 bytes each) is more than the last page of the file
    // has spare.
    constexpr int kFrames = 400;
    {
        const std::string source =
            QFile::encodeName(drive.path() + QStringLiteral("/source.avi")).toStdString();
        AviH264Writer writer;
        ASSERT_TRUE(writer.open(source, 30.0, cv::Size(320, 240), nullptr));
        cv::RNG rng(3);
        for (int i = 0; i < kFrames; ++i) {
            cv::Mat frame = test::NumberedFrame(cv::Size(320, 240), i);
            rng.fill(frame(cv::Rect(0, 40, 320, 8)), cv::RNG::UNIFORM, 0, 256);
            ASSERT_TRUE(writer.write(frame));
        }
        ASSERT_TRUE(writer.flush());
        ASSERT_TRUE(QFile::copy(QString::fromStdString(source), killed));
        writer.close();
        QFile::remove(QString::fromStdString(source));
    }
    const QString ballast = drive.path() + QStringLiteral("/ballast");
    ASSERT_TRUE(Fill(ballast, 1));
    ASSERT_TRUE(FillUp(drive.path() + QStringLiteral("/other-program")));
    auto bytes = [&] {
        QFile file(killed);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    const std::string path = QFile::encodeName(killed).toStdString();

    // No room at all: left as it was, and the notice says why.
    RecordingRepairReport report = RepairRecordings(drive.path(), RecordingRepairScan{});
    EXPECT_TRUE(report.repaired.isEmpty());
    const QString notice = RecordingRepairNotice(report);
    EXPECT_TRUE(notice.contains(QStringLiteral("Could not repair"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("2026_12_16_ 9_ 0_ 1.avi"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("the drive is full"))) << notice.toStdString();
    EXPECT_TRUE(bytes() == before);
    EXPECT_EQ(CheckAviIndex(path), AviIndexState::Missing);

    // Room for the index, not for a copy: repaired in the file itself.
    ASSERT_TRUE(QFile::remove(ballast));
    report = RepairRecordings(drive.path(), RecordingRepairScan{});
    ASSERT_EQ(report.repaired, QStringList({killed}))
        << report.failed.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(
        RecordingRepairNotice(report).startsWith(QStringLiteral("Repaired after an interrupted recording")));
    EXPECT_EQ(CheckAviIndex(path), AviIndexState::Complete);
    const std::vector<cv::Mat> frames = test::ReadAllWithOpenCV(path);
    ASSERT_EQ(int(frames.size()), kFrames);
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(test::FrameNumberOf(frames[size_t(i)]), i);
    EXPECT_TRUE(QDir(drive.path())
                    .entryList(QDir::Hidden | QDir::Files)
                    .filter(QStringLiteral(".repair-"))
                    .isEmpty());
}

} // namespace
} // namespace divari
