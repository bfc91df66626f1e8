#pragma once

// The lab camera's picture: eight colour bars in YUYV, with the frame number
// stamped across the top as 16 blocks of 16 x 16 pixels (white = 1, black =
// 0, most significant bit first), large enough to survive JPEG compression.
// The consumer reads the number back to see that frames arrive and advance.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace divari::lab {

constexpr int kStampBits = 16;
constexpr int kStampBlock = 16;

// Luma samples of a picture: YUYV (step 2) or an 8-bit grey image (step 1).
struct LumaView {
    const uint8_t *data;
    int width;
    int height;
    int stride;
    int step;

    uint8_t At(int x, int y) const { return data[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * step]; }
};

struct YuvColour {
    uint8_t y;
    uint8_t u;
    uint8_t v;
};

// Bar of column x (75 % bars: white, yellow, cyan, green, magenta, red, blue, black).
YuvColour BarColour(int x, int width);

// A full YUYV frame with the bars and the stamp of `number`.
std::vector<uint8_t> MakeYuyvFrame(int width, int height, uint32_t number);
// Re-stamps an existing frame (cheaper than building it again).
void StampFrameNumber(uint8_t *yuyv, int width, uint32_t number);

// The stamped number; nothing when a block is neither clearly white nor black.
std::optional<uint32_t> ReadFrameNumber(const LumaView &luma);

// The picture as a JPEG camera encodes it: BT.601 limited-range YUYV to
// full-range RGB (3 bytes a pixel).
std::vector<uint8_t> YuyvToRgb(const uint8_t *yuyv, int width, int height);
// Full-range luma of an RGB picture: what a JPEG decoder gives for grey.
std::vector<uint8_t> RgbToLuma(const std::vector<uint8_t> &rgb);

// Compare the bars below the stamp at sample points in each bar: luma with
// a reference picture of the same size, within `tolerance` (0 for raw
// frames; a decoded JPEG went through colour conversions), or YUYV chroma
// exactly with the bar colours. On a mismatch `why` says where.
bool LumaMatches(const LumaView &luma, const LumaView &reference, int tolerance, std::string *why);
bool YuyvChromaMatch(const uint8_t *yuyv, int width, int height, std::string *why);

} // namespace divari::lab
