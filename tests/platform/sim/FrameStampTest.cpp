#include "platform/sim/FrameStamp.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "platform/sim/TissuePicture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace divari {
namespace {

cv::Mat JpegRoundTrip(const cv::Mat &picture, int flags)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 75}));
    return cv::imdecode(bytes, flags);
}

// The stamp sits on the tissue picture, whose dark and light parts press on
// its edges through JPEG; the number must come back from a still as stored,
// read in grey, and from a half-size picture.
TEST(FrameStamp, NumberSurvivesJpegGreyAndHalfSize)
{
    const std::shared_ptr<const TissueLoop> loop = MakeTissueLoop(cv::Size(640, 360), 7, 4);
    for (uint32_t number : {0u, 1u, 0x8000u, 0xA5C3u, 0xFFFFu, 0x1FFFEu}) {
        SCOPED_TRACE(number);
        cv::Mat frame = loop->frame(1).clone();
        WriteFrameStamp(frame, number);
        const uint32_t expected = number & 0xFFFFu;

        EXPECT_EQ(ReadFrameStamp(frame), expected);
        EXPECT_EQ(ReadFrameStamp(JpegRoundTrip(frame, cv::IMREAD_COLOR)), expected);
        EXPECT_EQ(ReadFrameStamp(JpegRoundTrip(frame, cv::IMREAD_GRAYSCALE)), expected);

        cv::Mat half;
        cv::resize(frame, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        EXPECT_EQ(ReadFrameStamp(JpegRoundTrip(half, cv::IMREAD_COLOR), 0.5), expected);
    }
}

TEST(FrameStamp, UnclearOrMissingStampReadsAsNothing)
{
    cv::Mat frame(64, 320, CV_8UC3, cv::Scalar(0, 0, 255));
    EXPECT_FALSE(ReadFrameStamp(frame)) << "no stamp: red is neither white nor black";

    WriteFrameStamp(frame, 0x1234);
    ASSERT_EQ(ReadFrameStamp(frame), 0x1234u);
    // One block half overwritten, as a picture drawn over the stamp would.
    frame(cv::Rect(5 * kFrameStampBlock, 0, kFrameStampBlock, kFrameStampBlock / 2 + 1))
        .setTo(cv::Scalar(128, 128, 128));
    EXPECT_FALSE(ReadFrameStamp(frame));

    cv::Mat narrow(64, 200, CV_8UC3, cv::Scalar::all(0));
    WriteFrameStamp(narrow, 0xFFFF);
    EXPECT_EQ(cv::countNonZero(narrow.reshape(1)), 0) << "too narrow for a stamp: left alone";
    EXPECT_FALSE(ReadFrameStamp(narrow));
}

// Each delivered frame carries a larger number than the one before, through
// the JPEG decoder and the copy alike.
TEST(FrameStamp, FramesOfAStreamCarryGrowingNumbers)
{
    for (bool mjpeg : {true, false}) {
        SCOPED_TRACE(mjpeg ? "MJPEG" : "YUYV");
        SimulatedCaptureBackend backend({"Gen Video Camera V3"}, mjpeg);
        std::unique_ptr<CaptureDevice> device = backend.open(backend.listDevices().at(0));
        ASSERT_TRUE(device);

        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::optional<uint32_t>> numbers;
        constexpr std::size_t kFrames = 6;
        ASSERT_TRUE(device->start(
            [&](FrameBuffer &frame) {
                const cv::Mat picture(frame.height, frame.width, CV_8UC3, frame.data, frame.stride);
                const std::optional<uint32_t> number = ReadFrameStamp(picture);
                std::lock_guard lock(mutex);
                if (numbers.size() < kFrames)
                    numbers.push_back(number);
                arrived.notify_all();
            },
            {}));
        {
            std::unique_lock lock(mutex);
            // Only guards against a hang: preparing the picture is slow under the sanitizers.
            ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return numbers.size() == kFrames; }));
        }
        device->stop();
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            ASSERT_TRUE(numbers[i]) << "frame " << i;
            if (i > 0) {
                EXPECT_GT(*numbers[i], *numbers[i - 1]) << "frame " << i;
            }
        }
    }
}

} // namespace
} // namespace divari
