/*
 * Drives the storage checks against a fake drive, then tries the Linux drive query and the red
 * recording notice directly. Fixture tests set the fake's space, file system name or file size,
 * run the check made before recording or the two made on a tick, and read back the published
 * figures, the message texts and the stop calls. The start check comes first where a size limit
 * matters, because it derives that limit from the file system name and later ticks compare against
 * it. The Linux tests use a real temporary folder and a hand-written mount table.
 */
#include "storage/DriveChecks.h"
#include "storage/FileSystemQuery.h"
#include "storage/RecordingOverlay.h"

#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace divari {
namespace {

// 64-bit, so that byte counts of several terabytes, such as the 6291456 MB row below, do not
// overflow when multiplied out.
constexpr uint64_t kMB = uint64_t(1) << 20;

// The expected texts are compared whole, so spacing, line breaks and punctuation must match the
// shown message exactly.
const QString kUnreadable = QStringLiteral(
    "Hard disk information can not be read. \n\tPlease choose another storage location..");
const QString kUnsupported = QStringLiteral(
    "The hard disk does not support the file system. \nRecording and capture operations are not "
    "available.");
const QString kStartFull = QStringLiteral(
    "The free space on the hard disk is less than 100MB. \nRecording and capture operations are "
    "not available.");
const QString kRecordingFull =
    QStringLiteral("There is not enough free space on the hard disk to end recording.");

QString MaxSizeMessage(int mb)
{
    return QStringLiteral("In the hard disk file system, recording is terminated by urging to the "
                          "maximum file size of %1MB.")
        .arg(mb);
}

// A drive whose free space is all the user's.
DriveSpace NoReserve(uint64_t totalBytes, uint64_t freeBytes)
{
    // The order is total, available to the user, free on the file system. The last two differ only
    // when space is held back for root.
    return DriveSpace{totalBytes, freeBytes, freeBytes};
}

// A drive that answers what the test sets.
class FakeFileSystem final : public FileSystemQuery {
public:
    // The answers ignore the path, so a test makes a volume unreadable by emptying the optional,
    // not by passing a bad path.
    std::optional<DriveSpace> space(const QString &) override { return space_; }
    std::optional<QString> fileSystemName(const QString &) override { return name_; }
    std::optional<int64_t> fileSize(const QString &) override { return size_; }

    // The defaults describe a readable ext4 drive with ample space and no recording file yet, so a
    // test changes just what it is about.
    std::optional<DriveSpace> space_ = NoReserve(1000 * kMB, 500 * kMB);
    std::optional<QString> name_ = QStringLiteral("ext4");
    std::optional<int64_t> size_;
};

// Googletest builds a new fixture for each test, but the loops over cases reuse one, so they must
// clear the messages (and the stops, where compared) themselves.
class DriveChecksTest : public ::testing::Test {
protected:
    DriveChecksTest()
        : checks_(fs_, messages_,
                  [this] { stopsBeforeMessages_.push_back(messages_.texts().size()); })
    {
    }

    void setFreeMB(uint64_t freeMB) { fs_.space_ = NoReserve(1000 * kMB, freeMB * kMB); }
    // One round of the checks made during a recording. Free space goes first, which fixes the
    // message order when both checks fail.
    void tick()
    {
        checks_.CheckFreeSpace(QStringLiteral("/save/rec.avi"));
        checks_.CheckRecordFileSize(QStringLiteral("/save/rec.avi"));
    }
    void expectErrorIcons()
    {
        for (const auto &entry : messages_.entries())
            EXPECT_EQ(entry.icon, MessageIcon::Error) << entry.text.toStdString();
    }

