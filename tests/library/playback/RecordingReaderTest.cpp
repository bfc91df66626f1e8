// The recording reader on its own: exact seeks in recordings whose key frames
// are far apart, and what it reports once a seek goes past the end.
#include "library/playback/RecordingReader.h"

#include "storage/recording/AviH264Writer.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>

namespace divari {
namespace {

constexpr int kFrames = 70; // key frames at 0, 30 and 60
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Frame i is one flat grey, 3 levels from its neighbours.
int GreyOf(int index)
{
    return 3 * index + 20;
}

int IndexOfGrey(const cv::Mat &frame)
{
    if (frame.empty())
        return -1;
    return int(std::lround((cv::mean(frame)[0] - 20.0) / 3.0));
}

bool WriteH264(const std::string &path)
{
    AviH264Writer writer;
    if (!writer.open(path, 30.0, cv::Size(kWidth, kHeight), nullptr))
        return false;
    for (int i = 0; i < kFrames; ++i)
        if (!writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(GreyOf(i)))))
            return false;
    return writer.close();
}

bool WriteMjpeg(const std::string &path)
{
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           cv::Size(kWidth, kHeight));
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < kFrames; ++i)
        writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(GreyOf(i))));
    writer.release();
    return true;
}

class RecordingReaderTest : public ::testing::TestWithParam<bool (*)(const std::string &)> {};

TEST_P(RecordingReaderTest, EachSeekReadsTheFrameAskedForAndPlaysOnFromThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("clip.avi").toStdString();
    ASSERT_TRUE(GetParam()(path));

    RecordingReader reader;
    ASSERT_TRUE(reader.open(path)) << reader.reason().toStdString();
    EXPECT_EQ(reader.property(cv::CAP_PROP_FRAME_COUNT), kFrames);
    EXPECT_EQ(reader.property(cv::CAP_PROP_FRAME_WIDTH), kWidth);
    EXPECT_EQ(reader.property(cv::CAP_PROP_FRAME_HEIGHT), kHeight);
    EXPECT_NEAR(reader.property(cv::CAP_PROP_FPS), 30.0, 1e-6);

    cv::Mat frame;
    // Forward and back, onto key frames, just before and after them, and
    // the frame already next.
    for (const int position : {45, 5, 69, 30, 29, 31, 0, 60, 59, 61, 61, 12}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(reader.seek(position));
        ASSERT_TRUE(reader.read(frame));
        EXPECT_EQ(frame.cols, kWidth);
        EXPECT_EQ(frame.rows, kHeight);
        EXPECT_EQ(IndexOfGrey(frame), position);
        EXPECT_EQ(reader.property(cv::CAP_PROP_POS_FRAMES), position + 1);
        if (position + 1 < kFrames) {
            ASSERT_TRUE(reader.read(frame));
            EXPECT_EQ(IndexOfGrey(frame), position + 1);
        }
    }

    // Past the end: nothing to read, and a seek back still works.
    reader.seek(kFrames + 5);
    EXPECT_FALSE(reader.read(frame));
    EXPECT_TRUE(frame.empty());
    ASSERT_TRUE(reader.seek(10));
    ASSERT_TRUE(reader.read(frame));
    EXPECT_EQ(IndexOfGrey(frame), 10);

    reader.release();
    EXPECT_FALSE(reader.isOpened());
    EXPECT_EQ(reader.property(cv::CAP_PROP_FRAME_COUNT), 0.0);
    EXPECT_FALSE(reader.read(frame));
}

// A recording that kept its time through a stall, lost frames and a
// camera gone before the stop: empty places show the picture before them,
// so the reader plays every place of the file's length, and a seek into a
// gap shows what was on screen then and plays on from there.
TEST(RecordingReaderTimelineTest, EmptyPlacesPlayAsThePictureBefore)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("gaps.avi").toStdString();
    constexpr int kLength = 90;
    // Frame i at place i, except for the places of the gaps.
    auto shownAt = [](int place) { return place < 10 ? place : place < 25 ? 9 : place < 60 ? place : 59; };
    {
        AviH264Writer writer;
        ASSERT_TRUE(writer.open(path, 30.0, cv::Size(kWidth, kHeight), nullptr));
        for (int place = 0; place < 60; ++place) {
            if (shownAt(place) != place || (place >= 40 && place < 42))
                continue;
            ASSERT_TRUE(
                writer.write(cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(GreyOf(place))), place));
        }
        // As a crash would leave it: no index, no length.
        ASSERT_TRUE(writer.flush());
        ASSERT_TRUE(QFile::copy(QString::fromStdString(path), dir.filePath("cut.avi")));
        ASSERT_TRUE(writer.close(kLength));
    }
    auto expected = [&](int place) { return place == 40 || place == 41 ? 39 : shownAt(place); };

    // Read from the start without an index, the places come from the chunks.
    {
        RecordingReader cut;
        ASSERT_TRUE(cut.open(dir.filePath("cut.avi").toStdString())) << cut.reason().toStdString();
        cv::Mat frame;
        for (int place = 0; place < 60; ++place) {
            ASSERT_TRUE(cut.read(frame)) << "place " << place;
            EXPECT_EQ(IndexOfGrey(frame), expected(place)) << "place " << place;
        }
        EXPECT_FALSE(cut.read(frame));
    }

    RecordingReader reader;
    ASSERT_TRUE(reader.open(path)) << reader.reason().toStdString();
    EXPECT_EQ(reader.property(cv::CAP_PROP_FRAME_COUNT), kLength);
    cv::Mat frame;
    for (int place = 0; place < kLength; ++place) {
        ASSERT_TRUE(reader.read(frame)) << "place " << place;
        EXPECT_EQ(IndexOfGrey(frame), expected(place)) << "place " << place;
        EXPECT_EQ(reader.property(cv::CAP_PROP_POS_FRAMES), place + 1);
    }
    EXPECT_FALSE(reader.read(frame));

    for (const int position : {15, 24, 25, 9, 10, 41, 42, 70, 89, 0, 12}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(reader.seek(position));
        ASSERT_TRUE(reader.read(frame));
        EXPECT_EQ(IndexOfGrey(frame), expected(position));
        EXPECT_EQ(reader.property(cv::CAP_PROP_POS_FRAMES), position + 1);
        for (int after = position + 1; after < std::min(position + 20, kLength); ++after) {
            ASSERT_TRUE(reader.read(frame));
            EXPECT_EQ(IndexOfGrey(frame), expected(after)) << "after, at " << after;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordingReaderTest, ::testing::Values(&WriteH264, &WriteMjpeg),
                         [](const auto &info) { return info.index == 0 ? "H264" : "Mjpeg"; });

} // namespace
} // namespace divari
