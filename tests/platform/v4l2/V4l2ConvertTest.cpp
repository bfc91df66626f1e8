// Frame conversion to BGR and the exposure unit at the V4L2 boundary.

#include "platform/v4l2/V4l2FrameConverter.h"
#include "platform/v4l2/V4l2Properties.h"

#include <linux/videodev2.h>

#include "JpegFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdlib>
#include <vector>

using namespace divari;

namespace {

using Bgr = std::array<int, 3>;

::testing::AssertionResult PixelNear(const FrameBuffer &frame, int x, int y, Bgr expected, int tolerance = 3)
{
    const uint8_t *p = frame.data + frame.stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 3;
    for (int c = 0; c < 3; ++c) {
        if (std::abs(p[c] - expected[static_cast<std::size_t>(c)]) > tolerance)
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "/" << int(p[1]) << "/" << int(p[2])
                   << ", expected " << expected[0] << "/" << expected[1] << "/" << expected[2];
    }
    return ::testing::AssertionSuccess();
}

// Two rows of two YUYV pairs (BT.601, limited range): white|black, red|red;
// blue|blue, green|green. Rows of 12 bytes: 4 bytes of padding that must not
// show.
std::vector<uint8_t> YuyvPattern()
{
    return {
        235, 128, 16, 128, 81, 90, 81, 240, 0x55, 0x55, 0x55, 0x55,
        41, 240, 41, 110, 145, 54, 145, 34, 0x55, 0x55, 0x55, 0x55,
    };
}

TEST(V4l2FrameConverter, YuyvPairsShareTheirChromaAndRowsKeepTheirOrder)
{
    V4l2FrameConverter converter;
    ASSERT_TRUE(converter.configure({V4L2_PIX_FMT_YUYV, 4, 2, 12}));
    const std::vector<uint8_t> yuyv = YuyvPattern();
    ASSERT_TRUE(converter.convert(yuyv.data(), yuyv.size()));
    const FrameBuffer &frame = converter.frame();
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.stride, 12u);
    EXPECT_EQ(frame.bytes, 24u);
    EXPECT_TRUE(PixelNear(frame, 0, 0, {255, 255, 255}));
    EXPECT_TRUE(PixelNear(frame, 1, 0, {0, 0, 0}));
    EXPECT_TRUE(PixelNear(frame, 2, 0, {0, 0, 255}));
    EXPECT_TRUE(PixelNear(frame, 3, 0, {0, 0, 255}));
    EXPECT_TRUE(PixelNear(frame, 0, 1, {255, 0, 0}));
    EXPECT_TRUE(PixelNear(frame, 1, 1, {255, 0, 0}));
    EXPECT_TRUE(PixelNear(frame, 2, 1, {0, 255, 0}));
    EXPECT_TRUE(PixelNear(frame, 3, 1, {0, 255, 0}));
}

TEST(V4l2FrameConverter, ConvertsIntoOneBufferForEveryFrame)
{
    V4l2FrameConverter converter;
    ASSERT_TRUE(converter.configure({V4L2_PIX_FMT_YUYV, 4, 2, 12}));
    const std::vector<uint8_t> yuyv = YuyvPattern();
    ASSERT_TRUE(converter.convert(yuyv.data(), yuyv.size()));
    uint8_t *first = converter.frame().data;
    // The callback may change the picture and its fields: the next frame is whole again.
    converter.frame().data[0] = 7;
    converter.frame().width = 1;
    ASSERT_TRUE(converter.convert(yuyv.data(), yuyv.size()));
    EXPECT_EQ(converter.frame().data, first);
    EXPECT_EQ(converter.frame().width, 4);
    EXPECT_TRUE(PixelNear(converter.frame(), 0, 0, {255, 255, 255}));
}

TEST(V4l2FrameConverter, ShortRawFramesAreDropped)
{
    V4l2FrameConverter converter;
    ASSERT_TRUE(converter.configure({V4L2_PIX_FMT_YUYV, 4, 2, 12}));
    // The last row needs no padding; one byte less is too short.
    EXPECT_EQ(converter.minimumFrameBytes(), 20u);
    const std::vector<uint8_t> yuyv = YuyvPattern();
    EXPECT_TRUE(converter.convert(yuyv.data(), 20));
    EXPECT_FALSE(converter.convert(yuyv.data(), 19));
    EXPECT_FALSE(converter.convert(yuyv.data(), 0));
}

TEST(V4l2FrameConverter, RgbAndBgrRowsComeOutAsBgr)
{
    const std::vector<uint8_t> red = {255, 0, 0, 0, 255, 0, 0xAA}; // two pixels and a padding byte
    for (const uint32_t fourcc : {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24}) {
        V4l2FrameConverter converter;
        ASSERT_TRUE(converter.configure({fourcc, 2, 1, 7}));
        ASSERT_TRUE(converter.convert(red.data(), red.size()));
        const bool rgb = fourcc == V4L2_PIX_FMT_RGB24;
        EXPECT_TRUE(PixelNear(converter.frame(), 0, 0, rgb ? Bgr{0, 0, 255} : Bgr{255, 0, 0}, 0));
        EXPECT_TRUE(PixelNear(converter.frame(), 1, 0, {0, 255, 0}, 0));
    }
}

TEST(V4l2FrameConverter, RefusesFormatsItCannotConvert)
{
    V4l2FrameConverter converter;
    EXPECT_FALSE(converter.configure({V4L2_PIX_FMT_NV12, 4, 2, 4}));
    EXPECT_FALSE(converter.configure({V4L2_PIX_FMT_YUYV, 3, 2, 6})); // pairs need an even width
    EXPECT_FALSE(converter.configure({V4L2_PIX_FMT_YUYV, 4, 2, 6}));  // rows shorter than the pixels
    EXPECT_FALSE(converter.configure({V4L2_PIX_FMT_YUYV, 0, 2, 0}));
}

