#include "storage/recording/AviRepair.h"
#include "AviProbe.h"
#include "storage/recording/AviH264Writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace divari {
namespace {

using test::FrameNumberOf;
using test::NumberedFrame;

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const Bytes &bytes, size_t length)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(std::min(length, bytes.size())));
}

uint32_t Le32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Offsets of the frame chunks ("00dc") of a file with one movi list, found
// by walking it (the fixture's own reader, not the repair's).
std::vector<size_t> FrameChunks(const Bytes &b)
{
    std::vector<size_t> chunks;
    size_t at = 12;
    while (at + 12 <= b.size() && !(Le32(b, at) == 0x5453494C && Le32(b, at + 8) == 0x69766F6D)) // LIST movi
        at += 8 + Le32(b, at + 4) + (Le32(b, at + 4) & 1);
    for (at += 12; at + 8 <= b.size() && std::memcmp(&b[at], "00dc", 4) == 0;) {
        chunks.push_back(at);
        at += 8 + Le32(b, at + 4) + (Le32(b, at + 4) & 1);
    }
    return chunks;
}

// Reads a recording with the program's player back end and checks that a
// seek to `frame` shows that frame.
int NumberAfterSeek(const std::string &path, int frame)
{
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return -1;
    capture.set(cv::CAP_PROP_POS_FRAMES, frame);
    cv::Mat picture;
    if (!capture.read(picture) || picture.empty())
        return -1;
    return FrameNumberOf(picture);
}

int DeclaredFrames(const std::string &path)
{
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    return capture.isOpened() ? int(capture.get(cv::CAP_PROP_FRAME_COUNT)) : -1;
}

// A recording as the writer leaves it when the process dies after a flush,
// and the same recording closed normally.
class AviRepairTest : public ::testing::Test {
protected:
    static constexpr int kFrames = 45;

    void SetUp() override
    {
        const std::string path = dir_.filePath("source.avi").toStdString();
        AviH264Options options;
        options.keyIntervalSeconds = 0.3; // several key frames, so a seek has to find one
        AviH264Writer writer(options);
        std::string error;
        ASSERT_TRUE(writer.open(path, 30.0, cv::Size(320, 240), &error)) << error;
        for (int i = 0; i < kFrames; ++i)
            ASSERT_TRUE(writer.write(NumberedFrame(cv::Size(320, 240), i)));
        ASSERT_TRUE(writer.flush());
        killed_ = ReadFile(path);
        writer.close();
        if (const char *keep = std::getenv("DIVARI_KEEP_REPAIR_FIXTURE")) {
            WriteFile(std::string(keep) + "/killed.avi", killed_, killed_.size());
            WriteFile(std::string(keep) + "/closed.avi", ReadFile(path), size_t(-1));
        }
        closed_ = ReadFile(path);
        chunks_ = FrameChunks(killed_);
        ASSERT_EQ(int(chunks_.size()), kFrames);
    }

    std::string Path(const char *name) const { return dir_.filePath(name).toStdString(); }

    QTemporaryDir dir_;
    Bytes killed_;
    Bytes closed_;
    std::vector<size_t> chunks_;
};

// The killed file repaired is the file the writer closes: same frames, same
// index, same counts.
TEST_F(AviRepairTest, RepairedKilledFileIsTheClosedFile)
{
    const std::string path = Path("killed.avi");
    WriteFile(path, killed_, killed_.size());
    EXPECT_EQ(CheckAviIndex(path), AviIndexState::Missing);
    EXPECT_EQ(DeclaredFrames(path), 0) << "the cut-off file declares no frames";

    const AviRepairResult result = RepairAvi(path);
    ASSERT_EQ(result.outcome, AviRepairOutcome::Repaired) << result.reason;
    EXPECT_EQ(result.frames, kFrames);
    EXPECT_EQ(result.droppedBytes, 0u);
    EXPECT_EQ(CheckAviIndex(path), AviIndexState::Complete);
    EXPECT_TRUE(ReadFile(path) == closed_) << "differs from the writer's own close";
    EXPECT_EQ(DeclaredFrames(path), kFrames);
    EXPECT_EQ(NumberAfterSeek(path, kFrames / 2), kFrames / 2);

    // A second start finds nothing to do.
    EXPECT_EQ(RepairAvi(path).outcome, AviRepairOutcome::NotNeeded);
    EXPECT_EQ(RepairAvi(Path("killed.avi")).outcome, AviRepairOutcome::NotNeeded);
    EXPECT_EQ(RepairAvi(Path("source.avi")).outcome, AviRepairOutcome::NotNeeded);
}

