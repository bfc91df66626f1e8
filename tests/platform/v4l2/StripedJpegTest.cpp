#include "platform/v4l2/StripedJpegDecoder.h"

#include "JpegFixture.h"

#include "platform/HelperThread.h"
#include "platform/sim/CameraJpeg.h"
#include "platform/v4l2/JpegRestarts.h"
#include "platform/v4l2/V4l2FrameConverter.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace divari {
namespace {

// A picture with detail everywhere (gradients and noise), so that every
// block of every stripe carries its own data.
std::vector<uint8_t> TexturedPicture(int width, int height)
{
    std::mt19937 random(static_cast<unsigned>(width * 31 + height));
    std::vector<uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bgr[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = uint8_t(x * 255 / width + random() % 24);
            p[1] = uint8_t(y * 255 / height + random() % 24);
            p[2] = uint8_t((x ^ y) + random() % 8);
        }
    return bgr;
}

std::vector<uint8_t> TexturedJpeg(int width, int height, int subsampling, int quality = 90)
{
    const std::vector<uint8_t> bgr = TexturedPicture(width, height);
    tjhandle encoder = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (tjCompress2(encoder, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size, subsampling, quality, 0)
        == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

// The same picture as a camera with restart markers sends it: luma sampled
// `h` x `v` times the chroma, a marker every `restartMcus` MCUs.
std::vector<uint8_t> RestartJpeg(int width, int height, int h, int v, int restartMcus)
{
    std::vector<uint8_t> bgr = TexturedPicture(width, height);
    CameraJpegFormat format;
    format.quality = 90;
    format.lumaAcross = h;
    format.lumaDown = v;
    format.restartMcus = restartMcus;
    return EncodeCameraJpeg(cv::Mat(height, width, CV_8UC3, bgr.data()), format);
}

// The whole-picture decode the stripes must equal: TurboJPEG's defaults.
std::vector<uint8_t> WholeDecode(const std::vector<uint8_t> &jpeg, int width, int height)
{
    std::vector<uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    tjhandle decoder = tjInitDecompress();
    const int result = tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), bgr.data(), width,
                                     width * 3, height, TJPF_BGR, 0);
    tjDestroy(decoder);
    EXPECT_EQ(result, 0);
    return bgr;
}

struct SizeCase {
    int width;
    int height;
    int subsampling;
};

// Decodes `jpeg` frame after frame with the helper, so that the split moves
// (or the helper takes no part) while the bytes must stay the same.
void ExpectFramesEqualWholeDecode(StripedJpegDecoder &decoder, const std::vector<uint8_t> &jpeg, int width, int height,
                                  const char *what)
{
    ASSERT_FALSE(jpeg.empty()) << what;
    const std::vector<uint8_t> expected = WholeDecode(jpeg, width, height);
    for (int frame = 0; frame < 6; ++frame) {
        std::vector<uint8_t> out(expected.size(), 0xAB);
        ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), out.data(), std::size_t(width) * 3, width, height))
            << what;
        EXPECT_TRUE(out == expected) << width << " x " << height << " " << what << ", split at row "
                                     << decoder.lastSplitRow();
        const int split = decoder.lastSplitRow();
        EXPECT_GE(split, 0);
        EXPECT_LT(split, height);
        EXPECT_EQ(split % StripedJpegDecoder::kBand, 0);
    }
}

