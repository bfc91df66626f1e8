#include "AviProbe.h"
#include "storage/recording/AviH264Writer.h"
#include "storage/recording/AviRepair.h"
#include "tests/support/RecordingFileFaults.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cerrno>
#include <string>

namespace divari {
namespace {

using test::FrameNumberOf;
using test::NumberedFrame;
using test::ProbeAvi;
using test::ReadAllWithOpenCV;

// MKTAG puts the first letter into the lowest byte, so this is 0x34363258, the order in which the
// tag's letters stand in the file.
constexpr uint32_t kX264 = MKTAG('X', '2', '6', '4');

// The name becomes the end of the test's name, so it must be unique and hold only letters, digits
// or underscores.
struct ConverterCase {
    const char *name;
    bool opencvColour;
};

class AviWriterConverterTest : public ::testing::TestWithParam<ConverterCase> {};

// The whole round trip: both readers see every frame in order, H.264 under
// the X264 tag, the declared rate, and colours where they were written (a
// swapped chroma plane or a wrong range shows in the colour patches).
TEST_P(AviWriterConverterTest, FileReadsBackFrameByFrame)
{
    // Declared before the writer and so destroyed after it: the folder is still there when the
    // writer goes, even if an ASSERT leaves early.
    QTemporaryDir dir;
    const std::string path = dir.filePath("take.avi").toStdString();
    const cv::Size size(320, 240);
    const int frames = 24;

    AviH264Options options;
    options.opencvColour = GetParam().opencvColour;
    AviH264Writer writer(options);
    std::string error;
    ASSERT_TRUE(writer.open(path, 30.0, size, &error)) << error;
    for (int i = 0; i < frames; ++i) {
        // The patches start at row 200 and must stay clear of the frame's number, which is read
        // back from these same frames.
        cv::Mat frame = NumberedFrame(size, i);
        // Colour patches: blue, green, red, a skin tone.
        frame(cv::Rect(40, 200, 40, 32)).setTo(cv::Scalar(255, 0, 0));
        frame(cv::Rect(96, 200, 40, 32)).setTo(cv::Scalar(0, 255, 0));
        frame(cv::Rect(160, 200, 40, 32)).setTo(cv::Scalar(0, 0, 255));
        frame(cv::Rect(224, 200, 40, 32)).setTo(cv::Scalar(120, 140, 200));
        ASSERT_TRUE(writer.write(frame));
    }
    writer.close();
    // A second close() must do no harm: the checks below read the file as both calls left it.
    writer.close();

    const test::AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(probe.format, "avi");
    EXPECT_EQ(probe.codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(probe.codecTag, kX264);
    EXPECT_DOUBLE_EQ(probe.fps, 30.0);
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 240);
    // Equal packet and decode counts show that no frame is still held back in the encoder at
    // close() and that each packet can be decoded.
    EXPECT_EQ(probe.packets, frames);
    EXPECT_EQ(probe.decoded, frames);

    double fps = 0;
    const std::vector<cv::Mat> read = ReadAllWithOpenCV(path, &fps);
    // An ASSERT, because read[i] and read.back() below need the frames to exist.
    ASSERT_EQ(static_cast<int>(read.size()), frames);
    EXPECT_DOUBLE_EQ(fps, 30.0);
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(FrameNumberOf(read[i]), i) << "frame " << i;
    const cv::Mat &last = read.back();
    // Each area lies 8 pixels inside its painted patch, (48, 208) against (40, 200), so colour
    // bleeding at the edges stays out of the mean.
    const struct {
        cv::Rect area;
        cv::Scalar bgr;
    } patches[] = {{cv::Rect(48, 208, 24, 16), {255, 0, 0}},
                   {cv::Rect(104, 208, 24, 16), {0, 255, 0}},
                   {cv::Rect(168, 208, 24, 16), {0, 0, 255}},
                   {cv::Rect(232, 208, 24, 16), {120, 140, 200}}};
    for (const auto &patch : patches) {
        const cv::Scalar mean = cv::mean(last(patch.area));
        // cv::mean returns four values, of which a BGR picture uses three. With the tolerance of
        // 12, a written 120 may read back as 108 to 132.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean[c], patch.bgr[c], 12.0) << "patch at x " << patch.area.x << ", channel " << c;
    }
}

// Frames placed on the timeline: the places passed over become empty
// chunks, the length closed with holds the last picture to the end, and a
// place not after the last one takes the next. The file declares every
// place, so it plays 3 s; the decoder sees each picture at its own place.
TEST_P(AviWriterConverterTest, PlacedFramesKeepTheirTimeAndTheLengthClosedWith)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("gaps.avi").toStdString();
    const cv::Size size(160, 120);
    AviH264Options options;
    options.opencvColour = GetParam().opencvColour;
    AviH264Writer writer(options);
    ASSERT_TRUE(writer.open(path, 30.0, size, nullptr));
    const struct {
        int number;
        int64_t slot;
        int64_t placed;
    } frames[] = {{0, 0, 0}, {1, 1, 1}, {2, 40, 40}, {3, 40, 41}, {4, -1, 42}, {5, 61, 61}};
    for (const auto &f : frames)
        ASSERT_TRUE(writer.write(NumberedFrame(size, f.number), f.slot));
    EXPECT_EQ(writer.length(), 62);
    EXPECT_EQ(writer.framesWritten(), 6);
    ASSERT_TRUE(writer.close(90));

