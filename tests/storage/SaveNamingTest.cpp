/*
 * Checks how a moment and a patient's text become folder and file names, using fixed times. The
 * time comes in as a callable clock, so a test decides what each reading returns and can count the
 * readings. The placement tests use a temporary folder because placing may create the date folder.
 * The last tests cover numbered suffixes and the cutting of patient text, which affect the sort
 * order and the length of a name.
 */
#include "storage/SaveNaming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>

namespace divari {
namespace {

QDateTime At(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Hands out the given readings in turn and counts them.
struct ScriptedClock {
    // Must hold at least one reading, since the clock takes the front without checking.
    std::deque<QDateTime> readings;
    int reads = 0;

    // The returned clock points back at this object, which must outlive it.
    SaveClock clock()
    {
        return [this] {
            ++reads;
            const QDateTime now = readings.front();
            // The last reading is kept, so extra calls repeat it instead of emptying the queue;
            // reads still counts them.
            if (readings.size() > 1)
                readings.pop_front();
            return now;
        };
    }
};

TEST(SaveNamingTest, NamesOfAMoment)
{
    struct Case {
        QDateTime now;
        const char *folder;
        const char *stamp;
    };
    // The folder name pads with zeros, the time stamp with spaces, so 9:05:03 becomes " 9_ 5_ 3".
    const Case cases[] = {
        {At(2020, 12, 1, 9, 5, 3), "20201201", "2020_12_ 1_ 9_ 5_ 3"},
        {At(2020, 11, 24, 14, 30, 59), "20201124", "2020_11_24_14_30_59"},
        {At(2021, 1, 1, 0, 0, 0), "20210101", "2021_ 1_ 1_ 0_ 0_ 0"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TodayFolderName(c.now), QString::fromLatin1(c.folder));
        EXPECT_EQ(TimeStampName(c.now), QString::fromLatin1(c.stamp));
        // Padding keeps the length fixed: four digits for the year and five times an underscore
        // with two characters, 4 + 15 = 19.
        EXPECT_EQ(TimeStampName(c.now).size(), 19);
        EXPECT_EQ(RecordingName(c.now), QString::fromLatin1(c.stamp));
        EXPECT_EQ(StillName(QString(), c.now), QStringLiteral("[]") + QString::fromLatin1(c.stamp));
    }
}

TEST(SaveNamingTest, PlacesStillAndRecordingInTodaysFolderAndCreatesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime now = At(2020, 12, 1, 9, 5, 3);
    const SaveClock clock = [&] { return now; };

    const SavePlacement still = PlaceStill(dir.path(), true, QStringLiteral("1234"), clock);
    EXPECT_EQ(still.filePath(QStringLiteral(".jpg")),
              dir.path() + QStringLiteral("/20201201/[1234]2020_12_ 1_ 9_ 5_ 3.jpg"));
    EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/20201201")).isDir());

    const SavePlacement recording = PlaceRecording(dir.path(), true, clock);
    EXPECT_EQ(recording.filePath(QStringLiteral(".avi")),
              dir.path() + QStringLiteral("/20201201/2020_12_ 1_ 9_ 5_ 3.avi"));

    QTemporaryDir plain;
    ASSERT_TRUE(plain.isValid());
    const SavePlacement flat = PlaceStill(plain.path(), false, QStringLiteral("1234"), clock);
    EXPECT_EQ(flat.filePath(QStringLiteral(".jpg")),
              plain.path() + QStringLiteral("/[1234]2020_12_ 1_ 9_ 5_ 3.jpg"));
    // Placing only composes the path. Without a date folder nothing at all is created on disk.
    EXPECT_TRUE(QDir(plain.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(SaveNamingTest, DateFolderIsASecondClockReadingSoMidnightMovesToTheNextDay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The first reading names the file and the second picks the folder. A still named 23:59:59 on
    // 31 December therefore lands in the folder of 1 January.
    ScriptedClock still{{At(2020, 12, 31, 23, 59, 59), At(2021, 1, 1, 0, 0, 0)}};
    const SavePlacement placed = PlaceStill(dir.path(), true, QStringLiteral("7"), still.clock());
    EXPECT_EQ(still.reads, 2);
    EXPECT_EQ(placed.folder, dir.path() + QStringLiteral("/20210101"));
    EXPECT_EQ(placed.name, QStringLiteral("[7]2020_12_31_23_59_59"));

    ScriptedClock recording{{At(2020, 12, 31, 23, 59, 59), At(2021, 1, 1, 0, 0, 0)}};
    EXPECT_EQ(PlaceRecording(dir.path(), true, recording.clock()).folder,
              dir.path() + QStringLiteral("/20210101"));

    ScriptedClock flat{{At(2020, 12, 31, 23, 59, 59)}};
    PlaceStill(dir.path(), false, QString(), flat.clock());
    // With the date folder off there is no second reading.
    EXPECT_EQ(flat.reads, 1);
}

TEST(SaveNamingTest, DateFolderIsOneLevelOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.path() + QStringLiteral("/missing");
    const SavePlacement placed =
        PlaceStill(missing, true, QString(), [] { return At(2020, 12, 1, 9, 5, 3); });
    // The path is composed even though the folder could not be made: its parent is missing, and
    // only the last level is ever created. PlaceStill does not report this through the path.
    EXPECT_EQ(placed.folder, missing + QStringLiteral("/20201201"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(SaveNamingTest, RootSaveFolderIsJoinedAsComposed)
{
    const QDateTime now = At(2020, 12, 1, 9, 5, 3);
    // The separator is added without looking at the end of the folder, so the root gives a double
    // slash.
    EXPECT_EQ(CurrentSaveFolder(QStringLiteral("/"), true, now), QStringLiteral("//20201201"));
    EXPECT_EQ(CurrentSaveFolder(QStringLiteral("/"), false, now), QStringLiteral("/"));
    EXPECT_EQ(SaveFilePath(QStringLiteral("/"), RecordingName(now), QStringLiteral(".avi")),
              QStringLiteral("//2020_12_ 1_ 9_ 5_ 3.avi"));
}

TEST(SaveNamingTest, SuffixedNamesSortInTheOrderTheyAreTaken)
{
    const QString base = StillName(QStringLiteral("p"), At(2020, 12, 1, 9, 5, 3));
    QList<QByteArray> names;
    // Names are compared as UTF-8 bytes. "3.jpg" comes before "3_02.jpg" because '.' is below '_',
    // and "3_99.jpg" comes before "4.jpg" because the digit decides first.
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number)
        names.append((NumberedName(base, number) + QStringLiteral(".jpg")).toUtf8());
    // The next second comes after every suffix of this one.
    names.append((StillName(QStringLiteral("p"), At(2020, 12, 1, 9, 5, 4)) + ".jpg").toUtf8());
    for (qsizetype i = 1; i < names.size(); ++i)
        EXPECT_LT(names.at(i - 1), names.at(i)) << i;

    // Number 1 has no suffix. The others have two digits, since an unpadded b_10 would sort before
    // b_2.
    const struct {
        int number;
        const char *name;
    } cases[] = {{1, "b"}, {2, "b_02"}, {9, "b_09"}, {10, "b_10"}, {99, "b_99"}};
    for (const auto &c : cases)
        EXPECT_EQ(NumberedName(QStringLiteral("b"), c.number), QString::fromLatin1(c.name));
}

TEST(SaveNamingTest, PatientTextBecomesOneFileNameComponent)
{
    // Slash, null character and a lone surrogate each become one underscore. Dots stay, because
    // StillName puts the text in brackets and "[..]" is an ordinary name.
    const struct {
        QString patient;
        QString safe;
    } cases[] = {
        {QStringLiteral("1234"), QStringLiteral("1234")},
        {QStringLiteral("../../etc/x"), QStringLiteral(".._.._etc_x")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QString::fromUtf8("a\0b", 3), QStringLiteral("a_b")},
        {QStringLiteral(".."), QStringLiteral("..")},
        {QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("_x")},
        {QString::fromUtf8("홍길동 😀"), QString::fromUtf8("홍길동 😀")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafePatientText(c.patient), c.safe) << c.patient.toStdString();
}

TEST(SaveNamingTest, LongPatientTextIsCutAtACharacterSoTheNameFits)
{
    const QDateTime now = At(2020, 12, 1, 9, 5, 3);
    // Each text is 300 or 301 bytes in UTF-8, though the number of characters varies widely, so a
    // limit counted in characters would fail here.
    const QString texts[] = {
        QString(300, QLatin1Char('a')),
        QString(150, QChar(0xE9)),                    // 2 bytes each
        QString::fromUtf8("😀").repeated(75),         // 4 bytes, surrogate pairs
        QStringLiteral("x") + QString::fromUtf8("한").repeated(100),  // 3 bytes, odd start
    };
    for (const QString &text : texts) {
        // The highest number gives the longest suffix. Around the patient text stand 2 bytes of
        // brackets, 19 of time stamp, 3 of "_99" and 4 of ".jpg", 28 in all.
        const QString longest = NumberedName(StillName(text, now), kLastNameNumber) + ".jpg";
        const QByteArray bytes = longest.toUtf8();
        EXPECT_LE(bytes.size(), kMaxFileNameBytes);
        // A character of up to 4 bytes that does not fit leaves at most 3 bytes unused.
        EXPECT_GT(bytes.size(), kMaxFileNameBytes - 4);  // cut only as far as needed
        EXPECT_EQ(QString::fromUtf8(bytes), longest);    // no broken character
        EXPECT_TRUE(text.startsWith(SafePatientText(text)));
    }
}

} // namespace
} // namespace divari