// Camera sizes and awkward ones, with every chroma sampling, with and
// without restart markers.
TEST(StripedJpegDecoder, EqualsWholePictureDecodeByteForByte)
{
    const SizeCase cases[] = {
        {1280, 720, TJSAMP_422}, {1920, 1080, TJSAMP_422}, {1920, 1080, TJSAMP_420}, {640, 480, TJSAMP_444},
        {333, 250, TJSAMP_420},  {333, 250, TJSAMP_422},   {200, 97, TJSAMP_GRAY},  {100, 63, TJSAMP_420},
        {64, 64, TJSAMP_411},
    };
    HelperThread helper;
    StripedJpegDecoder decoder(&helper);
    for (const SizeCase &c : cases)
        ExpectFramesEqualWholeDecode(decoder, TexturedJpeg(c.width, c.height, c.subsampling), c.width, c.height,
                                     ("sampling " + std::to_string(c.subsampling)).c_str());
    ExpectFramesEqualWholeDecode(decoder, RestartJpeg(1920, 1080, 2, 2, 120), 1920, 1080, "4:2:0, a marker a row");
    ExpectFramesEqualWholeDecode(decoder, RestartJpeg(1280, 720, 2, 1, 80), 1280, 720, "4:2:2, a marker a row");
    ExpectFramesEqualWholeDecode(decoder, RestartJpeg(333, 250, 2, 2, 5), 333, 250, "4:2:0, a marker every 5 MCUs");
    // Too few markers for any split: the helper skips instead.
    ExpectFramesEqualWholeDecode(decoder, RestartJpeg(352, 288, 2, 2, 22 * 15), 352, 288, "a marker every 15 rows");
}

// Wherever the split falls, the caller's rows above it and the helper's
// rows from it make the whole picture; the bottom side alone sees the end.
TEST(StripedJpegDecoder, EverySplitComposesTheWholePicture)
{
    for (const int sampling : {TJSAMP_420, TJSAMP_422, TJSAMP_444}) {
        const int width = 352, height = 288;
        const std::vector<uint8_t> jpeg = TexturedJpeg(width, height, sampling);
        const std::vector<uint8_t> expected = WholeDecode(jpeg, width, height);
        StripedJpegDecoder decoder(nullptr);
        const std::size_t stride = std::size_t(width) * 3;
        for (int split = 0; split <= height; split += StripedJpegDecoder::kBand) {
            std::vector<uint8_t> out(expected.size(), 0xAB);
            ASSERT_TRUE(decoder.DecodeRows(jpeg.data(), jpeg.size(), out.data(), stride, width, height, 0, split));
            ASSERT_TRUE(decoder.DecodeRows(jpeg.data(), jpeg.size(), out.data(), stride, width, height, split, height));
            EXPECT_TRUE(out == expected) << "sampling " << sampling << ", split at row " << split;
        }
    }
}

// The same with restart markers: where an interval starts on the split's
// MCU row above, the bottom side enters the data there; elsewhere it skips.
TEST(StripedJpegDecoder, EverySplitComposesTheWholePictureWithRestartMarkers)
{
    struct RestartCase {
        int h, v, restartMcus;
    };
    const int width = 352, height = 288; // 22 MCUs a row at 4:2:x, 44 at 4:4:4
    for (const RestartCase c : {RestartCase{2, 2, 22}, RestartCase{2, 1, 22}, RestartCase{1, 1, 44},
                                RestartCase{2, 2, 44}, RestartCase{2, 2, 5}, RestartCase{2, 2, 1}}) {
        const std::vector<uint8_t> jpeg = RestartJpeg(width, height, c.h, c.v, c.restartMcus);
        const std::vector<uint8_t> expected = WholeDecode(jpeg, width, height);
        StripedJpegDecoder decoder(nullptr);
        const std::size_t stride = std::size_t(width) * 3;
        for (int split = 0; split <= height; split += 8) {
            std::vector<uint8_t> out(expected.size(), 0xAB);
            ASSERT_TRUE(decoder.DecodeRows(jpeg.data(), jpeg.size(), out.data(), stride, width, height, 0, split));
            ASSERT_TRUE(decoder.DecodeRows(jpeg.data(), jpeg.size(), out.data(), stride, width, height, split, height));
            EXPECT_TRUE(out == expected) << c.h << "x" << c.v << ", a marker every " << c.restartMcus
                                         << " MCUs, split at row " << split;
        }
    }
}

