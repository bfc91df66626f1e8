/*
 * Feeds hand-made frames to the grabber's BufferCB and checks the pixels, counters and flags it
 * leaves in SharedState. A frame that gets past the pause, mode and size checks is hue-shifted in
 * place, copied for the JPEG, AVI and sample consumers as their flags ask, and handed to the
 * FrameOutput. The fixture's tests cover these rules one by one; the two later suites repeat the
 * work on the plain and fast paths to check locking and equal pictures.
 */
#include "capture/FrameGrabber.h"
#include "PollUntil.h"
#include "capture/FrameOutput.h"
#include "capture/HueShift.h"
#include "capture/SharedState.h"
#include "platform/CaptureBackend.h"
#include "platform/HelperThread.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <mutex>
#include <thread>
#include <vector>

namespace divari {
namespace {

// A frame whose pixels differ from row to row and column to column.
struct TestFrame {
    TestFrame(int width, int height) : mat(height, width, CV_8UC3)
    {
        // The casts wrap at 256: blue at column 40 is 280 - 256 = 24.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                mat.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 7), uchar(y * 11), uchar(x + y));
        // The buffer points into mat without owning it, so what the grabber changes in place shows
        // up in mat. A 64 x 48 frame has 64 * 48 * 3 = 9216 bytes.
        buffer = {mat.data, mat.total() * 3, width, height, std::size_t(mat.step)};
    }
    cv::Mat mat;
    FrameBuffer buffer;
};

// Keeps a copy of every frame handed on, and whether the frame lock was
// held while it was.
class RecordingOutput final : public FrameOutput {
public:
    explicit RecordingOutput(SharedState &shared) : shared_(shared) {}
    void DisplayFrame(const cv::Mat &frame) override
    {
        // A plain cv::Mat copy would share the pixels with the grabber's frame and change with it,
        // hence the clone.
        frames.push_back(frame.clone());
        // The try has to come from another thread, because trying a std::mutex that the calling
        // thread already holds is undefined. Joining before the return keeps the vector free of
        // concurrent writes.
        std::thread other([&] {
            std::unique_lock lock(shared_.g_FrameMutex, std::try_to_lock);
            lockedByGrabber.push_back(!lock.owns_lock());
        });
        other.join();
    }
    std::vector<cv::Mat> frames;
    std::vector<bool> lockedByGrabber;

private:
    SharedState &shared_;
};

class FrameGrabberTest : public ::testing::Test {
protected:
    FrameGrabberTest() : grabber(shared, &output)
    {
        // The size must be set before the first frame, as frames of any other size are dropped.
        grabber.nWidth = 64;
        grabber.nHeight = 48;
    }
    // The grabber refers to the two members above it, so it is declared last: built after them and
    // destroyed before them.
    SharedState shared;
    RecordingOutput output{shared};
    CSampleGrabberViewCB grabber;
};

TEST_F(FrameGrabberTest, FrameWithoutHueShiftPassesUnchangedAndIsCounted)
{
    TestFrame frame(64, 48);
    const cv::Mat original = frame.mat.clone();
    EXPECT_EQ(grabber.BufferCB(0, &frame.buffer), kGrabberOk);
    // NORM_INF is the largest difference in any channel, so 0 means identical pictures.
    EXPECT_EQ(cv::norm(frame.mat, original, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(shared.g_JpgMat, original, cv::NORM_INF), 0);
    EXPECT_TRUE(shared.g_AviMat.empty()) << "no copy for a writer that does not ask";
    EXPECT_TRUE(shared.g_SampleMat.empty());
    EXPECT_EQ(shared.g_nFrameCount.load(), 1);
    EXPECT_EQ(shared.g_bNewFrame.load(), 1);
    ASSERT_EQ(output.frames.size(), 1u);
    EXPECT_EQ(cv::norm(output.frames[0], original, cv::NORM_INF), 0);
    EXPECT_EQ(output.lockedByGrabber, std::vector<bool>{true}) << "the display reads the frame under the frame lock";
}

TEST_F(FrameGrabberTest, HueShiftChangesOnlyTheHueOfTheFrameInPlace)
{
    TestFrame frame(64, 48);
    cv::Mat expectedHsv;
    cv::cvtColor(frame.mat, expectedHsv, cv::COLOR_BGR2HSV);
    // Adds to the first channel, the hue, alone. Eight-bit hue runs from 0 to 179, so 170 becomes
    // 190, which the conversion back to BGR wraps round to 10.
    cv::add(expectedHsv, cv::Scalar(20, 0, 0, 0), expectedHsv);
    cv::Mat expected;
    cv::cvtColor(expectedHsv, expected, cv::COLOR_HSV2BGR);

    shared.g_nHueOffset = 20;
    grabber.BufferCB(0, &frame.buffer);
    EXPECT_EQ(cv::norm(frame.mat, expected, cv::NORM_INF), 0);
    ASSERT_EQ(output.frames.size(), 1u);
    EXPECT_EQ(cv::norm(output.frames[0], expected, cv::NORM_INF), 0) << "the display shows the shifted frame";
}

TEST_F(FrameGrabberTest, ConsumerCopiesFollowTheirFlags)
{
    TestFrame first(64, 48);
    grabber.BufferCB(0, &first.buffer);
    // Cloned because the grabber may write its next copy into the same pixels.
    const cv::Mat held = shared.g_JpgMat.clone();

    shared.g_bJpgHold = 1;
    shared.g_bRecording = 1;
    shared.g_bSampling = 1;
    TestFrame second(64, 48);
    second.mat.setTo(cv::Scalar(1, 2, 3));
    grabber.BufferCB(0, &second.buffer);
    grabber.BufferCB(0, &second.buffer);
    EXPECT_EQ(cv::norm(shared.g_JpgMat, held, cv::NORM_INF), 0) << "a hold keeps the frame it began with";
    EXPECT_EQ(cv::norm(shared.g_AviMat, second.mat, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(shared.g_SampleMat, second.mat, cv::NORM_INF), 0);

    shared.g_bRecording = 0;
    TestFrame third(64, 48);
    grabber.BufferCB(0, &third.buffer);
    EXPECT_EQ(cv::norm(shared.g_AviMat, second.mat, cv::NORM_INF), 0) << "not recording: last content stays";
}

TEST_F(FrameGrabberTest, FramesOfAnotherSizeOrShortBuffersAreDroppedUnread)
{
    struct Case {
        int width;
        int height;
        std::size_t bytesShort;
    };
    // One row short, one column short, twice the size, and the right size with 9215 of its 9216
    // bytes. A drop still returns kGrabberOk, so the counter is what reveals it.
    const Case cases[] = {{64, 47, 0}, {63, 48, 0}, {128, 96, 0}, {64, 48, 1}};
    for (const Case &c : cases) {
        TestFrame frame(c.width, c.height);
        frame.buffer.bytes -= c.bytesShort;
        EXPECT_EQ(grabber.BufferCB(0, &frame.buffer), kGrabberOk);
    }
    EXPECT_EQ(grabber.droppedFrames.load(), 4u);
    EXPECT_EQ(shared.g_nFrameCount.load(), 0);
    EXPECT_TRUE(shared.g_JpgMat.empty());
    EXPECT_TRUE(output.frames.empty());

    // A buffer without data and a null pointer are reported as errors, unlike a frame of the wrong
    // size.
    FrameBuffer none;
    EXPECT_EQ(grabber.BufferCB(0, &none), kGrabberInvalidPointer);
    EXPECT_EQ(grabber.BufferCB(0, nullptr), kGrabberInvalidPointer);
}

TEST_F(FrameGrabberTest, PausedStreamDropsFramesAndStillModeOnlyPostsFreeze)
{
    TestFrame frame(64, 48);
    shared.g_bStreamPause = 1;
    grabber.BufferCB(0, &frame.buffer);
    EXPECT_EQ(shared.g_nFrameCount.load(), 0);
    EXPECT_TRUE(shared.g_JpgMat.empty());
    shared.g_bStreamPause = 0;

    int freezes = 0;
    grabber.setFreezePoster([&] { ++freezes; });
    grabber.nMode = 1;
    grabber.BufferCB(0, &frame.buffer);
    // In still mode the buffer is not looked at, so even null posts a freeze instead of giving an
    // error.
    grabber.BufferCB(0, nullptr);
    EXPECT_EQ(freezes, 2);
    EXPECT_EQ(shared.g_nFrameCount.load(), 0);
    EXPECT_TRUE(shared.g_JpgMat.empty());
    EXPECT_TRUE(output.frames.empty()) << "paused or still frames are not shown";
}

// A consumer that holds its lock (the writer while it encodes) must not keep
// the others from their copies: the grabber holds no two of them together.
TEST(FrameGrabberLocksTest, HeldAviLockDelaysOnlyTheAviCopy)
{
    // Declared outside the loop so that it outlives the grabbers that use it.
    HelperThread helper;
    for (const FramePath path :
         {FramePath{true, nullptr}, FramePath{false, nullptr}, FramePath{false, &helper}}) {
        const std::string what = path.plain ? "plain" : path.helper ? "fast with helper" : "fast alone";
        SharedState shared;
        CSampleGrabberViewCB grabber(shared, nullptr, path);
        grabber.nWidth = 64;
        grabber.nHeight = 48;
        shared.g_nHueOffset = 30;
        shared.g_bRecording = 1;
        shared.g_bSampling = 1;
        TestFrame frame(64, 48);

        // Taken before the streaming thread starts, so the grabber is bound to find the AVI lock
        // held.
        std::unique_lock aviLock(shared.g_AviMutex);
        std::thread streaming([&] { grabber.BufferCB(0, &frame.buffer); });
        const bool jpgCopied = test::PollUntil(
            [&] {
                // Trying instead of waiting keeps the poll's time limit working. The picture is
                // looked at just when the lock was won, and the lock is released after each
                // attempt so that the grabber can take it.
                std::unique_lock jpgLock(shared.g_JpgMutex, std::try_to_lock);
                return jpgLock.owns_lock() && !shared.g_JpgMat.empty();
            },
            std::chrono::seconds(10));
        // Must not become an ASSERT: returning here would destroy a thread that is still joinable,
        // which ends the program.
        EXPECT_TRUE(jpgCopied) << what << ": the JPEG copy waited for the AVI lock";
        // Has to come before the join, since the grabber waits for this lock and the join would
        // wait for the grabber.
        aviLock.unlock();
        streaming.join();
        for (const cv::Mat *copy : {&shared.g_JpgMat, &shared.g_AviMat, &shared.g_SampleMat})
            EXPECT_EQ(cv::norm(*copy, frame.mat, cv::NORM_INF), 0) << what;
    }
}

// The plain frame path (OpenCV's hue round trip and copies, one thread) and
// the fast one (vector kernels, rows shared with the frame helper) hand on
// the same frame and the same copies: the plain one exactly OpenCV's, the
// fast one within the hue shift's own tolerance (exact at widths of whole
// vector blocks, a channel 1 off in rare pixels of a row's remainder). A
// padded buffer keeps its padding.
TEST(FrameGrabberPathsTest, PlainAndFastPathsHandOnTheSamePictures)
{
    struct Case {
        int width;
        int height;
        int padding; // bytes after each row
        int offset;
        double tolerance;
    };
    // The last case has rows of 1279 * 3 + 5 = 3842 bytes and a width that is not a whole number
    // of vector blocks, hence its tolerance of 1.
    const Case cases[] = {{1280, 720, 0, 20, 0}, {1920, 1080, 0, -35, 0}, {1279, 97, 5, 90, 1}};
    HelperThread helper;
    cv::RNG rng(17);
    for (const Case &c : cases) {
        cv::Mat picture(c.height, c.width, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        cv::Mat expected = picture.clone();
        ShiftHueWithOpenCv(expected, c.offset);
        // The plain path is also given the helper, and its result must still equal OpenCV's
        // exactly.
        for (const FramePath path : {FramePath{true, &helper}, FramePath{false, nullptr}, FramePath{false, &helper}}) {
            const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height)
                                     + (path.plain ? ", plain" : path.helper ? ", fast with helper" : ", fast alone");
            SharedState shared;
            RecordingOutput output(shared);
            CSampleGrabberViewCB grabber(shared, &output, path);
            grabber.nWidth = c.width;
            grabber.nHeight = c.height;
            shared.g_nHueOffset = c.offset;
            shared.g_bRecording = 1;
            shared.g_bSampling = 1;
            const std::size_t stride = std::size_t(c.width) * 3 + std::size_t(c.padding);
            // The fill value marks the padding, so a write past the end of a row can be noticed.
            std::vector<uint8_t> bytes(stride * std::size_t(c.height), 0xA5);
            // Wraps the bytes without copying them. The copy below lands in them because size and
            // type already match; otherwise copyTo would allocate a new picture and leave the
            // buffer unfilled.
            cv::Mat frame(c.height, c.width, CV_8UC3, bytes.data(), stride);
            picture.copyTo(frame);
            FrameBuffer buffer{bytes.data(), bytes.size(), c.width, c.height, stride};
            ASSERT_EQ(grabber.BufferCB(0, &buffer), kGrabberOk) << what;

            const double tolerance = path.plain ? 0 : c.tolerance;
            EXPECT_LE(cv::norm(frame, expected, cv::NORM_INF), tolerance) << what;
            // Compared with the shifted frame, not with the expected picture, so the copies must
            // match exactly even where the shift itself has a tolerance.
            for (const cv::Mat *copy : {&shared.g_JpgMat, &shared.g_AviMat, &shared.g_SampleMat})
                EXPECT_EQ(cv::norm(*copy, frame, cv::NORM_INF), 0) << what;
            ASSERT_EQ(output.frames.size(), 1u) << what;
            EXPECT_EQ(cv::norm(output.frames[0], frame, cv::NORM_INF), 0) << what;
            // Looks at the last byte of each row, such as index 3841 for row 0. Without padding
            // that byte belongs to the picture, so the loop is skipped.
            for (int y = 0; y < c.height && c.padding > 0; ++y)
                ASSERT_EQ(bytes[stride * std::size_t(y) + stride - 1], 0xA5) << what << ", row " << y;
        }
    }
}

} // namespace
} // namespace divari