    FakeFileSystem fs_;
    RecordingMessageService messages_;
    // For each stop: how many messages had been shown before it.
    std::vector<size_t> stopsBeforeMessages_;
    // Declared last because its constructor is handed the members above, and its stop callback
    // reads the messages and appends to the stop list.
    StorageChecks checks_;
};

TEST_F(DriveChecksTest, DriveFiguresInWholeMegabytes)
{
    // Figures round down: 1000.5 MB reads as 1000, and 6290432 of 6291456 MB used is 99 %, not
    // 100. The zero total of an unreadable drive must give 0 % without a division by zero.
    const struct {
        std::optional<DriveSpace> space;
        uint32_t total, free, used, percent;
    } cases[] = {
        {NoReserve(1000 * kMB + kMB / 2, 250 * kMB + 7), 1000, 250, 750, 75},
        {NoReserve(1000 * kMB, 1000 * kMB), 1000, 1000, 0, 0},
        {NoReserve(3 * kMB, 0), 3, 0, 3, 100},
        {NoReserve(6 * 1024 * 1024 * kMB, 1024 * kMB), 6291456, 1024, 6290432, 99},
        {std::nullopt, 0, 0, 0, 0}, // unreadable: a full drive
        // 50 MB kept for root: used and free as the program's user sees them.
        {DriveSpace{1000 * kMB, 200 * kMB, 250 * kMB}, 1000, 200, 800, 80},
    };
    for (const auto &c : cases) {
        fs_.space_ = c.space;
        checks_.ReadDrive(QStringLiteral("/save"));
        EXPECT_EQ(checks_.g_nDiskTotalMB.load(), c.total);
        EXPECT_EQ(checks_.g_nDiskFreeMB.load(), c.free);
        EXPECT_EQ(checks_.g_nDiskUsedMB.load(), c.used);
        EXPECT_EQ(checks_.g_nDiskUsedPercent.load(), c.percent);
    }
}

TEST_F(DriveChecksTest, StartCheck)
{
    // Exactly 100 MB free passes, one byte less fails. The size limit is set even when the space
    // check fails, and becomes 0 for an unsupported name. Each row needs a name, since the loop
    // dereferences it.
    const struct {
        std::optional<QString> name;
        std::optional<DriveSpace> space;
        QString message;  // empty: passes
        int64_t maxMB;
    } cases[] = {
        {"FAT32", NoReserve(1000 * kMB, 500 * kMB), {}, 4096},
        {"vfat", NoReserve(1000 * kMB, 500 * kMB), {}, 4096},
        {"NTFS", NoReserve(1000 * kMB, 500 * kMB), {}, 1073741824},
        {"ext4", NoReserve(1000 * kMB, 500 * kMB), {}, 16777216},
        {"ext4", NoReserve(1000 * kMB, 100 * kMB), {}, 16777216},
        {"ext4", NoReserve(1000 * kMB, 100 * kMB - 1), kStartFull, 16777216},
        {"ext4", std::nullopt, kStartFull, 16777216},
        {"fat32", NoReserve(1000 * kMB, 500 * kMB), kUnsupported, 0}, // case counts
        {"zfs", NoReserve(1000 * kMB, 500 * kMB), kUnsupported, 0},
        {"", NoReserve(1000 * kMB, 500 * kMB), kUnsupported, 0},
    };
    for (const auto &c : cases) {
        messages_.clear();
        fs_.name_ = c.name;
        fs_.space_ = c.space;
        checks_.CheckSaveDrive(QStringLiteral("/save"));
        const std::vector<QString> expected =
            c.message.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.message};
        EXPECT_EQ(messages_.texts(), expected) << c.name->toStdString();
        EXPECT_EQ(checks_.StartCheckPassed(), c.message.isEmpty());
        EXPECT_EQ(checks_.m_nMaxFileSizeMB, c.maxMB);
        expectErrorIcons();
    }
    // The start check reports by message and result alone; it does not call the stop callback,
    // even in the failing cases.
    EXPECT_TRUE(stopsBeforeMessages_.empty());
}

TEST_F(DriveChecksTest, UnreadableVolumeKeepsTheLimitAndReadsZeros)
{
    // A readable FAT32 volume first, so that there is a known limit of 4096 to keep when the next
    // check cannot read the volume.
    fs_.name_ = QStringLiteral("FAT32");
    checks_.CheckSaveDrive(QStringLiteral("/save"));
    ASSERT_EQ(checks_.m_nMaxFileSizeMB, 4096);

    fs_.name_ = std::nullopt;
    fs_.space_ = std::nullopt;
    checks_.CheckSaveDrive(QStringLiteral("relative"));
    // Space is unreadable too, yet one message is expected: the missing name ends the matter
    // before a full-drive warning is added.
    EXPECT_EQ(messages_.texts(), std::vector<QString>{kUnreadable});
    EXPECT_FALSE(checks_.StartCheckPassed());
    EXPECT_EQ(checks_.m_nMaxFileSizeMB, 4096);
    EXPECT_EQ(checks_.g_nDiskFreeMB.load(), 0u);

    // A recording on it stops at its first tick as on a full drive.
    messages_.clear();
    tick();
    EXPECT_EQ(messages_.texts(), std::vector<QString>{kRecordingFull});
}