// Entered at a restart marker, the rows below are decoded without reading
// the data above: here those intervals are empty (a reader from the top
// refuses the frame), and the rows below still come out whole.
TEST(StripedJpegDecoder, RestartEntryDoesNotReadTheDataAbove)
{
    const int width = 640, height = 480, split = 320; // 4:2:0: MCU rows of 16, 40 MCUs each
    const std::vector<uint8_t> jpeg = RestartJpeg(width, height, 2, 2, 40);
    const std::vector<uint8_t> expected = WholeDecode(jpeg, width, height);
    const std::optional<JpegRestarts> restarts = JpegRestarts::Read(jpeg.data(), jpeg.size());
    ASSERT_TRUE(restarts);
    const int entry = split / 16 - 1;
    const std::optional<std::size_t> at = restarts->find(jpeg.data(), jpeg.size(), entry);
    ASSERT_TRUE(at);
    std::vector<uint8_t> hollow(jpeg.begin(), jpeg.begin() + static_cast<long>(restarts->scanAt));
    for (int marker = 0; marker < entry; ++marker)
        hollow.insert(hollow.end(), {0xFF, static_cast<uint8_t>(0xD0 + marker % 8)});
    hollow.insert(hollow.end(), jpeg.begin() + static_cast<long>(*at), jpeg.end());

    const std::size_t stride = std::size_t(width) * 3;
    std::vector<uint8_t> out(expected.size(), 0xAB);
    StripedJpegDecoder decoder(nullptr);
    EXPECT_FALSE(decoder.DecodeRows(hollow.data(), hollow.size(), out.data(), stride, width, height, 0, height));
    std::fill(out.begin(), out.end(), 0xAB);
    ASSERT_TRUE(decoder.DecodeRows(hollow.data(), hollow.size(), out.data(), stride, width, height, split, height));
    EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(stride * split), out.end(),
                           expected.begin() + static_cast<long>(stride * split)));
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<long>(stride * split),
                            [](uint8_t b) { return b == 0xAB; }))
        << "rows above the split written";
}

// Rows longer than the pixels (a padded buffer): the padding is not written.
TEST(StripedJpegDecoder, WritesIntoPaddedRows)
{
    const int width = 320, height = 240;
    const std::vector<uint8_t> jpeg = TexturedJpeg(width, height, TJSAMP_422);
    const std::vector<uint8_t> expected = WholeDecode(jpeg, width, height);
    const std::size_t stride = width * 3 + 40;
    std::vector<uint8_t> out(stride * height, 0x5A);
    HelperThread helper;
    StripedJpegDecoder decoder(&helper);
    ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), out.data(), stride, width, height));
    for (int y = 0; y < height; ++y) {
        ASSERT_EQ(std::memcmp(&out[stride * y], &expected[std::size_t(width) * 3 * y], width * 3), 0) << "row " << y;
        for (std::size_t x = width * 3; x < stride; ++x)
            ASSERT_EQ(out[stride * y + x], 0x5A);
    }
}

// Damage in either stripe, restart markers out of order, a cut-off frame,
// another size: refused, and the next good frame decodes again.
TEST(StripedJpegDecoder, RefusesDamagedCutAndWrongSizedFrames)
{
    const int width = 640, height = 480;
    HelperThread helper;
    StripedJpegDecoder decoder(&helper);
    std::vector<uint8_t> out(std::size_t(width) * height * 3);
    for (const bool markers : {false, true}) {
        const std::vector<uint8_t> jpeg =
            markers ? RestartJpeg(width, height, 2, 1, 40) : TexturedJpeg(width, height, TJSAMP_422);
        const std::vector<uint8_t> expected = WholeDecode(jpeg, width, height);
        auto decode = [&](const std::vector<uint8_t> &data, int w, int h) {
            return decoder.Decode(data.data(), data.size(), out.data(), std::size_t(width) * 3, w, h);
        };
        // Entropy data start after the headers; damage a tenth and nine tenths in.
        for (const double at : {0.1, 0.9}) {
            std::vector<uint8_t> broken = jpeg;
            const std::size_t from = static_cast<std::size_t>(at * double(broken.size()));
            for (std::size_t i = from; i < from + 64; ++i)
                broken[i] = 0xFF;
            EXPECT_FALSE(decode(broken, width, height)) << "damage at " << at << (markers ? ", markers" : "");
        }
        if (markers) {
            // Two markers in the bottom half swapped.
            std::vector<uint8_t> swapped = jpeg;
            const std::optional<JpegRestarts> restarts = JpegRestarts::Read(jpeg.data(), jpeg.size());
            ASSERT_TRUE(restarts);
            const std::optional<std::size_t> first = restarts->find(jpeg.data(), jpeg.size(), 45);
            const std::optional<std::size_t> second = restarts->find(jpeg.data(), jpeg.size(), 46);
            ASSERT_TRUE(first && second);
            std::swap(swapped[*first - 1], swapped[*second - 1]);
            for (int frame = 0; frame < 3; ++frame)
                EXPECT_FALSE(decode(swapped, width, height)) << "markers out of order";
        }
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
        EXPECT_FALSE(decode(cut, width, height));
        EXPECT_FALSE(decode(jpeg, width, height - 16));
        EXPECT_FALSE(decode(std::vector<uint8_t>(100, 0x3C), width, height));
        EXPECT_FALSE(decoder.Decode(nullptr, 0, out.data(), std::size_t(width) * 3, width, height));

        ASSERT_TRUE(decode(jpeg, width, height));
        EXPECT_TRUE(out == expected);
    }
}

