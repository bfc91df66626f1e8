/*
 * Checks how camera property values change a picture, first directly and then through a simulated
 * camera. The direct tests turn values into an adjustment, apply it to a synthetic colour chart
 * and compare one measure of the result, such as mean brightness, with the untouched chart. The
 * last test sets a property on a device and measures a frame it streams.
 */
#include "platform/sim/PictureAdjustment.h"

#include "platform/sim/SimulatedCaptureBackend.h"

#include "PollUntil.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <mutex>

namespace divari {
namespace {

using P = CameraProperty;
constexpr int kGenHdV5 = 12; // brightness -64..64 (0), contrast 0..64 (32), saturation 0..128 (70)
// The tests' numbers fit this model's ranges and defaults only; another index needs other values.
const CameraModel &Model()
{
    return g_CameraModels[kGenHdV5];
}

// A colourful test picture: a hue ramp over a brightness ramp.
cv::Mat Colours()
{
    // OpenCV's 8-bit hue runs from 0 to 179, so 180 columns cover the whole circle. The value
    // channel runs from 60 to 186 (60 + 2 * 63), which leaves room to brighten and darken.
    cv::Mat hsv(64, 180, CV_8UC3);
    for (int y = 0; y < hsv.rows; ++y)
        for (int x = 0; x < hsv.cols; ++x)
            hsv.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x), 200, static_cast<uchar>(60 + 2 * y));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    return bgr;
}

cv::Mat Adjusted(const std::map<P, int32_t> &values)
{
    cv::Mat picture = Colours();
    cv::Mat scratch;
    ApplyAdjustment(AdjustmentFor(Model(), values), picture, scratch);
    return picture;
}

double Brightness(const cv::Mat &bgr)
{
    const cv::Scalar mean = cv::mean(bgr);
    return (mean[0] + mean[1] + mean[2]) / 3.0;
}

double Saturation(const cv::Mat &bgr)
{
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    return cv::mean(hsv)[1];
}

// Standard deviation of the grey levels, which grows and shrinks with contrast.
double Spread(const cv::Mat &bgr)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, deviation;
    cv::meanStdDev(grey, mean, deviation);
    return deviation[0];
}

TEST(PictureAdjustment, DefaultsAndUnsetValuesChangeNothing)
{
    EXPECT_TRUE(AdjustmentFor(Model(), {}).neutral);
    EXPECT_TRUE(AdjustmentFor(Model(), {{P::Brightness, 0},
                                        {P::Contrast, 32},
                                        {P::Saturation, 70},
                                        {P::Hue, 0},
                                        {P::Gain, 0},
                                        {P::Sharpness, 1},
                                        {P::Zoom, 3}})
                    .neutral);
    // A property the model has no range for.
    EXPECT_TRUE(AdjustmentFor(g_CameraModels[3], {{P::Brightness, 50}}).neutral);
    // The infinity norm is the largest difference in any channel, so 0 means identical pixels.
    EXPECT_EQ(cv::norm(Adjusted({}), Colours(), cv::NORM_INF), 0.0);
}

TEST(PictureAdjustment, EachPropertyMovesItsOwnMeasureBothWays)
{
    const cv::Mat plain = Colours();
    EXPECT_GT(Brightness(Adjusted({{P::Brightness, 64}})), Brightness(plain) + 40);
    EXPECT_LT(Brightness(Adjusted({{P::Brightness, -64}})), Brightness(plain) - 40);
    EXPECT_GT(Spread(Adjusted({{P::Contrast, 64}})), Spread(plain) * 1.25);
    EXPECT_LT(Spread(Adjusted({{P::Contrast, 0}})), Spread(plain) * 0.7);
    EXPECT_GT(Brightness(Adjusted({{P::Gain, 100}})), Brightness(plain) + 40);
    EXPECT_LT(Saturation(Adjusted({{P::Saturation, 0}})), 3.0); // grey
    EXPECT_GT(Saturation(Adjusted({{P::Saturation, 128}})), Saturation(plain));
    // Hue turns the colours: the ramp's first column is no longer red.
    const cv::Mat turned = Adjusted({{P::Hue, 40}});
    // One pixel from column 0, row 32: hue 0 before the adjustment, at a medium value of 124.
    cv::Mat hsv;
    cv::cvtColor(turned(cv::Rect(0, 32, 1, 1)), hsv, cv::COLOR_BGR2HSV);
    const int hue = hsv.at<cv::Vec3b>(0, 0)[0];
    // Hue is a circle of 180, so the distance from red is taken the shorter way round: 170 is 10
    // away, not 170.
    EXPECT_GT(std::min(hue, 180 - hue), 20);
}

TEST(PictureAdjustment, SimulatedCameraShowsItsSaturationAndCountsPushes)
{
    SimulatedCaptureBackend backend({"Gen HD Cam V5"});
    std::unique_ptr<CaptureDevice> device = backend.open(backend.listDevices().front());
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->setProperty(P::Saturation, 0, PropertyMode::Manual));
    ASSERT_TRUE(device->pushWhiteBalance());
    EXPECT_EQ(backend.whiteBalancePushes(0), 1);
    EXPECT_EQ(backend.properties(0)->at(P::Saturation), 0);
    std::mutex mutex;
    double colour = -1.0;
    ASSERT_TRUE(device->start(
        [&](FrameBuffer &frame) {
            const cv::Mat bgr(frame.height, frame.width, CV_8UC3, frame.data, frame.stride);
            std::lock_guard lock(mutex);
            // Only the first frame is measured; the negative start value means that none has come
            // yet. The top 64 rows are left out.
            if (colour < 0.0)
                colour = Saturation(bgr(cv::Rect(0, 64, bgr.cols, bgr.rows - 64)));
        },
        {}));
    ASSERT_TRUE(test::PollUntil([&] {
        std::lock_guard lock(mutex);
        return colour >= 0.0;
    }));
    // Stopped before colour is read without the lock, as the callback writes it on another thread.
    device->stop();
    EXPECT_LT(colour, 3.0);
}

} // namespace
} // namespace divari
