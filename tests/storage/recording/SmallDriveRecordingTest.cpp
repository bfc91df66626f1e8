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
#include "tests/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/mount.h>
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

} // namespace
} // namespace divari
