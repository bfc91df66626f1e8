#include "capture/FrameGrabber.h"
#include "PollUntil.h"
#include "capture/FrameConsumer.h"
#include "capture/HeldFrame.h"
#include "capture/HueShift.h"
#include "capture/MarkerSample.h"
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

// Keeps a copy of every frame handed on, whether the frame lock was held
// while it was, and what the held frame was by then.
class RecordingOutput final : public FrameConsumer {
public:
    explicit RecordingOutput(SharedState &shared) : shared_(shared) {}
    void TakeFrame(const cv::Mat &frame, bool copied) override
    {
        frames.push_back(frame.clone());
        copiedFlags.push_back(copied);
        std::thread other([&] {
            std::unique_lock lock(shared_.g_FrameMutex, std::try_to_lock);
            lockedByGrabber.push_back(!lock.owns_lock());
        });
        other.join();
        std::lock_guard lock(shared_.g_JpgMutex);
        heldThen.push_back(shared_.g_JpgMat.clone());
    }
    std::vector<cv::Mat> frames;
    std::vector<bool> copiedFlags;
    std::vector<bool> lockedByGrabber;
    std::vector<cv::Mat> heldThen;

private:
    SharedState &shared_;
};

// A consumer with a picture and a lock of its own, copied while `wanted`.
class OwnCopy final : public FrameConsumer {
public:
    std::optional<CopyTarget> copyTarget(cv::Size /*frameSize*/) override
    {
        if (!wanted)
            return std::nullopt;
        return CopyTarget{&lock, &image};
    }
    bool wanted = true;
    std::recursive_mutex lock;
    cv::Mat image;
};

class FrameGrabberTest : public ::testing::Test {
protected:
    FrameGrabberTest()
    {
        grabber.addConsumer(held);
        grabber.addConsumer(sample);
        grabber.addConsumer(output);
        grabber.nWidth = 64;
        grabber.nHeight = 48;
    }
    SharedState shared;
    HeldFrame held{shared};
    MarkerSample sample{shared};
    RecordingOutput output{shared};
    CSampleGrabberViewCB grabber{shared};
};

