/*
 * Checks where a frame's marker pixel is read and which colours count as the marker. Both answers
 * depend on the frame height, so heights on either side of 480 are tried.
 */
#include "input/FrameMarker.h"

#include <gtest/gtest.h>

using namespace divari;

namespace {

struct Case {
    int height;
    int width;
    int blue;
    int green;
    int red;
    bool marker;
};

TEST(FrameMarker, PlaceAndColourDependOnTheFrameHeight)
{
    // Blue and green must be exactly zero and red above 50: 51 passes and 50 fails. The upper
    // limit on red applies at height 480 but no longer at 481.
    const Case cases[] = {
        {480, 640, 0, 0, 120, false}, // standard definition: red must stay below 100
        {480, 640, 0, 0, 99, true},     {480, 640, 0, 0, 51, true},     {480, 640, 0, 0, 50, false},
        {1080, 1920, 0, 0, 120, true},  {1080, 1920, 0, 0, 255, true},  {481, 720, 0, 0, 51, true},
        {1080, 1920, 1, 0, 200, false}, {1080, 1920, 0, 1, 200, false}, {576, 720, 0, 0, 50, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " bgr " << c.blue << "," << c.green << "," << c.red);
        EXPECT_EQ(IsMarkerColour(c.height, c.blue, c.green, c.red), c.marker);
    }
}

TEST(FrameMarker, PixelNearTheBottomRightCornerOrNoneInATooSmallFrame)
{
    const auto sd = MarkerPixelOf(480, 640);
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->row, 478);
    EXPECT_EQ(sd->column, 638);
    const auto hd = MarkerPixelOf(1080, 1920);
    ASSERT_TRUE(hd);
    EXPECT_EQ(hd->row, 1078);
    // The wide frame is read five columns from the right (1920 - 5), so a width of 4 has no such
    // pixel.
    EXPECT_EQ(hd->column, 1915);
    EXPECT_FALSE(MarkerPixelOf(0, 0));
    EXPECT_FALSE(MarkerPixelOf(1, 640));
    EXPECT_FALSE(MarkerPixelOf(480, 1));
    EXPECT_FALSE(MarkerPixelOf(1080, 4));
    EXPECT_TRUE(MarkerPixelOf(2, 2));
}

} // namespace
