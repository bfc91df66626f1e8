/*
 * Feeds single-colour frames to a LiveDisplay and reads back which frame each of four surfaces
 * shows. The display mode, the capture slot and the sizing flag are set directly between frames,
 * and the shade painted tells whether a slot is live, frozen or skipped. The cases run on both
 * frame paths and must agree. A separate test compares the nearest-neighbour scaling with OpenCV
 * pixel by pixel.
 */
#include "capture/display/LiveDisplay.h"

#include "capture/SharedRowWork.h"
#include "capture/SharedState.h"
#include "capture/display/PictureSurface.h"
#include "platform/HelperThread.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QPainter>

namespace divari {
namespace {

// The main picture is slot 0.
constexpr int kMainSlot = 0;

// On either frame path (the parameter: plain), the display shows the same.
class LiveDisplayTest : public ::testing::TestWithParam<bool> {
protected:
    LiveDisplayTest()
        : display(shared, {&surfaces[0], &surfaces[1], &surfaces[2], &surfaces[3]}, sizing,
                  FramePath{GetParam(), &helper})
    {
        for (PictureSurface &surface : surfaces) {
            surface.setSize(QSize(64, 36));
            // `surface` refers to an array element, so the captured reference outlives the loop.
            // The pointer difference gives the slot number, which makes `published` count per
            // slot.
            surface.setPublishedHandler([&surface, this] { ++published[&surface - surfaces]; });
        }
    }

    // A frame of one colour, so that what a surface shows tells which frame it was.
    static cv::Mat Frame(uchar shade) { return cv::Mat(720, 1280, CV_8UC3, cv::Scalar(shade, shade, shade)); }

    int shownShade(int slot)
    {
        surfaces[slot].takeRepaintRequest();
        QImage image(64, 36, QImage::Format_RGB32);
        // The magenta background has blue 255, a shade no test uses, so a surface that paints
        // nothing at this point can't be taken for a frame. One pixel is enough because the frames
        // have a single colour.
        image.fill(Qt::magenta);
        QPainter painter(&image);
        if (!surfaces[slot].paint(painter))
            return -1;
        return qBlue(image.pixel(10, 10));
    }

