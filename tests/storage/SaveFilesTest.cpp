/*
 * Runs the still writer, the move into place and the reservation of recording names against real
 * temporary folders, then compares what is on disk. The fixture gives each test its own folder.
 * Listing shows hidden files too, so a temporary file left behind upsets the expected list or
 * count. Expected JPEG bytes come from cv::imencode on the same image, and failures are checked by
 * the path and the system's reason in the error text.
 */
#include "storage/SaveFiles.h"
#include "storage/SaveNaming.h"
#include "tests/support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace divari {
namespace {

// A file that cannot be opened reads as empty, the same as an empty file, so compare the result
// with known non-empty content.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and returns only from this helper; the calling test runs on.
// The bytes are flushed when file goes out of scope.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList Listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

cv::Mat Noise(int width, int height)
{
    cv::Mat image(height, width, CV_8UC3);
    // The upper bound is exclusive, so values run from 0 to 254. Each call draws new noise, so two
    // images of one size still differ.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    return image;
}

class SaveFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString folder() const { return dir_.path(); }
    QTemporaryDir dir_;
};

TEST_F(SaveFilesTest, WritesTheLibraryDefaultJpegUnderItsName)
{
    const cv::Mat image = Noise(64, 48);
    const StillWriteResult result = WriteJpegNoReplace(image, folder(), QStringLiteral("[1]a"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.path, folder() + QStringLiteral("/[1]a.jpg"));

    std::vector<unsigned char> expected;
    // No encoder parameters are passed, so the written file must match the library's default
    // quality byte for byte.
    ASSERT_TRUE(cv::imencode(".jpg", image, expected));
    const QByteArray written = ReadAll(result.path);
    EXPECT_EQ(written, QByteArray(reinterpret_cast<const char *>(expected.data()),
                                  static_cast<qsizetype>(expected.size())));
    EXPECT_EQ(Listing(folder()), QStringList{QStringLiteral("[1]a.jpg")});
}

TEST_F(SaveFilesTest, SameNameTakesTheNextSuffixAndNeverReplaces)
{
    const QString base =
        StillName(QStringLiteral("9"), QDateTime(QDate(2020, 12, 1), QTime(9, 5, 3)));
    std::vector<QByteArray> contents;
    for (int i = 0; i < 3; ++i) {
        const StillWriteResult result = WriteJpegNoReplace(Noise(32, 24), folder(), base);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        contents.push_back(ReadAll(result.path));
    }
    // '.' sorts before '_', so the name without a suffix is listed ahead of _02 and _03.
    const QStringList expected{base + ".jpg", base + "_02.jpg", base + "_03.jpg"};
    EXPECT_EQ(Listing(folder()), expected);  // listed in name order = writing order
    // All three files are read again after the last write. The images differ, so a later still
    // that replaced an earlier one would show here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadAll(folder() + "/" + expected.at(i)), contents.at(i)) << i;
}

TEST_F(SaveFilesTest, EveryMoveMethodStepsPastTakenNames)
{
    // The same case runs through each method explicitly, because a normal save does not show which
    // of them did the move.
    const NoReplaceMove methods[] = {NoReplaceMove::RenameNoReplace, NoReplaceMove::LinkUnlink,
                                     NoReplaceMove::CheckThenRename};
    for (const NoReplaceMove method : methods) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // With b.jpg and b_02.jpg taken, the first free name is b_03.jpg. The different contents
        // show which file ended up under which name.
        WriteFile(dir.filePath("b.jpg"), "old");
        WriteFile(dir.filePath("b_02.jpg"), "old2");
        WriteFile(dir.filePath(".t"), "new");
        const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dirFd, 0);
        const MoveResult moved =
            MoveIntoPlaceNoReplace(dirFd, dir.path(), ".t", "b", ".jpg", method);
        ::close(dirFd);
        EXPECT_TRUE(moved.ok) << static_cast<int>(method);
        EXPECT_EQ(moved.path, dir.path() + "/b_03.jpg");
        EXPECT_EQ(ReadAll(dir.filePath("b.jpg")), "old");
        EXPECT_EQ(ReadAll(dir.filePath("b_02.jpg")), "old2");
        EXPECT_EQ(ReadAll(dir.filePath("b_03.jpg")), "new");
        // This matters most for LinkUnlink: a hard link adds a second name, and the temporary one
        // stays until it is unlinked.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(".t")));
    }
}

TEST_F(SaveFilesTest, AllNamesTakenFailsAndLeavesNothingBehind)
{
    // Takes b.jpg and b_02.jpg up to b_99.jpg, which is 99 files, so no numbered name is left for
    // the still.
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number)
        WriteFile(SaveFilePath(folder(), NumberedName("b", number), ".jpg"), "old");
    const StillWriteResult result = WriteJpegNoReplace(Noise(8, 8), folder(), "b");
    EXPECT_FALSE(result.ok);
    // The error names the last name tried, not the first, together with the reason that name was
    // refused.
    EXPECT_TRUE(result.error.contains(folder() + "/b_99.jpg")) << result.error.toStdString();
    EXPECT_TRUE(result.error.contains(QString::fromLocal8Bit(std::strerror(EEXIST))));
    // The count includes hidden files, so it also proves that the failed save removed its
    // temporary file.
    EXPECT_EQ(Listing(folder()).size(), kLastNameNumber);
    EXPECT_EQ(ReadAll(folder() + "/b.jpg"), "old");
}