// What the layout reader makes of camera frames and of others.
TEST(JpegRestarts, ReadsWhereAFrameMayBeEntered)
{
    struct LayoutCase {
        std::vector<uint8_t> jpeg;
        int mcuRowHeight, mcusPerRow, interval; // 0: no layout
    };
    std::vector<uint8_t> progressive;
    {
        const std::vector<uint8_t> bgr = TexturedPicture(64, 64);
        tjhandle encoder = tjInitCompress();
        unsigned char *data = nullptr;
        unsigned long size = 0;
        if (tjCompress2(encoder, bgr.data(), 64, 64 * 3, 64, TJPF_BGR, &data, &size, TJSAMP_420, 90,
                        TJFLAG_PROGRESSIVE)
            == 0)
            progressive.assign(data, data + size);
        tjFree(data);
        tjDestroy(encoder);
    }
    const std::vector<uint8_t> perRow = RestartJpeg(1920, 1080, 2, 2, 120);
    const LayoutCase cases[] = {
        {perRow, 16, 120, 120},
        {RestartJpeg(1280, 720, 2, 1, 80), 8, 80, 80},
        {RestartJpeg(333, 250, 1, 1, 5), 8, 42, 5},
        {TexturedJpeg(640, 480, TJSAMP_422), 0, 0, 0},     // no markers
        {progressive, 0, 0, 0},
        {std::vector<uint8_t>(perRow.begin(), perRow.begin() + 200), 0, 0, 0}, // cut in the headers
        {std::vector<uint8_t>(300, 0x3C), 0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const LayoutCase &c = cases[i];
        const std::optional<JpegRestarts> layout = JpegRestarts::Read(c.jpeg.data(), c.jpeg.size());
        ASSERT_EQ(layout.has_value(), c.interval > 0) << "case " << i;
        if (!layout)
            continue;
        EXPECT_EQ(layout->mcuRowHeight, c.mcuRowHeight) << "case " << i;
        EXPECT_EQ(layout->mcusPerRow, c.mcusPerRow) << "case " << i;
        EXPECT_EQ(layout->interval, c.interval) << "case " << i;
    }

    // Every MCU row starts an interval at one marker a row; the byte found
    // follows the marker that ends the row above, numbered modulo 8.
    const std::optional<JpegRestarts> layout = JpegRestarts::Read(perRow.data(), perRow.size());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->find(perRow.data(), perRow.size(), 0), layout->scanAt);
    for (const int row : {1, 8, 9, 67}) {
        const std::optional<std::size_t> at = layout->find(perRow.data(), perRow.size(), row);
        ASSERT_TRUE(at) << "row " << row;
        EXPECT_EQ(perRow[*at - 2], 0xFF);
        EXPECT_EQ(perRow[*at - 1], 0xD0 + (row - 1) % 8) << "row " << row;
    }
    EXPECT_FALSE(layout->find(perRow.data(), perRow.size(), 68)); // below the picture
    EXPECT_FALSE(layout->find(perRow.data(), perRow.size() / 2, 67)); // cut off above it
    // At 42 MCUs a row and a marker every 5, rows 0, 5, 10 ... start intervals.
    const std::vector<uint8_t> odd = RestartJpeg(333, 250, 1, 1, 5);
    const std::optional<JpegRestarts> oddLayout = JpegRestarts::Read(odd.data(), odd.size());
    ASSERT_TRUE(oddLayout);
    EXPECT_FALSE(oddLayout->startsInterval(1));
    EXPECT_TRUE(oddLayout->startsInterval(5));
    EXPECT_FALSE(oddLayout->find(odd.data(), odd.size(), 4));
    EXPECT_TRUE(oddLayout->find(odd.data(), odd.size(), 10));
}