    HelperThread helper;
    SharedState shared;
    PictureSurface surfaces[4];
    std::atomic<uint8_t> sizing{0};
    int published[4] = {};
    // Declared last because it is built with pointers to the surfaces and the helper: members are
    // constructed in declaration order and destroyed in reverse, so those outlive the display.
    LiveDisplay display;
};

TEST_P(LiveDisplayTest, NormalModeShowsTheLiveFrameUntilFrozen)
{
    display.DisplayFrame(Frame(10));
    EXPECT_EQ(shownShade(0), 10);
    shared.g_nCaptureSlot = 1; // frozen
    display.DisplayFrame(Frame(20));
    EXPECT_EQ(shownShade(0), 10);
    EXPECT_EQ(published[0], 1);
}

TEST_P(LiveDisplayTest, TwoCaptureUsesTheCentreStrip)
{
    shared.g_nDisplayMode = 1;
    display.DisplayFrame(Frame(30));
    // For a 1280 x 720 frame the strip starts at a quarter, 1280 / 4 = 320, and is one pixel less
    // than half the width, 639, and one row less than the height, 719.
    EXPECT_EQ(display.g_nHalfX, 320);
    EXPECT_EQ(display.g_nHalfWidth, 639);
    EXPECT_EQ(shared.g_HalfMat[0].cols, 639);
    EXPECT_EQ(shared.g_HalfMat[0].rows, 719);
    EXPECT_EQ(shownShade(0), 30);
    EXPECT_EQ(published[1], 0);

    shared.g_nCaptureSlot = 1;
    display.DisplayFrame(Frame(40));
    EXPECT_EQ(shownShade(0), 30) << "slot 0 keeps the frozen strip";
    EXPECT_EQ(shownShade(1), 40);

    shared.g_nCaptureSlot = 2; // both frozen
    display.DisplayFrame(Frame(50));
    EXPECT_EQ(shownShade(1), 40);
}

TEST_P(LiveDisplayTest, FourCaptureShowsFrozenSlotsBeforeTheLiveOne)
{
    shared.g_nDisplayMode = 2;
    // Slot k is live while the capture slot equals k and frozen once it moves on, so the four
    // surfaces end with shades 60 to 63.
    for (int k = 0; k < 4; ++k) {
        shared.g_nCaptureSlot = k;
        display.DisplayFrame(Frame(uchar(60 + k)));
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(shownShade(k), 60 + k) << k;
    // Slot 4 lies past the last surface: all four are frozen, and frame 99 must not appear on any
    // of them.
    shared.g_nCaptureSlot = 4;
    display.DisplayFrame(Frame(99));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(shownShade(k), 60 + k) << k;
}

TEST_P(LiveDisplayTest, OptionModeAndFrameDragDrawNothing)
{
    shared.g_nDisplayMode = 3;
    display.DisplayFrame(Frame(70));
    EXPECT_EQ(published[0], 0);
    shared.g_nDisplayMode = 0;
    // While the flag is set, the frame is stored but not drawn. The later redraw therefore shows
    // 80 without another frame arriving.
    sizing = 1;
    display.DisplayFrame(Frame(80));
    EXPECT_EQ(published[0], 0);
    sizing = 0;
    display.RedrawStoredImages();
    EXPECT_EQ(shownShade(0), 80) << "the stored slot is drawn after the drag";
}

// Pictures that are not camera frames still show (grey, with alpha) or are
// left out (other depths), never throw on the capture thread.
TEST_P(LiveDisplayTest, OtherPictureTypesShowOrAreLeftOut)
{
    display.ShowImage(cv::Mat(100, 100, CV_8UC1, cv::Scalar(90)), kMainSlot);
    EXPECT_EQ(shownShade(0), 90);
    display.ShowImage(cv::Mat(100, 100, CV_8UC4, cv::Scalar(91, 91, 91, 0)), kMainSlot);
    EXPECT_EQ(shownShade(0), 91);
    EXPECT_NO_THROW(display.ShowImage(cv::Mat(100, 100, CV_16UC3, cv::Scalar::all(1000)), kMainSlot));
    // The grey and the four-channel picture were published, the 16-bit one was not. Alpha 0 did
    // not hide the second.
    EXPECT_EQ(published[0], 2);
}

INSTANTIATE_TEST_SUITE_P(FramePaths, LiveDisplayTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Plain" : "Fast"; });

// The one-pass scaling into the surface picks the pixels cv::resize picks,
// enlarging and reducing, from whole frames and from regions of them, alone
// and with the helper sharing the rows.
TEST(NearestScaleTest, EqualsOpenCvResizeAndConversion)
{
    // The fixed seed gives the same noise on every run. Noise makes a wrongly chosen source pixel
    // visible, which an even picture would hide.
    cv::RNG rng(21);
    cv::Mat frame(1080, 1920, CV_8UC3);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    HelperThread helper;
    const cv::Size targets[] = {{1178, 663}, {589, 331}, {1366, 768}, {1920, 1080}, {2000, 1200}, {1, 1}, {7, 1000}};
    // The regions share the memory of the full frame: a row of the second has 959 * 3 = 2877 bytes
    // of pixels, but the next row starts 5760 bytes on. Scaling must go by the row step and not by
    // the width.
    const cv::Mat sources[] = {frame, frame(cv::Rect(480, 0, 959, 1079)), frame(cv::Rect(0, 0, 3, 2))};
    for (const cv::Mat &source : sources) {
        for (const cv::Size &size : targets) {
            cv::Mat scaled;
            cv::Mat expected;
            cv::resize(source, scaled, size, 0, 0, cv::INTER_NEAREST);
            cv::cvtColor(scaled, expected, cv::COLOR_BGR2BGRA);
            for (HelperThread *sharing : {static_cast<HelperThread *>(nullptr), &helper}) {
                // Starts from 7 in all bytes so that a skipped pixel shows up. The fourth byte is
                // compared too and must become 255, as the OpenCV conversion sets it.
                cv::Mat ours(size, CV_8UC4, cv::Scalar::all(7));
                ScaleNearestToRgb32(source, ours, sharing);
                EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0)
                    << source.cols << "x" << source.rows << " to " << size.width << "x" << size.height;
            }
        }
    }
}

} // namespace
} // namespace divari