TEST_F(SaveFilesTest, ListingDuringAWriteNeverShowsAPartialStill)
{
    const cv::Mat image = Noise(2000, 1500);  // a few MB of JPEG
    std::vector<unsigned char> expected;
    ASSERT_TRUE(cv::imencode(".jpg", image, expected));
    const qint64 fullSize = static_cast<qint64>(expected.size());

    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::atomic<int> listings{0};
    const QString dir = folder();
    std::thread watcher([&] {
        while (!done.load()) {
            // Hidden files are included, so a temporary file that already carried a .jpg or .avi
            // ending would be measured as well.
            const QStringList names =
                QDir(dir).entryList({"*.jpg", "*.avi"}, QDir::Files | QDir::Hidden);
            for (const QString &name : names) {
                const QFileInfo info(dir + "/" + name);
                if (info.exists() && info.size() != fullSize)
                    ++partial;
            }
            ++listings;
        }
    });
    // The same image is written each time, so one fullSize holds for all three files and any other
    // size means a partial one.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(WriteJpegNoReplace(image, dir, QStringLiteral("big")).ok);
    done = true;
    watcher.join();
    // Without at least one listing, the zero count of partial files would prove nothing.
    EXPECT_GT(listings.load(), 0);
    EXPECT_EQ(partial.load(), 0);
    // The temporary files are gone.
    EXPECT_EQ(Listing(dir), (QStringList{"big.jpg", "big_02.jpg", "big_03.jpg"}));
}

TEST_F(SaveFilesTest, UnwritableFolderFailsNamingThePathAndTheReason)
{
    const QString missing = folder() + "/missing";
    StillWriteResult result = WriteJpegNoReplace(Noise(8, 8), missing, "a");
    EXPECT_FALSE(result.ok);
    // A failed write is kept apart from an empty image, which sets nothingToWrite instead.
    EXPECT_FALSE(result.nothingToWrite);
    EXPECT_TRUE(result.error.contains(missing + "/a.jpg")) << result.error.toStdString();
    EXPECT_TRUE(result.error.contains(QString::fromLocal8Bit(std::strerror(ENOENT))));

    // The reason is the system's own: a user is refused by the folder's
    // mode, root by a read-only mount.
    const QString readOnly = folder() + "/ro";
    ASSERT_TRUE(QDir().mkdir(readOnly));
    const test::ReadOnlyFolder locked(readOnly);
    ASSERT_TRUE(locked.ok());
    result = WriteJpegNoReplace(Noise(8, 8), readOnly, "a");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(readOnly + "/a.jpg")) << result.error.toStdString();
    EXPECT_TRUE(result.error.contains(QString::fromLocal8Bit(std::strerror(locked.writeError()))))
        << result.error.toStdString();
    EXPECT_TRUE(Listing(readOnly).isEmpty());
}

TEST_F(SaveFilesTest, EmptyImageWritesNothingAndSaysSo)
{
    const StillWriteResult result = WriteJpegNoReplace(cv::Mat(), folder(), "a");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.nothingToWrite);
    EXPECT_TRUE(Listing(folder()).isEmpty());
}

TEST_F(SaveFilesTest, UnsafePatientTextsStayInTheSaveFolder)
{
    const QDateTime now(QDate(2020, 12, 1), QTime(9, 5, 3));
    // The null character needs the explicit length 3; without it the text would end after "a".
    const QString patients[] = {"../../etc/x", "a/b", QString::fromUtf8("a\0b", 3), "..", ".", "/",
                                QString(300, QLatin1Char('z'))};
    // Both sides are made canonical, since the temporary folder may itself be reached through a
    // symbolic link.
    const QString canonical = QFileInfo(folder()).canonicalFilePath();
    for (const QString &patient : patients) {
        const StillWriteResult result =
            WriteJpegNoReplace(Noise(8, 8), folder(), StillName(patient, now));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(QFileInfo(result.path).canonicalPath(), canonical) << result.path.toStdString();
    }
    // "a/b" and the text with the null character both become "a_b" at the same moment, so the
    // second takes _02. The count still equals the number of texts.
    EXPECT_EQ(Listing(folder()).size(), static_cast<qsizetype>(std::size(patients)));
}

TEST_F(SaveFilesTest, ReservedRecordingPathsAreNewFiles)
{
    const NewFileResult first = ReserveNewFilePath(folder(), "2020_12_ 1_ 9_ 5_ 3", ".avi");
    // The same name gives _02 although nothing was recorded: reserving creates the file, and that
    // holds the name against the next caller.
    const NewFileResult second = ReserveNewFilePath(folder(), "2020_12_ 1_ 9_ 5_ 3", ".avi");
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(first.path, folder() + "/2020_12_ 1_ 9_ 5_ 3.avi");
    EXPECT_EQ(second.path, folder() + "/2020_12_ 1_ 9_ 5_ 3_02.avi");
    EXPECT_EQ(QFileInfo(first.path).size(), 0);

    const NewFileResult missing = ReserveNewFilePath(folder() + "/missing", "r", ".avi");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.error.contains(folder() + "/missing/r.avi"));
}

} // namespace
} // namespace divari
