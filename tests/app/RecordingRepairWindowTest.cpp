#include "app/NoticeLine.h"
#include "platform/sim/FrameStamp.h"
#include "storage/recording/AviH264Writer.h"
#include "storage/recording/AviRepair.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>

namespace divari {
namespace {

constexpr int kFrames = 40;

// A recording of stamped frames; `killed`: as the writer leaves it when the
// program dies after a flush (no index, no counts).
void MakeRecording(const QString &path, bool killed)
{
    const std::string file = QFile::encodeName(path).toStdString();
    const std::string source = file + ".source";
    AviH264Options options;
    options.keyIntervalSeconds = 0.25;
    AviH264Writer writer(options);
    ASSERT_TRUE(writer.open(source, 30.0, cv::Size(320, 272), nullptr));
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat frame(272, 320, CV_8UC3, cv::Scalar(60, 90, 120));
        WriteFrameStamp(frame, uint32_t(i));
        ASSERT_TRUE(writer.write(frame));
    }
    ASSERT_TRUE(writer.flush());
    if (killed) {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(source), path));
    }
    writer.close();
    if (!killed) {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(source), path));
    }
    QFile::remove(QString::fromStdString(source));
}

QByteArray Bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RecordingRepairWindowTest : public SimulatedWindowTest {
protected:
    void SetUp() override
    {
        save_ = QDir::homePath() + QStringLiteral("/DIVARI");
        QDir(save_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(save_ + QStringLiteral("/20261215")));
        killedInRoot_ = save_ + QStringLiteral("/2026_12_16_ 9_ 0_ 1.avi");
        killedInDate_ = save_ + QStringLiteral("/20261215/2026_12_15_17_30_ 2.avi");
        closed_ = save_ + QStringLiteral("/2026_12_14_ 8_ 0_ 0.avi");
        broken_ = save_ + QStringLiteral("/2026_12_13_ 8_ 0_ 0.avi");
        MakeRecording(killedInRoot_, true);
        MakeRecording(killedInDate_, true);
        MakeRecording(closed_, false);
        QFile broken(broken_);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(Bytes(killedInRoot_).left(300));
    }

    void open(std::chrono::milliseconds budget)
    {
        recordingRepairBudget_ = budget;
        openWindow({}, [] { return QDateTime(QDate(2026, 12, 16), QTime(12, 0)); });
    }

    QString save_, killedInRoot_, killedInDate_, closed_, broken_;
};

// A restart after a crash: the window comes up first, then the cut-off
// recordings of the save folder and its date folders are repaired, a notice
// names them, and each plays and seeks; the rest is left as it was.
TEST_F(RecordingRepairWindowTest, CutOffRecordingsAreRepairedAfterTheWindowIsUp)
{
    const QByteArray closedBefore = Bytes(closed_), brokenBefore = Bytes(broken_);
    open(std::chrono::seconds(600));
    EXPECT_TRUE(window_->isVisible());
    // Nothing is looked at before the event loop runs again.
    EXPECT_FALSE(window_->recordingRepairDone());
    EXPECT_EQ(CheckAviIndex(QFile::encodeName(killedInRoot_).toStdString()), AviIndexState::Missing);

    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->recordingRepairDone(); }, kEventWaitMs));
    // One notice on the line (no camera: no stream thread asks for priority).
    ASSERT_EQ(window_->noticeLine().notices().size(), 1)
        << window_->noticeLine().notices().join('|').toStdString();
    const QString notice = window_->noticeLine().newest();
    EXPECT_TRUE(notice.contains(QStringLiteral("2026_12_16_ 9_ 0_ 1.avi"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("2026_12_15_17_30_ 2.avi"))) << notice.toStdString();
    EXPECT_FALSE(notice.contains(QStringLiteral("2026_12_14"))) << notice.toStdString();
    EXPECT_FALSE(notice.contains(QStringLiteral("2026_12_13"))) << notice.toStdString();
    EXPECT_EQ(Bytes(closed_), closedBefore);
    EXPECT_EQ(Bytes(broken_), brokenBefore);

    for (const QString &path : {killedInRoot_, killedInDate_}) {
        SCOPED_TRACE(path.toStdString());
        const std::string file = QFile::encodeName(path).toStdString();
        EXPECT_EQ(CheckAviIndex(file), AviIndexState::Complete);
        cv::VideoCapture capture(file, cv::CAP_FFMPEG);
        ASSERT_TRUE(capture.isOpened());
        EXPECT_EQ(int(capture.get(cv::CAP_PROP_FRAME_COUNT)), kFrames);
        capture.set(cv::CAP_PROP_POS_FRAMES, kFrames / 2 + 3);
        cv::Mat picture;
        ASSERT_TRUE(capture.read(picture));
        EXPECT_EQ(ReadFrameStamp(picture), std::optional<uint32_t>(kFrames / 2 + 3));
    }
    EXPECT_TRUE(
        QDir(save_).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".repair-")).isEmpty());
}

// With no time left nothing is touched and no notice shows: the next start
// goes on.
TEST_F(RecordingRepairWindowTest, NoTimeLeftLeavesTheRestForTheNextStart)
{
    const QByteArray before = Bytes(killedInRoot_);
    open(std::chrono::milliseconds(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->recordingRepairDone(); }, kEventWaitMs));
    EXPECT_TRUE(window_->noticeLine().newest().isEmpty());
    EXPECT_EQ(Bytes(killedInRoot_), before);
}

} // namespace
} // namespace divari
