/*
 * Checks which file names a folder scan returns for each tab and in what order. The first tests
 * use a temporary folder with real files, while the limit test passes in its own lister, so no
 * large folder has to be created on disk.
 */
#include "library/FolderScan.h"

#include "storage/SaveFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

namespace divari {
namespace {

// A failed ASSERT only leaves this helper. The test itself goes on, but is marked as failed.
void Touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

class FolderScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The set mixes upper-case extensions, a foreign extension, and dates padded with spaces,
        // so the filter and the order are both put to the test.
        for (const char *name :
             {"A.JPG", "b.jpg", "x.avi", "rec.avi", "notes.txt", "X.jpg", "X_02.jpg",
              "[]2020_12_ 1_ 9_ 5_ 3.jpg", "[]2020_12_ 1_ 9_ 5_10.jpg", "[]2020_12_24_14_30_59.jpg",
              "2020_12_ 1_ 9_ 5_ 3.avi", "2020_11_24_14_30_59.avi", "clip.AVI"})
            Touch(dir_.filePath(QString::fromUtf8(name)));
        // Directories never count, whatever their names.
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("d.jpg")));
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("e.avi")));
    }

    QTemporaryDir dir_;
};

// The expected order is descending by character code, not by file time. That puts "b" before "["
// and "[" before "X", and "X_02.jpg" before "X.jpg" because "_" is greater than ".". The padding
// space sorts below digits, so second 10 comes before second 3.
TEST_F(FolderScanTest, ListsTheTabsFilesNewestFirst)
{
    struct Case {
        const char *what;
        ThumbTab tab;
        QString recording;
        QStringList expected;
    };
    const Case cases[] = {
        {"stills: exact lower-case extension, same-second suffix first", ThumbTab::Picture, {},
         {"b.jpg", "[]2020_12_24_14_30_59.jpg", "[]2020_12_ 1_ 9_ 5_10.jpg",
          "[]2020_12_ 1_ 9_ 5_ 3.jpg", "X_02.jpg", "X.jpg"}},
        {"recordings when none is being written", ThumbTab::Record, {},
         {"x.avi", "rec.avi", "2020_12_ 1_ 9_ 5_ 3.avi", "2020_11_24_14_30_59.avi"}},
        {"the recording being written is left out", ThumbTab::Record, QStringLiteral("rec.avi"),
         {"x.avi", "2020_12_ 1_ 9_ 5_ 3.avi", "2020_11_24_14_30_59.avi"}},
        {"a recording name does not hide a still", ThumbTab::Picture, QStringLiteral("b.jpg"),
         {"b.jpg", "[]2020_12_24_14_30_59.jpg", "[]2020_12_ 1_ 9_ 5_10.jpg",
          "[]2020_12_ 1_ 9_ 5_ 3.jpg", "X_02.jpg", "X.jpg"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScanFolder(dir_.path(), c.tab, c.recording), c.expected) << c.what;
}

TEST_F(FolderScanTest, MissingFolderIsEmptyAndEmptyTextMeansTheDefaultFolder)
{
    EXPECT_TRUE(ScanFolder(dir_.filePath(QStringLiteral("gone")), ThumbTab::Picture, {}).isEmpty());
    // A file named like a folder is no folder either.
    EXPECT_TRUE(ScanFolder(dir_.filePath(QStringLiteral("b.jpg")), ThumbTab::Picture, {}).isEmpty());

    // The test's home folder is private to this process.
    ASSERT_TRUE(QDir().mkpath(DefaultSaveDir()));
    // The single file makes the expected list exact and shows which folder was read.
    Touch(DefaultSaveDir() + QStringLiteral("/home.jpg"));
    EXPECT_EQ(ScanFolder(QString(), ThumbTab::Picture, {}), QStringList{"home.jpg"});
}

TEST(FolderScanLimit, KeepsTheNewest65535)
{
    constexpr int kFiles = 70000;
    std::vector<QByteArray> names;
    // The numbers all have six digits, so the order of the names is also the order of the numbers.
    for (int i = 0; i < kFiles; ++i)
        names.push_back(QByteArray::number(100000 + i) + ".jpg");
    names.push_back("skipped.avi");
    // The fixed seed gives the same shuffle on each run with a given library.
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    QString listedFolder;
    const FileLister lister = [&](const QString &folder) {
        listedFolder = folder;
        return names;
    };

    const QStringList listed = ScanFolder(QStringLiteral("/some/folder"), ThumbTab::Picture, {}, lister);
    EXPECT_EQ(listedFolder, QStringLiteral("/some/folder"));
    ASSERT_EQ(listed.size(), kMaxListedFiles);
    EXPECT_EQ(listed.front(), QStringLiteral("169999.jpg"));
    // The oldest names are dropped: with a limit of 65535 the last one kept is 100000 + 70000 -
    // 65535, or 104465.jpg.
    EXPECT_EQ(listed.back(), QString::number(100000 + kFiles - kMaxListedFiles) + ".jpg");
    // Read backwards the list must ascend, which proves the descending order of the entries in
    // between.
    EXPECT_TRUE(std::is_sorted(listed.rbegin(), listed.rend()));
}

} // namespace
} // namespace divari