TEST_F(DriveChecksTest, RecordingStopsJustBeforeTheFileSystemLimit)
{
    // Recording stops once the size in whole MB exceeds the limit less 100. For FAT32 that is 4096
    // - 100 = 3996, so 3996 goes on and 3997 stops; one byte under 3997 MB still rounds down to
    // 3996. A size of -1 must stay -1, as plain division by a megabyte would turn it into 0 and
    // let the recording run on.
    const struct {
        const char *fileSystem;
        int64_t sizeBytes;
        int32_t recordMB;
        bool stops;
    } cases[] = {
        {"FAT32", 3996 * int64_t(kMB), 3996, false},
        {"FAT32", 3997 * int64_t(kMB) - 1, 3996, false},
        {"FAT32", 3997 * int64_t(kMB), 3997, true},
        {"FAT16", 1948 * int64_t(kMB), 1948, false},
        {"FAT16", 1949 * int64_t(kMB), 1949, true},
        {"NTFS", -1, -1, true},  // unreadable size: past every limit
        {"ext4", -1, -1, true},
        {"NTFS", int64_t(2000000) * int64_t(kMB), 2000000, false},
    };
    for (const auto &c : cases) {
        messages_.clear();
        stopsBeforeMessages_.clear();
        fs_.name_ = QString::fromLatin1(c.fileSystem);
        checks_.CheckSaveDrive(QStringLiteral("/save"));
        fs_.size_ = c.sizeBytes;
        tick();
        EXPECT_EQ(checks_.g_nRecordFileMB.load(), c.recordMB);
        if (c.stops) {
            // The message names the full limit, for example 4096, not the lower size at which the
            // stop happens.
            EXPECT_EQ(messages_.texts(),
                      std::vector<QString>{MaxSizeMessage(int(MaxFileSizeMB(c.fileSystem)))});
            // One stop, made when no message had been shown: the recording ends before the user is
            // told.
            EXPECT_EQ(stopsBeforeMessages_, std::vector<size_t>{0});
        } else {
            EXPECT_TRUE(messages_.texts().empty()) << c.fileSystem << " " << c.sizeBytes;
            EXPECT_TRUE(stopsBeforeMessages_.empty());
        }
        expectErrorIcons();
    }
}

TEST_F(DriveChecksTest, UnknownFileSystemWarnsAtStartAndStopsAtTheFirstTick)
{
    fs_.name_ = QStringLiteral("zfs");
    checks_.CheckSaveDrive(QStringLiteral("/save"));
    // Even an empty file is past the limit here, because an unsupported file system leaves it at
    // 0.
    fs_.size_ = 0;
    tick();
    EXPECT_EQ(messages_.texts(), (std::vector<QString>{kUnsupported, MaxSizeMessage(0)}));
    // The one message before the stop is the warning from the start check; the limit message
    // follows the stop.
    EXPECT_EQ(stopsBeforeMessages_, std::vector<size_t>{1});
}

TEST_F(DriveChecksTest, FullDriveStopsTheRecordingBeforeItsMessage)
{
    checks_.CheckSaveDrive(QStringLiteral("/save"));
    fs_.size_ = 10 * int64_t(kMB);

    setFreeMB(100);
    tick();
    EXPECT_TRUE(messages_.texts().empty());

    setFreeMB(99);
    tick();
    EXPECT_EQ(messages_.texts(), std::vector<QString>{kRecordingFull});
    EXPECT_EQ(stopsBeforeMessages_, std::vector<size_t>{0});
    // The file size is still updated in the tick in which the full drive stopped the recording.
    EXPECT_EQ(checks_.g_nRecordFileMB.load(), 10);
}

// ext4 keeps 5 % for root: statvfs counts it free, but the clinician's account
// cannot write it, so the drive is full once the user's share is below 100 MB.
TEST_F(DriveChecksTest, SpaceKeptForRootDoesNotCountAsFree)
{
    // 99 MB for the user but 149 MB free in all: a check on the wrong figure would pass.
    fs_.space_ = DriveSpace{1000 * kMB, 99 * kMB, 149 * kMB};
    checks_.CheckSaveDrive(QStringLiteral("/save"));
    EXPECT_EQ(messages_.texts(), std::vector<QString>{kStartFull});
    EXPECT_FALSE(checks_.StartCheckPassed());

    messages_.clear();
    fs_.size_ = 10 * int64_t(kMB);
    tick();
    EXPECT_EQ(messages_.texts(), std::vector<QString>{kRecordingFull});
    EXPECT_EQ(stopsBeforeMessages_, std::vector<size_t>{0});
}

TEST_F(DriveChecksTest, FullDriveAndFileAtItsLimitInOneTickGiveTwoMessagesInOrder)
{
    fs_.name_ = QStringLiteral("FAT32");
    checks_.CheckSaveDrive(QStringLiteral("/save"));
    setFreeMB(50);
    fs_.size_ = 4000 * int64_t(kMB);
    tick();
    EXPECT_EQ(messages_.texts(), (std::vector<QString>{kRecordingFull, MaxSizeMessage(4096)}));
    // Both checks stop the recording by themselves, so the callback must bear a second call in the
    // same tick.
    EXPECT_EQ(stopsBeforeMessages_, (std::vector<size_t>{0, 1}));
    expectErrorIcons();
}

