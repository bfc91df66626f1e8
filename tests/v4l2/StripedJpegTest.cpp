#include "platform/v4l2/StripedJpegDecoder.h"

#include "platform/HelperThread.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstring>
#include <random>
#include <vector>

namespace divari {
namespace {

// A picture with detail everywhere (gradients and noise), so that every
// block of every stripe carries its own data.
std::vector<uint8_t> TexturedJpeg(int width, int height, int subsampling, int quality = 90)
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

// Camera sizes and awkward ones, with every chroma sampling; several frames
// each, so that the split moves (or the helper takes no part) while the
// bytes stay the same.
TEST(StripedJpegDecoder, EqualsWholePictureDecodeByteForByte)
{
    const SizeCase cases[] = {
        {1280, 720, TJSAMP_422}, {1920, 1080, TJSAMP_422}, {1920, 1080, TJSAMP_420}, {640, 480, TJSAMP_444},
        {333, 250, TJSAMP_420},  {333, 250, TJSAMP_422},   {200, 97, TJSAMP_GRAY},  {100, 63, TJSAMP_420},
        {64, 64, TJSAMP_411},
    };
    HelperThread helper;
    StripedJpegDecoder decoder(&helper);
    for (const SizeCase &c : cases) {
        const std::vector<uint8_t> jpeg = TexturedJpeg(c.width, c.height, c.subsampling);
        ASSERT_FALSE(jpeg.empty());
        const std::vector<uint8_t> expected = WholeDecode(jpeg, c.width, c.height);
        std::vector<int> splits;
        for (int frame = 0; frame < 6; ++frame) {
            std::vector<uint8_t> out(expected.size(), 0xAB);
            ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), out.data(), std::size_t(c.width) * 3, c.width,
                                       c.height));
            EXPECT_TRUE(out == expected) << c.width << " x " << c.height << " sampling " << c.subsampling
                                         << " split at row " << decoder.lastSplitRow();
            splits.push_back(decoder.lastSplitRow());
        }
        for (const int split : splits) {
            EXPECT_GE(split, 0);
            EXPECT_LT(split, c.height);
            EXPECT_EQ(split % StripedJpegDecoder::kBand, 0);
        }
    }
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

// Damage in either stripe, a cut-off frame, another size: refused, and the
// next good frame decodes again.
TEST(StripedJpegDecoder, RefusesDamagedCutAndWrongSizedFrames)
{
    const int width = 640, height = 480;
    const std::vector<uint8_t> jpeg = TexturedJpeg(width, height, TJSAMP_422);
    const std::vector<uint8_t> expected = WholeDecode(jpeg, width, height);
    std::vector<uint8_t> out(expected.size());
    HelperThread helper;
    StripedJpegDecoder decoder(&helper);
    auto decode = [&](const std::vector<uint8_t> &data, int w, int h) {
        return decoder.Decode(data.data(), data.size(), out.data(), std::size_t(width) * 3, w, h);
    };
    // Entropy data start after the headers; damage a tenth and nine tenths in.
    for (const double at : {0.1, 0.9}) {
        std::vector<uint8_t> broken = jpeg;
        const std::size_t from = static_cast<std::size_t>(at * double(broken.size()));
        for (std::size_t i = from; i < from + 64; ++i)
            broken[i] = 0xFF;
        EXPECT_FALSE(decode(broken, width, height)) << "damage at " << at;
    }
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    EXPECT_FALSE(decode(cut, width, height));
    EXPECT_FALSE(decode(jpeg, width, height - 16));
    EXPECT_FALSE(decode(std::vector<uint8_t>(100, 0x3C), width, height));
    EXPECT_FALSE(decoder.Decode(nullptr, 0, out.data(), std::size_t(width) * 3, width, height));

    ASSERT_TRUE(decode(jpeg, width, height));
    EXPECT_TRUE(out == expected);
}

} // namespace
} // namespace divari