// Cut at a chunk boundary and inside a chunk, early and late: every whole
// frame is kept, the cut one is dropped, and a seek to the middle shows the
// right frame.
TEST_F(AviRepairTest, CutAtAnyPointKeepsEveryWholeFrame)
{
    struct Cut {
        const char *name;
        int frame; // the chunk where the file ends
        int into;  // bytes of that chunk still there (0: at its header)
    };
    const Cut cuts[] = {
        {"after the first frame", 1, 0},  {"inside the first frame's header", 1, 5},
        {"inside a key frame", 9, 300},   {"at a boundary", 20, 0},
        {"one byte into a chunk", 20, 1}, {"inside the last frame", kFrames - 1, 100},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::string path = Path("cut.avi");
        const size_t length = chunks_[size_t(cut.frame)] + size_t(cut.into);
        WriteFile(path, killed_, length);
        const AviRepairResult result = RepairAvi(path);
        ASSERT_EQ(result.outcome, AviRepairOutcome::Repaired) << result.reason;
        EXPECT_EQ(result.frames, cut.frame);
        EXPECT_EQ(result.droppedBytes, uint64_t(cut.into));
        EXPECT_EQ(CheckAviIndex(path), AviIndexState::Complete);
        EXPECT_EQ(DeclaredFrames(path), cut.frame);
        const std::vector<cv::Mat> frames = test::ReadAllWithOpenCV(path);
        ASSERT_EQ(int(frames.size()), cut.frame);
        for (int i = 0; i < cut.frame; ++i)
            EXPECT_EQ(FrameNumberOf(frames[size_t(i)]), i);
        EXPECT_EQ(NumberAfterSeek(path, cut.frame / 2), cut.frame / 2);
    }
}

// What cannot be repaired stays byte for byte as it was, with a reason.
TEST_F(AviRepairTest, LeavesWhatItCannotRepairAsItWas)
{
    Bytes garbage = killed_;
    // Something that is no chunk between the frames.
    std::memcpy(&garbage[chunks_[10]], "????", 4);
    struct Case {
        const char *name;
        Bytes bytes;
        AviRepairOutcome outcome;
    };
    const Case cases[] = {
        {"empty", {}, AviRepairOutcome::Failed},
        {"not an AVI file", Bytes(4096, 'x'), AviRepairOutcome::Failed},
        {"cut in the header", Bytes(killed_.begin(), killed_.begin() + 100), AviRepairOutcome::Failed},
        {"no whole frame", Bytes(killed_.begin(), killed_.begin() + long(chunks_[0]) + 4),
         AviRepairOutcome::Failed},
        {"unknown data between the frames", garbage, AviRepairOutcome::Failed},
        {"closed normally", closed_, AviRepairOutcome::NotNeeded},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("odd.avi");
        WriteFile(path, c.bytes, c.bytes.size());
        const AviRepairResult result = RepairAvi(path);
        EXPECT_EQ(result.outcome, c.outcome) << result.reason;
        if (c.outcome == AviRepairOutcome::Failed) {
            EXPECT_FALSE(result.reason.empty());
        }
        EXPECT_TRUE(ReadFile(path) == c.bytes);
        Bytes repaired;
        EXPECT_EQ(RepairAvi(std::span<const uint8_t>(c.bytes), &repaired).outcome, c.outcome);
    }
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("odd.avi"), QStringLiteral("source.avi")}));
}

// A file whose writer still has it open is not touched.
TEST_F(AviRepairTest, RecordingInProgressIsLeftAlone)
{
    const std::string path = Path("recording.avi");
    AviH264Writer writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, 30.0, cv::Size(320, 240), &error)) << error;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writer.write(NumberedFrame(cv::Size(320, 240), i)));
    ASSERT_TRUE(writer.flush());
    const Bytes before = ReadFile(path);
    EXPECT_EQ(RepairAvi(path).outcome, AviRepairOutcome::Busy);
    EXPECT_TRUE(ReadFile(path) == before);
    writer.close();
    EXPECT_EQ(RepairAvi(path).outcome, AviRepairOutcome::NotNeeded);
}