TEST_F(FrameGrabberTest, FrameWithoutHueShiftPassesUnchangedAndIsCounted)
{
    TestFrame frame(64, 48);
    const cv::Mat original = frame.mat.clone();
    EXPECT_EQ(grabber.BufferCB(0, &frame.buffer), kGrabberOk);
    EXPECT_EQ(cv::norm(frame.mat, original, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(shared.g_JpgMat, original, cv::NORM_INF), 0);
    EXPECT_TRUE(shared.g_SampleMat.empty()) << "no copy for a watcher that does not watch";
    EXPECT_EQ(shared.sampleFrames.count(), 0u);
    EXPECT_EQ(shared.g_nFrameCount.load(), 1);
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

// Each consumer is handed every frame, after every copy of it is made: the
// display sees the frames the recorder sees, and each copy follows its flag.
TEST_F(FrameGrabberTest, ConsumersSeeEveryFrameAfterTheCopiesAndTheCopiesFollowTheirFlags)
{
    RecordingOutput recorder(shared);
    CSampleGrabberViewCB withRecorder(shared);
    for (FrameConsumer *consumer : std::initializer_list<FrameConsumer *>{&held, &sample, &recorder, &output})
        withRecorder.addConsumer(*consumer);
    withRecorder.nWidth = 64;
    withRecorder.nHeight = 48;

    // Frame 0 live, 1 and 2 while a still is held and the watcher samples,
    // 3 with the hold let go.
    const struct {
        int32_t hold;
        int32_t sampling;
    } steps[] = {{0, 0}, {1, 1}, {1, 1}, {0, 0}};
    std::vector<cv::Mat> sent;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        shared.g_bJpgHold = steps[i].hold;
        shared.g_bSampling = steps[i].sampling;
        TestFrame frame(64, 48);
        frame.mat += cv::Scalar::all(double(i) * 40);
        sent.push_back(frame.mat.clone());
        ASSERT_EQ(withRecorder.BufferCB(0, &frame.buffer), kGrabberOk);
        if (i == 2) {
            EXPECT_EQ(cv::norm(shared.g_SampleMat, sent[2], cv::NORM_INF), 0)
                << "the watcher samples the newest";
        }
    }
    EXPECT_EQ(cv::norm(shared.g_JpgMat, sent[3], cv::NORM_INF), 0);
    EXPECT_EQ(shared.sampleFrames.count(), 2u) << "one post per sampled frame";

    ASSERT_EQ(recorder.frames.size(), sent.size());
    ASSERT_EQ(output.frames.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(cv::norm(recorder.frames[i], sent[i], cv::NORM_INF), 0) << i;
        EXPECT_EQ(cv::norm(output.frames[i], recorder.frames[i], cv::NORM_INF), 0) << i;
        // The held frame is already this frame when the others see it, and
        // stays the frame the hold began with while held.
        const cv::Mat &held = sent[steps[i].hold ? 0 : i];
        EXPECT_EQ(cv::norm(recorder.heldThen[i], held, cv::NORM_INF), 0) << i;
    }
    EXPECT_EQ(recorder.copiedFlags, (std::vector<bool>{false, false, false, false}))
        << "no copy asked, none told";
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

// A consumer that holds its lock (a reader busy with its copy) must not keep
// the others from their copies: the grabber holds no two of them together.
TEST(FrameGrabberLocksTest, HeldCopyLockDelaysOnlyThatCopy)
{
    HelperThread helper;
    for (const FramePath path :
         {FramePath{true, nullptr}, FramePath{false, nullptr}, FramePath{false, &helper}}) {
        const std::string what = path.plain ? "plain" : path.helper ? "fast with helper" : "fast alone";
        SharedState shared;
        HeldFrame held(shared);
        OwnCopy own;
        MarkerSample sample(shared);
        CSampleGrabberViewCB grabber(shared, path);
        grabber.addConsumer(held);
        grabber.addConsumer(own);
        grabber.addConsumer(sample);
        grabber.nWidth = 64;
        grabber.nHeight = 48;
        shared.g_nHueOffset = 30;
        shared.g_bSampling = 1;
        TestFrame frame(64, 48);

        std::unique_lock ownLock(own.lock);
        std::thread streaming([&] { grabber.BufferCB(0, &frame.buffer); });
        const bool jpgCopied = test::PollUntil(
            [&] {
                std::unique_lock jpgLock(shared.g_JpgMutex, std::try_to_lock);
                return jpgLock.owns_lock() && !shared.g_JpgMat.empty();
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(jpgCopied) << what << ": the JPEG copy waited for another consumer's lock";
        ownLock.unlock();
        streaming.join();
        for (const cv::Mat *copy : {&shared.g_JpgMat, &own.image, &shared.g_SampleMat})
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
    const Case cases[] = {{1280, 720, 0, 20, 0}, {1920, 1080, 0, -35, 0}, {1279, 97, 5, 90, 1}};
    HelperThread helper;
    cv::RNG rng(17);
    for (const Case &c : cases) {
        cv::Mat picture(c.height, c.width, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        cv::Mat expected = picture.clone();
        ShiftHueWithOpenCv(expected, c.offset);
        for (const FramePath path : {FramePath{true, &helper}, FramePath{false, nullptr}, FramePath{false, &helper}}) {
            const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height)
                                     + (path.plain ? ", plain" : path.helper ? ", fast with helper" : ", fast alone");
            SharedState shared;
            HeldFrame held(shared);
            OwnCopy own;
            MarkerSample sample(shared);
            RecordingOutput output(shared);
            CSampleGrabberViewCB grabber(shared, path);
            for (FrameConsumer *consumer :
                 std::initializer_list<FrameConsumer *>{&held, &own, &sample, &output})
                grabber.addConsumer(*consumer);
            grabber.nWidth = c.width;
            grabber.nHeight = c.height;
            shared.g_nHueOffset = c.offset;
            shared.g_bSampling = 1;
            const std::size_t stride = std::size_t(c.width) * 3 + std::size_t(c.padding);
            std::vector<uint8_t> bytes(stride * std::size_t(c.height), 0xA5);
            cv::Mat frame(c.height, c.width, CV_8UC3, bytes.data(), stride);
            picture.copyTo(frame);
            FrameBuffer buffer{bytes.data(), bytes.size(), c.width, c.height, stride};
            ASSERT_EQ(grabber.BufferCB(0, &buffer), kGrabberOk) << what;

            const double tolerance = path.plain ? 0 : c.tolerance;
            EXPECT_LE(cv::norm(frame, expected, cv::NORM_INF), tolerance) << what;
            for (const cv::Mat *copy : {&shared.g_JpgMat, &own.image, &shared.g_SampleMat})
                EXPECT_EQ(cv::norm(*copy, frame, cv::NORM_INF), 0) << what;
            ASSERT_EQ(output.frames.size(), 1u) << what;
            EXPECT_EQ(cv::norm(output.frames[0], frame, cv::NORM_INF), 0) << what;
            for (int y = 0; y < c.height && c.padding > 0; ++y)
                ASSERT_EQ(bytes[stride * std::size_t(y) + stride - 1], 0xA5) << what << ", row " << y;
        }
    }
}

} // namespace
} // namespace divari