// The converter on either frame path: the striped decode with the frame
// helper and the plain path's one whole-picture decode give the same bytes for
// the frames a camera sends, frame after frame, and drop the same damaged,
// cut and disordered ones.
TEST(V4l2FrameConverterPaths, PlainAndStripedDecodeGiveTheSamePictureAndDropTheSameFrames)
{
    struct Case {
        int width;
        int height;
        std::vector<uint8_t> jpeg;
        const char *what;
    };
    const Case cases[] = {
        {1920, 1080, RestartJpeg(1920, 1080, 2, 1, 120), "4:2:2, a marker a row"},
        {1280, 720, TexturedJpeg(1280, 720, TJSAMP_420), "4:2:0, no markers"},
    };
    HelperThread helper;
    for (const Case &c : cases) {
        ASSERT_FALSE(c.jpeg.empty()) << c.what;
        V4l2FrameConverter striped(FramePath{false, &helper});
        V4l2FrameConverter plain(FramePath{true, &helper});
        ASSERT_TRUE(striped.configure({V4L2_PIX_FMT_MJPEG, c.width, c.height, 0}));
        ASSERT_TRUE(plain.configure({V4L2_PIX_FMT_MJPEG, c.width, c.height, 0}));
        auto picture = [](V4l2FrameConverter &converter) {
            const FrameBuffer &frame = converter.frame();
            return std::vector<uint8_t>(frame.data, frame.data + frame.bytes);
        };
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(striped.convert(c.jpeg.data(), c.jpeg.size())) << c.what;
            ASSERT_TRUE(plain.convert(c.jpeg.data(), c.jpeg.size())) << c.what;
            EXPECT_TRUE(picture(striped) == picture(plain)) << c.what << ", frame " << frame;
        }

        std::vector<std::vector<uint8_t>> refused;
        for (const double at : {0.1, 0.9}) {
            std::vector<uint8_t> broken = c.jpeg;
            const std::size_t from = static_cast<std::size_t>(at * double(broken.size()));
            std::fill(broken.begin() + long(from), broken.begin() + long(from + 64), 0xFF);
            refused.push_back(std::move(broken));
        }
        refused.emplace_back(c.jpeg.begin(), c.jpeg.begin() + long(c.jpeg.size() / 2));
        if (const std::optional<JpegRestarts> restarts = JpegRestarts::Read(c.jpeg.data(), c.jpeg.size())) {
            const int row = c.height / restarts->mcuRowHeight * 3 / 4;
            const std::optional<std::size_t> first = restarts->find(c.jpeg.data(), c.jpeg.size(), row);
            const std::optional<std::size_t> second = restarts->find(c.jpeg.data(), c.jpeg.size(), row + 1);
            ASSERT_TRUE(first && second);
            std::vector<uint8_t> swapped = c.jpeg;
            std::swap(swapped[*first - 1], swapped[*second - 1]);
            refused.push_back(std::move(swapped));
        }
        for (std::size_t i = 0; i < refused.size(); ++i) {
            EXPECT_FALSE(striped.convert(refused[i].data(), refused[i].size())) << c.what << ", damage " << i;
            EXPECT_FALSE(plain.convert(refused[i].data(), refused[i].size())) << c.what << ", damage " << i;
        }
    }
}

// Offset of the first entropy-coded byte: after the start-of-scan header.
std::size_t ScanStart(const std::vector<uint8_t> &jpeg)
{
    for (std::size_t at = 2; at + 3 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)
            return at + 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    return 0;
}