TEST(V4l2FrameConverter, DecodesWholeMjpegFramesAndDropsDamagedOnes)
{
    V4l2FrameConverter converter;
    ASSERT_TRUE(converter.configure({V4L2_PIX_FMT_MJPEG, 32, 16, 0}));
    std::vector<uint8_t> jpeg = fake::SolidJpeg(32, 16, 40, 90, 200);
    ASSERT_TRUE(converter.convert(jpeg.data(), jpeg.size()));
    EXPECT_TRUE(PixelNear(converter.frame(), 5, 5, {40, 90, 200}, 4));
    EXPECT_EQ(converter.frame().stride, 96u);

    // Filler after the end marker, as some cameras send.
    std::vector<uint8_t> padded = jpeg;
    padded.resize(jpeg.size() + 300, 0);
    EXPECT_TRUE(converter.convert(padded.data(), padded.size()));

    // Cut off: no end marker.
    EXPECT_FALSE(converter.convert(jpeg.data(), jpeg.size() / 2));
    // Not a JPEG at all.
    std::vector<uint8_t> noise(jpeg.size(), 0x3C);
    EXPECT_FALSE(converter.convert(noise.data(), noise.size()));
    // Another size than the format's.
    std::vector<uint8_t> other = fake::SolidJpeg(16, 16, 40, 90, 200);
    EXPECT_FALSE(converter.convert(other.data(), other.size()));
    // Damaged picture data between intact markers, which libjpeg only warns
    // about. (Bytes skipped before a marker lose nothing: in the headers,
    // the previous frame's tables serve.)
    std::vector<uint8_t> broken = jpeg;
    const uint8_t scan[] = {0xFF, 0xDA};
    const auto sos = std::search(broken.begin(), broken.end(), std::begin(scan), std::end(scan));
    ASSERT_NE(sos, broken.end());
    std::fill(sos + 2 + (sos[2] << 8 | sos[3]), broken.end() - 2, 0xFF);
    EXPECT_FALSE(converter.convert(broken.data(), broken.size()));
    EXPECT_EQ(converter.refusal().rfind("Corrupt JPEG data", 0), 0u) << converter.refusal();
}

TEST(JpegExtent, FindsTheEndMarkerBeforeFillerElseTakesAll)
{
    const std::vector<uint8_t> whole = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    EXPECT_EQ(JpegExtent(whole.data(), whole.size()), 7u);
    std::vector<uint8_t> padded = whole;
    padded.insert(padded.end(), 50, 0x00);
    EXPECT_EQ(JpegExtent(padded.data(), padded.size()), 7u);
    // Cut off: all of it, for the decoder to tell whether rows are missing.
    EXPECT_EQ(JpegExtent(whole.data(), 6), 6u);
    std::vector<uint8_t> longTail = whole;
    longTail.insert(longTail.end(), 2000, 0x5A);
    EXPECT_EQ(JpegExtent(longTail.data(), longTail.size()), longTail.size());
    const std::vector<uint8_t> noStart = {0x00, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    EXPECT_EQ(JpegExtent(noStart.data(), noStart.size()), 0u);
}

TEST(V4l2Exposure, LogSecondsAndHundredMicrosecondUnits)
{
    struct Case {
        int32_t log2Seconds;
        int32_t units;
    };
    // 2^v s in 100 µs units, rounded.
    for (const Case c : {Case{0, 10000}, Case{-1, 5000}, Case{-3, 1250}, Case{-5, 313}, Case{-6, 156},
                         Case{-7, 78}, Case{-10, 10}, Case{-13, 1}, Case{2, 40000}}) {
        EXPECT_EQ(ExposureToV4l2Units(c.log2Seconds), c.units) << c.log2Seconds;
        EXPECT_EQ(ExposureFromV4l2Units(c.units), c.log2Seconds) << c.units;
    }
    // Below one unit the camera's shortest time; nothing negative comes back.
    EXPECT_EQ(ExposureToV4l2Units(-20), 1);
    EXPECT_EQ(ExposureFromV4l2Units(0), -13);
    EXPECT_EQ(ExposureToV4l2Units(40), INT32_MAX);
    // Values between powers of two go to the nearest.
    EXPECT_EQ(ExposureFromV4l2Units(333), -5);
    EXPECT_EQ(ExposureFromV4l2Units(200), -6);
}

TEST(V4l2PropertyTable, EveryPropertyButRollHasAControl)
{
    for (int p = static_cast<int>(CameraProperty::Brightness); p <= static_cast<int>(CameraProperty::Focus); ++p) {
        const auto property = static_cast<CameraProperty>(p);
        EXPECT_EQ(V4l2ControlFor(property).has_value(), property != CameraProperty::Roll) << p;
    }
    EXPECT_EQ(V4l2ControlFor(CameraProperty::Exposure)->valueControl,
              static_cast<uint32_t>(V4L2_CID_EXPOSURE_ABSOLUTE));
    EXPECT_EQ(V4l2ControlFor(CameraProperty::Exposure)->modeControl, static_cast<uint32_t>(V4L2_CID_EXPOSURE_AUTO));
    EXPECT_EQ(V4l2ControlFor(CameraProperty::WhiteBalance)->modeControl,
              static_cast<uint32_t>(V4L2_CID_AUTO_WHITE_BALANCE));
    EXPECT_EQ(V4l2ControlFor(CameraProperty::BacklightCompensation)->valueControl,
              static_cast<uint32_t>(V4L2_CID_BACKLIGHT_COMPENSATION));
}

} // namespace
