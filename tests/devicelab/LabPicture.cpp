/*
 * Makes YUYV colour-bar frames that carry their number as a row of light and dark blocks at the
 * top left, and checks pictures against them. MakeYuyvFrame paints the bars and then has
 * StampFrameNumber write over them; ReadFrameNumber gets the number back from luma alone.
 * YuyvToRgb and RgbToLuma can turn a frame into full-range luma for LumaMatches. Both comparisons
 * share ForEachSample, whose rows are meant to lie below the stamp, so that frames with different
 * numbers still match.
 */
#include "LabPicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace divari::lab {

namespace {

constexpr std::array<YuvColour, 8> kBars = {{
    {180, 128, 128}, // white
    {162, 44, 142},  // yellow
    {131, 156, 44},  // cyan
    {112, 72, 58},   // green
    {84, 184, 198},  // magenta
    {65, 100, 212},  // red
    {35, 212, 114},  // blue
    {16, 128, 128},  // black
}};
// These lie well outside the limits of 50 and 200 in ReadFrameNumber, and YuyvToRgb stretches them
// to 255 and 0.
constexpr uint8_t kStampOne = 235;
constexpr uint8_t kStampZero = 16;

// Sample points: the middle of each bar, on a few rows below the stamp.
template <typename Check>
bool ForEachSample(int width, int height, Check check)
{
    // At width 640 a bar is 80 pixels wide and the samples fall at x = 40, 120 and so on to 600,
    // far from the blurred edges between bars.
    for (int bar = 0; bar < 8; ++bar) {
        const int x = (2 * bar + 1) * width / 16;
        for (int y : {kStampBlock + 4, height / 2, height - 2}) {
            // An even x is the first pixel of a YUYV pair, which YuyvChromaMatch needs to find U
            // and V at fixed offsets.
            if (!check(x & ~1, y, kBars[static_cast<std::size_t>(bar)]))
                return false;
        }
    }
    return true;
}

} // namespace

YuvColour BarColour(int x, int width)
{
    // x must be below width: at width 640, x = 639 gives bar 7, while 640 would index past the
    // table.
    return kBars[static_cast<std::size_t>(x * 8 / width)];
}

std::vector<uint8_t> MakeYuyvFrame(int width, int height, uint32_t number)
{
    std::vector<uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    // Two pixels share one U and V, taken here from the left one, while each keeps its own luma.
    // The width must be even, or the last pair would run past the row.
    for (int x = 0; x < width; x += 2) {
        const YuvColour c = BarColour(x, width);
        const YuvColour c2 = BarColour(x + 1, width);
        const std::size_t at = static_cast<std::size_t>(x) * 2;
        frame[at] = c.y;
        frame[at + 1] = c.u;
        frame[at + 2] = c2.y;
        frame[at + 3] = c.v;
    }
    const std::size_t row = static_cast<std::size_t>(width) * 2;
    // Every row of bars is the same, so the first is copied down before the stamp goes on.
    for (int y = 1; y < height; ++y)
        std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(row),
                  frame.begin() + static_cast<std::ptrdiff_t>(row * y));
    StampFrameNumber(frame.data(), width, number);
    return frame;
}

void StampFrameNumber(uint8_t *yuyv, int width, uint32_t number)
{
    const std::size_t row = static_cast<std::size_t>(width) * 2;
    for (int bit = 0; bit < kStampBits; ++bit) {
        // The highest bit comes first, so the reader can build the number by shifting left: 5 ends
        // in the blocks one, zero, one.
        const bool one = (number >> (kStampBits - 1 - bit)) & 1u;
        for (int y = 0; y < kStampBlock; ++y) {
            uint8_t *p = yuyv + row * y + static_cast<std::size_t>(bit * kStampBlock) * 2;
            for (int x = 0; x < kStampBlock; ++x) {
                p[2 * x] = one ? kStampOne : kStampZero;
                p[2 * x + 1] = 128;
            }
        }
    }
}

std::optional<uint32_t> ReadFrameNumber(const LumaView &luma)
{
    if (luma.width < kStampBits * kStampBlock || luma.height < kStampBlock)
        return std::nullopt;
    uint32_t number = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        // The block's centre: JPEG blurs only its edges.
        int sum = 0;
        for (int y = 6; y < 10; ++y) {
            for (int x = 6; x < 10; ++x)
                sum += luma.At(bit * kStampBlock + x, y);
        }
        // The mean of 4 x 4 samples. A value between the limits is refused rather than guessed: an
        // unstamped frame has its white bar here, with luma 180, or 191 after the trip through
        // RGB.
        const int mean = sum / 16;
        if (mean > 200)
            number = (number << 1) | 1u;
        else if (mean < 50)
            number <<= 1;
        else
            return std::nullopt;
    }
    return number;
}

std::vector<uint8_t> YuyvToRgb(const uint8_t *yuyv, int width, int height)
{
    // Without the clamp a result just outside the range would wrap in the cast, -1 becoming 255.
    const auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Byte offset of the pixel's pair: pixel 5 belongs to the pair at byte 8, with U at 9 and
        // V at 11, while its own luma is at byte 10.
        const std::size_t pair = (i & ~std::size_t{1}) * 2;
        const double y = 1.164 * (yuyv[i * 2] - 16);
        const double u = yuyv[pair + 1] - 128;
        const double v = yuyv[pair + 3] - 128;
        rgb[i * 3] = clamp(y + 1.596 * v);
        rgb[i * 3 + 1] = clamp(y - 0.813 * v - 0.391 * u);
        rgb[i * 3 + 2] = clamp(y + 2.018 * u);
    }
    return rgb;
}

std::vector<uint8_t> RgbToLuma(const std::vector<uint8_t> &rgb)
{
    std::vector<uint8_t> luma(rgb.size() / 3);
    for (std::size_t i = 0; i < luma.size(); ++i)
        luma[i] = static_cast<uint8_t>(
            std::lround(0.299 * rgb[i * 3] + 0.587 * rgb[i * 3 + 1] + 0.114 * rgb[i * 3 + 2]));
    return luma;
}

bool LumaMatches(const LumaView &luma, const LumaView &reference, int tolerance, std::string *why)
{
    // why is written only on a mismatch, but must then point to a string.
    if (luma.width != reference.width || luma.height != reference.height) {
        *why = "the picture is " + std::to_string(luma.width) + "x" + std::to_string(luma.height) + ", expected " +
               std::to_string(reference.width) + "x" + std::to_string(reference.height);
        return false;
    }
    return ForEachSample(luma.width, luma.height, [&](int x, int y, YuvColour) {
        const int got = luma.At(x, y);
        const int expected = reference.At(x, y);
        if (std::abs(got - expected) <= tolerance)
            return true;
        *why = "luma at (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(got) +
               ", expected " + std::to_string(expected);
        return false;
    });
}

bool YuyvChromaMatch(const uint8_t *yuyv, int width, int height, std::string *why)
{
    return ForEachSample(width, height, [&](int x, int y, YuvColour c) {
        const uint8_t *p = yuyv + (static_cast<std::size_t>(y) * width + x) * 2;
        // No tolerance here, so this suits frames whose YUYV bytes were passed on unchanged, not
        // ones that went through JPEG.
        if (p[1] == c.u && p[3] == c.v)
            return true;
        *why = "chroma at (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(p[1]) +
               "/" + std::to_string(p[3]) + ", expected " + std::to_string(c.u) + "/" + std::to_string(c.v);
        return false;
    });
}

} // namespace divari::lab
