/*
 * Checks the simulated camera picture in three steps that build on each other: the index
 * arithmetic of the back-and-forth loop, the picture and its movement, and the JPEG copies of its
 * frames. The loop is one large canvas plus a list of offsets, and a frame is the camera-sized
 * view of the canvas at one offset.
 */
#include "platform/sim/TissuePicture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

namespace divari {
namespace {

TEST(TissuePictureTest, LoopPlaysForwardsThenBack)
{
    struct Case {
        int64_t frameNumber;
        int frameCount;
        int position;
    };
    // One full swing is 2 * 48 - 2 = 94 frames, as neither end is shown twice: 48 gives 46, 93
    // gives 94 - 93 = 1, and 1000001 leaves 29. With a single frame that swing would be 0 long, so
    // the 5 of 1 case guards the division.
    const Case cases[] = {
        {0, 48, 0}, {1, 48, 1}, {47, 48, 47}, {48, 48, 46}, {93, 48, 1}, {94, 48, 0}, {95, 48, 1},
        {1000001, 48, 1000001 % 94}, {5, 1, 0}, {5, 2, 1}, {6, 2, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TissueLoopPosition(c.frameNumber, c.frameCount), c.position)
            << c.frameNumber << " of " << c.frameCount;
}

TEST(TissuePictureTest, PinkTissueThatMovesDimsAtTheEdgesAndRepeats)
{
    const cv::Size size(320, 240);
    const std::shared_ptr<const TissueLoop> loop = MakeTissueLoop(size, 1);
    ASSERT_EQ(loop->frameCount(), kTissueLoopFrames);
    const cv::Rect canvas(cv::Point(0, 0), loop->canvas.size());
    // Intersecting with the canvas leaves a window unchanged only if it lies wholly inside, so no
    // frame can reach past the border.
    for (const cv::Point &offset : loop->offsets)
        ASSERT_EQ(cv::Rect(offset, size) & canvas, cv::Rect(offset, size));

    const cv::Mat first = loop->frame(0);
    // OpenCV orders channels blue, green, red, so index 2 is red.
    const cv::Scalar mean = cv::mean(first);
    EXPECT_GT(mean[2], mean[1] + 40) << "red over green";
    EXPECT_GT(mean[2], mean[0] + 40) << "red over blue";

    const cv::Scalar centre = cv::mean(loop->canvas(cv::Rect(loop->canvas.cols / 2 - 20, loop->canvas.rows / 2 - 20, 40, 40)));
    const cv::Scalar corner = cv::mean(loop->canvas(cv::Rect(0, 0, 40, 40)));
    EXPECT_GT(centre[2], corner[2] * 1.5) << "light falls off towards the corners";

    EXPECT_GT(cv::norm(loop->frame(0), loop->frame(kTissueLoopFrames - 1), cv::NORM_L1), 0.0) << "moves";

    // The same size and seed must give the same pixels.
    const std::shared_ptr<const TissueLoop> again = MakeTissueLoop(size, 1);
    EXPECT_EQ(cv::norm(loop->canvas, again->canvas, cv::NORM_L1), 0.0);
    const std::shared_ptr<const TissueLoop> other = MakeTissueLoop(size, 2);
    EXPECT_GT(cv::norm(loop->canvas, other->canvas, cv::NORM_L1), 0.0) << "another camera, another picture";
}

TEST(TissuePictureTest, EncodedFramesDecodeToTheFrames)
{
    const std::shared_ptr<const TissueLoop> loop = MakeTissueLoop(cv::Size(320, 240), 3, 6);
    const std::shared_ptr<const JpegLoop> jpeg = EncodeTissueLoop(*loop, SimulatedCameraJpegFormat(320));
    ASSERT_TRUE(jpeg);
    ASSERT_EQ(jpeg->frames.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const std::vector<uint8_t> &frame = jpeg->frames[static_cast<std::size_t>(i)];
        const cv::Mat decoded = cv::imdecode(frame, cv::IMREAD_COLOR);
        ASSERT_EQ(decoded.size(), cv::Size(320, 240));
        // The summed difference divided by pixels and by three channels is the mean error per
        // channel value, which leaves room for JPEG loss.
        EXPECT_LT(cv::norm(decoded, loop->frame(i), cv::NORM_L1) / decoded.total() / 3, 6.0) << "frame " << i;
        // A restart marker after every MCU row but the last (16 rows at 4:2:0).
        int markers = 0;
        for (std::size_t b = 0; b + 1 < frame.size(); ++b)
            markers += frame[b] == 0xFF && frame[b + 1] >= 0xD0 && frame[b + 1] <= 0xD7;
        EXPECT_EQ(markers, 240 / 16 - 1) << "frame " << i;
    }
}

} // namespace
} // namespace divari