TEST_F(DriveChecksTest, FileNotThereYetKeepsTheFigures)
{
    // A missing file is not the same as an unreadable size: no value leaves the old figure and
    // stops nothing, while -1 counts as past the limit.
    checks_.g_nRecordFileMB = 5;
    fs_.size_ = std::nullopt;
    tick();
    EXPECT_EQ(checks_.g_nRecordFileMB.load(), 5);
    EXPECT_TRUE(messages_.texts().empty());
}

TEST(LinuxFileSystemQueryTest, TempFolderIsOnAKnownFileSystem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LinuxFileSystemQuery query;

    const std::optional<QString> name = query.fileSystemName(dir.path());
    ASSERT_TRUE(name.has_value());
    // This depends on the machine: the test fails if the temporary folder lies on a file system
    // that has no size limit listed.
    EXPECT_GT(MaxFileSizeMB(*name), 0) << name->toStdString();
    // A folder yet to be made is on the drive of its nearest parent.
    EXPECT_EQ(query.fileSystemName(dir.path() + "/not/yet"), name);

    const std::optional<DriveSpace> space = query.space(dir.path() + "/not/yet");
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->totalBytes, 0u);
    EXPECT_LE(space->availableBytes, space->freeBytes);
    EXPECT_LE(space->freeBytes, space->totalBytes);

    EXPECT_FALSE(query.space(QString()).has_value());
    EXPECT_FALSE(query.fileSystemName(QStringLiteral("relative/folder")).has_value());

    const QString file = dir.filePath("rec.avi");
    EXPECT_FALSE(query.fileSize(file).has_value());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("12345");
    // QFile buffers writes, so the five bytes are certain to count in the size on disk only after
    // closing.
    out.close();
    EXPECT_EQ(query.fileSize(file), std::optional<int64_t>(5));
}

TEST(LinuxFileSystemQueryTest, MountTableGivesTheTypeOfTheDevice)
{
    // The third field is the device number and the type follows the lone dash. The rows carry one,
    // two or no optional fields before the dash, so the type has no fixed column. The space in a
    // mount point is written as \040, which keeps the fields separable, and device 0:26 appears
    // twice with the same type.
    const QByteArray mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:26 / /tmp rw shared:5 master:2 - tmpfs tmpfs rw\n"
        "31 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
        "40 30 0:26 / /tmp/bind rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(FileSystemTypeFromMountInfo(mountInfo, makedev(8, 1)), QStringLiteral("ext4"));
    EXPECT_EQ(FileSystemTypeFromMountInfo(mountInfo, makedev(0, 26)), QStringLiteral("tmpfs"));
    EXPECT_EQ(FileSystemTypeFromMountInfo(mountInfo, makedev(8, 17)), QStringLiteral("vfat"));
    // A device without a row gives an empty name rather than another row's type.
    EXPECT_EQ(FileSystemTypeFromMountInfo(mountInfo, makedev(8, 2)), QString());
    EXPECT_EQ(FileSystemTypeFromMagic(0x58465342), QStringLiteral("xfs"));
    EXPECT_EQ(FileSystemTypeFromMagic(0x12345), QString());
}

TEST(RecordingOverlayTest, RedNoticeTopLeftOnlyWhileRecording)
{
    cv::Mat shown(240, 320, CV_8UC3, cv::Scalar::all(0));
    DrawRecordingOverlay(shown, false, 42, 17);
    // countNonZero takes single-channel images, so the three colour channels are laid out as one.
    EXPECT_EQ(cv::countNonZero(shown.reshape(1)), 0);

    DrawRecordingOverlay(shown, true, 42, -1);
    // Despite its name, red counts all pixels that are not black; otherColour then counts those
    // among them that are not pure red. OpenCV orders channels blue, green, red, so pure red is
    // (0, 0, 255).
    int red = 0, otherColour = 0, outside = 0;
    for (int y = 0; y < shown.rows; ++y) {
        for (int x = 0; x < shown.cols; ++x) {
            const cv::Vec3b pixel = shown.at<cv::Vec3b>(y, x);
            if (pixel == cv::Vec3b(0, 0, 0))
                continue;
            ++red;
            if (pixel != cv::Vec3b(0, 0, 255))
                ++otherColour;  // pure red, no smoothing
            // The notice must stay within the top 22 rows and leave the first 4 columns free; its
            // right edge is not checked.
            if (y >= 22 || x < 4)
                ++outside;
        }
    }
    EXPECT_EQ(otherColour, 0);
    EXPECT_EQ(outside, 0);
    // Without a minimum, an image with nothing drawn would satisfy the two checks above.
    EXPECT_GT(red, 100);
}

} // namespace
} // namespace divari