    const test::AviProbe probe = ProbeAvi(path);
    EXPECT_EQ(probe.declaredFrames, 90);
    EXPECT_DOUBLE_EQ(probe.seconds(), 3.0);
    std::vector<int64_t> places;
    std::vector<int> numbers;
    for (const auto &f : frames) {
        places.push_back(f.placed);
        numbers.push_back(f.number);
    }
    places.push_back(89);
    numbers.push_back(5);
    EXPECT_EQ(probe.places, places);
    EXPECT_EQ(probe.numbers, numbers);
    // OpenCV's reader, as other programs read it: every picture once, the
    // file's length as its frame count.
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    EXPECT_EQ(capture.get(cv::CAP_PROP_FRAME_COUNT), 90.0);
    EXPECT_EQ(ReadAllWithOpenCV(path).size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Converters, AviWriterConverterTest,
                         ::testing::Values(ConverterCase{"OpenCV", true}, ConverterCase{"swscale", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AviWriterTest, DeclaresFractionalRatesAndScalesOddSizedFrames)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("ntsc.avi").toStdString();
    AviH264Writer writer;
    // 30000 / 1001 is about 29.97003, within 0.001 of the 29.97 expected below; a rate rounded to
    // 30 would miss it by 0.03.
    ASSERT_TRUE(writer.open(path, 30000.0 / 1001.0, cv::Size(160, 120), nullptr));
    // A frame of another size than the file's is scaled, not refused.
    EXPECT_TRUE(writer.write(NumberedFrame(cv::Size(320, 240), 0)));
    EXPECT_TRUE(writer.write(NumberedFrame(cv::Size(160, 120), 1)));
    // The size is right here, so the single channel alone is the reason to refuse. The refused
    // frame must not reach the file, which ends up with the 2 accepted ones.
    EXPECT_FALSE(writer.write(cv::Mat(120, 160, CV_8UC1, cv::Scalar(0))));
    writer.close();

    const test::AviProbe probe = ProbeAvi(path);
    EXPECT_NEAR(probe.fps, 29.97, 0.001);
    EXPECT_EQ(probe.width, 160);
    EXPECT_EQ(probe.decoded, 2);
}

TEST(AviWriterTest, FailedOpenLeavesNoFile)
{
    QTemporaryDir dir;
    const std::string missingFolder = dir.filePath("no/such/folder/take.avi").toStdString();
    const std::string oddSize = dir.filePath("odd.avi").toStdString();
    // Each row breaks one thing: the folder, the even width, the rate. The last two share a path,
    // so a file left by the former would also fail the latter.
    const struct {
        std::string path;
        double fps;
        cv::Size size;
    } cases[] = {
        {missingFolder, 30.0, {640, 480}},
        {oddSize, 30.0, {641, 480}},
        {oddSize, 0.0, {640, 480}},
    };
    for (const auto &c : cases) {
        AviH264Writer writer;
        std::string error;
        EXPECT_FALSE(writer.open(c.path, c.fps, c.size, &error)) << c.path;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(writer.isOpen());
        EXPECT_FALSE(writer.write(NumberedFrame({640, 480}, 0)));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.path))) << c.path;
    }
    // The check by name misses leftovers under other names, such as a created "no" folder; the
    // listing finds them.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A drive that stops taking the file (full, at a file-size limit, failing)
// is noticed at the write, flush or sync that meets it, with its errno, and
// close() reports it as well. A failing drive gets nothing more, and what
// reached the file before plays; a full drive or the size limit still gets
// the index, behind the last whole frame and within the room there was, so
// the file plays and seeks with exactly the frames the writer reports.
// A drive that keeps every writer waiting (another program filling it with
// data to sync) does not hold up the encoder: frames are taken and handed
// over while no write gets through, and every one is in the file once the
// drive takes writes again.
TEST(AviWriterTest, WaitingDriveDoesNotHoldUpTheEncoder)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("take.avi").toStdString();
    const cv::Size size(320, 240);
    constexpr int kFrames = 90;
    test::FileFaults faults;
    faults.holdWrites(true);
    AviH264Options options;
    options.fileOps = faults.ops();
    AviH264Writer writer(options);
    ASSERT_TRUE(writer.open(path, 30.0, size, nullptr));
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(writer.write(NumberedFrame(size, i)));
        ASSERT_TRUE(writer.handOver());
    }
    ASSERT_TRUE(faults.waitForWritesBeyond(0, std::chrono::seconds(10))) << "nothing was given to the drive";
    EXPECT_EQ(faults.writesDone(), 0) << "the encoder waited for the drive";
    faults.holdWrites(false);
    ASSERT_TRUE(writer.close());
    const test::AviProbe probe = ProbeAvi(path);
    EXPECT_EQ(probe.decoded, kFrames);
    EXPECT_EQ(CheckAviIndex(path), AviIndexState::Complete);
}