// What cameras send around the picture, and damage: frames whose only
// warnings leave every row intact are kept, with the picture of the intact
// frame; frames that lost picture data are refused with libjpeg's reason.
// On both frame paths, and on a stripe that decodes the bottom rows alone.
TEST(JpegWarnings, HarmlessOnesKeepTheFrameDamageRefusesIt)
{
    const int width = 640, height = 480;
    HelperThread helper;
    struct Case {
        std::string what;
        std::vector<uint8_t> data;
        std::vector<uint8_t> intact; // the frame it was made from
        bool kept;
    };
    std::vector<Case> cases;
    for (const bool markers : {false, true}) {
        const std::vector<uint8_t> jpeg =
            markers ? RestartJpeg(width, height, 2, 1, 40) : TexturedJpeg(width, height, TJSAMP_422);
        ASSERT_GT(jpeg.size(), 1000u);
        ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        const std::string kind = markers ? ", restart markers" : "";
        cases.push_back({"intact" + kind, jpeg, jpeg, true});
        std::vector<uint8_t> before = jpeg;
        before.insert(before.end() - 2, 37, 0x5A);
        cases.push_back({"bytes before the end marker" + kind, before, jpeg, true});
        std::vector<uint8_t> after = jpeg;
        after.insert(after.end(), 4096, 0x5A);
        cases.push_back({"4 KiB after the end marker" + kind, after, jpeg, true});
        cases.push_back(
            {"no end marker after the last row" + kind, {jpeg.begin(), jpeg.end() - 2}, jpeg, true});
        cases.push_back({"cut off in the middle" + kind,
                         {jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)},
                         jpeg,
                         false});
        cases.push_back({"cut off in the last rows" + kind, {jpeg.begin(), jpeg.end() - 40}, jpeg, false});
        std::vector<uint8_t> marker = jpeg;
        std::fill(marker.begin() + long(jpeg.size() / 2), marker.begin() + long(jpeg.size() / 2 + 64), 0xFF);
        cases.push_back({"corrupt data in the middle" + kind, marker, jpeg, false});
    }
    // All-ones is no Huffman code: a run of stuffed 0xFF bytes in the rows
    // above the last. (libjpeg-turbo reports a bad code where it decodes
    // bit by bit: in a picture of little data, and in the last rows.)
    const std::vector<uint8_t> flat = fake::SolidJpeg(width, height, 40, 90, 200);
    const std::size_t scan = ScanStart(flat);
    ASSERT_GT(scan, 0u);
    std::vector<uint8_t> ones = flat;
    for (std::size_t i = (scan + flat.size()) / 2; i < (scan + flat.size()) / 2 + 8; i += 2) {
        ones[i] = 0xFF;
        ones[i + 1] = 0x00;
    }
    cases.push_back({"bad Huffman code in the middle", ones, flat, false});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> expected = WholeDecode(c.intact, width, height);
        V4l2FrameConverter striped(FramePath{false, &helper});
        V4l2FrameConverter plain(FramePath{true, &helper});
        ASSERT_TRUE(striped.configure({V4L2_PIX_FMT_MJPEG, width, height, 0}));
        ASSERT_TRUE(plain.configure({V4L2_PIX_FMT_MJPEG, width, height, 0}));
        // The bottom rows alone, as the helper decodes them.
        StripedJpegDecoder bottom(nullptr);
        std::vector<uint8_t> rows(expected.size());
        const bool bottomKept = bottom.DecodeRows(c.data.data(), c.data.size(), rows.data(),
                                                  std::size_t(width) * 3, width, height, height / 2, height);
        EXPECT_EQ(bottomKept, c.kept) << bottom.failure();
        for (int frame = 0; frame < 3; ++frame) {
            for (V4l2FrameConverter *converter : {&striped, &plain}) {
                const char *path = converter == &plain ? "plain" : "striped";
                const bool kept = converter->convert(c.data.data(), c.data.size());
                EXPECT_EQ(kept, c.kept) << path << ": " << converter->refusal();
                if (kept && c.kept) {
                    const FrameBuffer &f = converter->frame();
                    EXPECT_TRUE(std::vector<uint8_t>(f.data, f.data + f.bytes) == expected) << path;
                }
                if (!kept && !c.kept) {
                    EXPECT_EQ(converter->refusal().rfind("Corrupt JPEG data", 0), 0u)
                        << path << ": " << converter->refusal();
                }
            }
        }
    }
}

} // namespace
} // namespace divari