// A recording that kept its time through a stall holds empty chunks for the
// places without a frame. Cut off by a crash and repaired, it is the file
// the writer closes: every place counted, the length and the times of the
// frames kept, and the empty chunks no key frames.
TEST(AviRepairTimelineTest, EmptyPlacesAreKeptAsTheWriterLeavesThem)
{
    QTemporaryDir dir;
    const std::string source = dir.filePath("source.avi").toStdString();
    AviH264Options options;
    options.keyIntervalSeconds = 0.3;
    AviH264Writer writer(options);
    ASSERT_TRUE(writer.open(source, 30.0, cv::Size(320, 240), nullptr));
    std::vector<int64_t> places;
    for (int i = 0; i < 40; ++i) {
        const int64_t place = i < 10 ? i : i + 50; // a stall of 50 places after frame 9
        ASSERT_TRUE(writer.write(NumberedFrame(cv::Size(320, 240), i), place));
        places.push_back(place);
    }
    ASSERT_TRUE(writer.flush());
    const Bytes killed = ReadFile(source);
    ASSERT_TRUE(writer.close());
    const Bytes closed = ReadFile(source);

    const std::string path = dir.filePath("killed.avi").toStdString();
    WriteFile(path, killed, killed.size());
    EXPECT_EQ(CountAviFrames(path), 90);
    const AviRepairResult result = RepairAvi(path);
    ASSERT_EQ(result.outcome, AviRepairOutcome::Repaired) << result.reason;
    EXPECT_EQ(result.frames, 90);
    EXPECT_TRUE(ReadFile(path) == closed) << "differs from the writer's own close";
    const test::AviProbe probe = test::ProbeAvi(path);
    EXPECT_EQ(probe.declaredFrames, 90);
    EXPECT_DOUBLE_EQ(probe.seconds(), 3.0);
    EXPECT_EQ(probe.places, places);
    // Through the rebuilt index: into the stall, and to a frame after it.
    EXPECT_EQ(test::NumberAtPlace(path, 30), 9);
    EXPECT_EQ(test::NumberAtPlace(path, 70), 20);
}

// The frame count the player relies on for an unindexed file.
TEST_F(AviRepairTest, CountsFramesWithoutTheIndex)
{
    EXPECT_EQ(CountAviFrames(std::span<const uint8_t>(killed_)), kFrames);
    EXPECT_EQ(CountAviFrames(std::span<const uint8_t>(closed_)), kFrames);
    const Bytes cut(killed_.begin(), killed_.begin() + long(chunks_[30]) + 7);
    EXPECT_EQ(CountAviFrames(std::span<const uint8_t>(cut)), 30);
    EXPECT_EQ(CountAviFrames(std::span<const uint8_t>(Bytes(64, 0))), -1);
}

// The in-place repair (a drive without room for a copy) cut off at any of
// its writes leaves a file that the next repair takes whole; done in one go
// it gives the same bytes as the repair through a copy.
TEST_F(AviRepairTest, InPlaceRepairCutOffAtAnyWriteIsTakenByTheNext)
{
    const size_t length = chunks_[30] + 200; // inside frame 30
    Bytes expected;
    ASSERT_EQ(RepairAvi(std::span<const uint8_t>(killed_.data(), length), &expected).outcome,
              AviRepairOutcome::Repaired);
    const std::string path = Path("inplace.avi");
    bool whole = false;
    for (int failAt = 0; failAt < 50 && !whole; ++failAt) {
        SCOPED_TRACE("writes before the failure: " + std::to_string(failAt));
        WriteFile(path, killed_, length);
        int writes = 0;
        AviFileOps ops = SystemAviFileOps();
        ops.write = [&writes, failAt](int fd, const void *data, size_t size) -> ssize_t {
            if (writes++ == failAt) {
                errno = EIO;
                return -1;
            }
            return ::write(fd, data, size);
        };
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const AviRepairResult cut = IndexAviInPlace(fd, &ops, kAviNoRoomLimit);
        ::close(fd);
        if (cut.outcome == AviRepairOutcome::Repaired) {
            whole = true;
            EXPECT_EQ(cut.frames, 30);
        } else {
            const AviRepairResult next = RepairAvi(path);
            ASSERT_EQ(next.outcome, AviRepairOutcome::Repaired) << next.reason;
            EXPECT_EQ(next.frames, 30);
        }
        EXPECT_EQ(CheckAviIndex(path), AviIndexState::Complete);
        EXPECT_TRUE(ReadFile(path) == expected) << "differs from the repair through a copy";
    }
    EXPECT_TRUE(whole) << "the in-place repair never finished";
    const std::vector<cv::Mat> frames = test::ReadAllWithOpenCV(path);
    ASSERT_EQ(frames.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(FrameNumberOf(frames[size_t(i)]), i);
}

} // namespace
} // namespace divari
