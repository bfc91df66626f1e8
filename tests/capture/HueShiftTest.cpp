#include "capture/HueShift.h"

#include "TestSweep.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <climits>

namespace divari {
namespace {

// Every 24-bit colour once: 4096 x 4096 pixels, blue fastest.
cv::Mat EveryColour()
{
    cv::Mat all(4096, 4096, CV_8UC3);
    uint8_t *p = all.data;
    for (int i = 0; i < (1 << 24); ++i, p += 3) {
        p[0] = uint8_t(i);
        p[1] = uint8_t(i >> 8);
        p[2] = uint8_t(i >> 16);
    }
    return all;
}

// Index and bytes of the first pixel where two pictures differ, for the message.
std::string FirstDifference(const cv::Mat &a, const cv::Mat &b)
{
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            if (a.at<cv::Vec3b>(y, x) != b.at<cv::Vec3b>(y, x)) {
                const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
                return cv::format("(%d, %d): %d %d %d, OpenCV %d %d %d", x, y, p[0], p[1], p[2], q[0], q[1], q[2]);
            }
    return "none";
}

void ExpectSameAsOpenCv(const cv::Mat &picture, int offset, double tolerance = 0)
{
    cv::Mat ours = picture.clone();
    cv::Mat theirs = picture.clone();
    ShiftHue(ours, offset);
    ShiftHueWithOpenCv(theirs, offset);
    EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), tolerance)
        << "offset " << offset << ", " << picture.cols << " x " << picture.rows
        << ", first difference at " << FirstDifference(ours, theirs);
}

// Every colour, through offsets that keep the hue in range, push it past
// 179 into 180..255 (which HSV to BGR wraps), saturate it at 0 or 255, and
// the extremes of the setting's integer.
TEST(HueShiftTest, EveryColourEqualsOpenCvRoundTrip)
{
    const cv::Mat all = EveryColour();
    for (const int offset : test::Sampled({0, 10, -10, 90, 170, 255, -180, 300, -300, INT_MAX, INT_MIN}))
        ExpectSameAsOpenCv(all, offset);
}

// Each vector kernel this CPU runs, on every colour, against the scalar
// steps (which the test above ties to OpenCV). Widths that leave a remainder
// shorter than a vector run it through the scalar steps.
TEST(HueShiftTest, EveryKernelEqualsTheScalarSteps)
{
    const cv::Mat all = EveryColour();
    for (const HueKernel kernel : {HueKernel::Avx2, HueKernel::Avx512}) {
        if (kernel > BestHueKernel())
            continue;
        for (const int offset : test::Sampled({10, -180, 255})) {
            cv::Mat vector = all.clone();
            cv::Mat scalar = all.clone();
            ShiftHueRowsWith(kernel, vector, offset, 0, vector.rows);
            ShiftHueRowsWith(HueKernel::Scalar, scalar, offset, 0, scalar.rows);
            EXPECT_EQ(cv::norm(vector, scalar, cv::NORM_INF), 0.0)
                << "kernel " << int(kernel) << ", offset " << offset << ", first difference at "
                << FirstDifference(vector, scalar);
        }
        cv::RNG rng(3);
        for (const int width : {17, 23, 47, 1279}) {
            cv::Mat picture(8, width, CV_8UC3);
            rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
            cv::Mat scalar = picture.clone();
            ShiftHueRowsWith(kernel, picture, 33, 0, picture.rows);
            ShiftHueRowsWith(HueKernel::Scalar, scalar, 33, 0, scalar.rows);
            EXPECT_EQ(cv::norm(picture, scalar, cv::NORM_INF), 0.0) << "kernel " << int(kernel) << ", width " << width;
        }
    }
}

// Widths of whole blocks of 32 pixels are exact; other widths leave a
// remainder that OpenCV converts with slightly other float steps, where a
// channel may be 1 off. A region of a larger picture has padded rows.
TEST(HueShiftTest, WidthsAndRegions)
{
    cv::RNG rng(5);
    for (const int width : {32, 64, 96, 640, 1280, 1920}) {
        cv::Mat picture(64, width, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        ExpectSameAsOpenCv(picture, 17);
    }
    for (const int width : {1, 2, 7, 8, 9, 15, 31, 33, 63, 65, 127, 129, 720, 1279, 1921}) {
        cv::Mat picture(64, width, CV_8UC3);
        rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
        ExpectSameAsOpenCv(picture, 17, 1);
    }
    cv::Mat big(40, 300, CV_8UC3);
    rng.fill(big, cv::RNG::UNIFORM, 0, 256);
    cv::Mat region = big(cv::Rect(3, 5, 256, 30));
    cv::Mat expected = region.clone();
    ShiftHueWithOpenCv(expected, -25);
    const cv::Mat outside = big.clone();
    ShiftHue(region, -25);
    EXPECT_EQ(cv::norm(region, expected, cv::NORM_INF), 0.0);
    // Nothing outside the region is touched.
    region.setTo(cv::Scalar::all(0));
    cv::Mat before = outside.clone();
    before(cv::Rect(3, 5, 256, 30)).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::norm(big, before, cv::NORM_INF), 0.0);
}

// Rows shifted one stripe at a time give the whole-picture result.
TEST(HueShiftTest, RowRangesComposeAndClip)
{
    cv::RNG rng(9);
    cv::Mat picture(720, 1280, CV_8UC3);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    cv::Mat whole = picture.clone();
    ShiftHue(whole, 40);
    cv::Mat striped = picture.clone();
    ShiftHueRows(striped, 40, -5, 300);
    ShiftHueRows(striped, 40, 300, 301);
    ShiftHueRows(striped, 40, 301, 5000);
    EXPECT_EQ(cv::norm(whole, striped, cv::NORM_INF), 0.0);
}

TEST(HueShiftTest, OtherPictureTypesAreLeftAlone)
{
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(77));
    cv::Mat bgra(4, 4, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    cv::Mat wide(4, 4, CV_16UC3, cv::Scalar(1000, 2000, 3000));
    cv::Mat empty;
    ShiftHue(grey, 30);
    ShiftHue(bgra, 30);
    ShiftHue(wide, 30);
    ShiftHue(empty, 30);
    EXPECT_EQ(grey.at<uchar>(3, 3), 77);
    EXPECT_EQ(bgra.at<cv::Vec4b>(3, 3), cv::Vec4b(10, 20, 30, 40));
    EXPECT_EQ(wide.at<cv::Vec3w>(3, 3), cv::Vec3w(1000, 2000, 3000));
    EXPECT_TRUE(empty.empty());
}

} // namespace
} // namespace divari