TEST(AviWriterTest, FileFaultsAreReportedWithTheirErrno)
{
    constexpr int64_t kRoom = 1 << 20;
    const struct {
        const char *name;
        int writeError;
        int syncError;
        bool indexed;
    } cases[] = {
        {"disk full", ENOSPC, 0, true},
        {"file-size limit", EFBIG, 0, true},
        {"failing drive", EIO, 0, false},
        {"sync of a failing drive", 0, EIO, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath("take.avi").toStdString();
        test::FileFaults faults;
        if (c.writeError != 0)
            faults.failWritesPast(kRoom, c.writeError);
        faults.failSyncs(c.syncError);
        AviH264Options options;
        options.fileOps = faults.ops();
        AviH264Writer writer(options);
        ASSERT_TRUE(writer.open(path, 30.0, cv::Size(320, 240), nullptr));
        int handed = 0;
        for (int i = 0; i < 2000 && writer.fileError() == 0; ++i) {
            // Noise, so that the file grows by whole buffers within a few frames.
            cv::Mat frame = NumberedFrame(cv::Size(320, 240), i);
            cv::randu(frame(cv::Rect(0, 40, 320, 200)), 0, 256);
            handed += writer.write(frame) ? 1 : 0;
            if (i % 10 == 9)
                writer.flush();
            if (i % 30 == 29)
                writer.sync();
        }
        const int expected = c.writeError != 0 ? c.writeError : c.syncError;
        ASSERT_EQ(writer.fileError(), expected);

        const int writes = faults.writes();
        EXPECT_FALSE(writer.write(NumberedFrame(cv::Size(320, 240), 0)));
        EXPECT_FALSE(writer.flush());
        EXPECT_FALSE(writer.sync());
        EXPECT_FALSE(writer.close());
        EXPECT_EQ(writer.fileError(), expected);
        EXPECT_EQ(writer.indexed(), c.indexed);

        const test::AviProbe probe = ProbeAvi(path);
        ASSERT_TRUE(probe.opened);
        EXPECT_GT(probe.decoded, 0);
        if (!c.indexed) {
            EXPECT_EQ(faults.writes(), writes) << "the file was written after its fault";
            continue;
        }
        EXPECT_EQ(CheckAviIndex(path), AviIndexState::Complete);
        EXPECT_LE(QFileInfo(QString::fromStdString(path)).size(), kRoom);
        EXPECT_GT(writer.framesWritten(), 0);
        EXPECT_LE(writer.framesWritten(), handed);
        EXPECT_EQ(probe.packets, writer.framesWritten());
        EXPECT_EQ(probe.decoded, writer.framesWritten());
        const std::vector<cv::Mat> frames = test::ReadAllWithOpenCV(path);
        ASSERT_EQ(int64_t(frames.size()), writer.framesWritten());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(test::FrameNumberOf(frames[i]), int(i));
    }
}

} // namespace
} // namespace divari
