/*
 * Draws a number into a picture's top left corner as a row of white and black blocks, and reads it
 * back from a copy that may be scaled or compressed. The highest bit is leftmost. Reading gives
 * nullopt rather than a guess when a block is neither clearly white nor clearly black.
 */
#include "platform/sim/FrameStamp.h"

#include <algorithm>
#include <cmath>

namespace divari {

namespace {

constexpr int kStampWidth = kFrameStampBits * kFrameStampBlock;

} // namespace

// A picture too small or of another type is left unchanged, with no sign to the caller.
void WriteFrameStamp(cv::Mat &bgr, uint32_t number)
{
    if (bgr.type() != CV_8UC3 || bgr.cols < kStampWidth || bgr.rows < kFrameStampBlock)
        return;
    for (int bit = 0; bit < kFrameStampBits; ++bit) {
        const bool one = (number >> (kFrameStampBits - 1 - bit)) & 1u;
        bgr(cv::Rect(bit * kFrameStampBlock, 0, kFrameStampBlock, kFrameStampBlock))
            .setTo(one ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0));
    }
}

// `scale` is picture pixels per camera pixel, so a half-size copy needs 0.5.
std::optional<uint32_t> ReadFrameStamp(const cv::Mat &picture, double scale)
{
    if ((picture.type() != CV_8UC3 && picture.type() != CV_8UC1) || scale <= 0.0)
        return std::nullopt;
    // A square of 4 x 4 camera pixels around each block's centre, at least
    // one picture pixel: JPEG blurs only the edges of a block.
    const int half = std::max(1, static_cast<int>(std::lround(2.0 * scale)));
    const int centreY = static_cast<int>(std::lround(kFrameStampBlock * 0.5 * scale));
    uint32_t number = 0;
    for (int bit = 0; bit < kFrameStampBits; ++bit) {
        // Computed from the bit's index each time, so rounding errors do not add up along the row.
        const int centreX = static_cast<int>(std::lround((bit + 0.5) * kFrameStampBlock * scale));
        const cv::Rect area(centreX - half, centreY - half, 2 * half, 2 * half);
        if (area.x < 0 || area.y < 0 || area.br().x > picture.cols || area.br().y > picture.rows)
            return std::nullopt;
        const cv::Scalar sums = cv::mean(picture(area));
        const double level = picture.channels() == 1 ? sums[0] : (sums[0] + sums[1] + sums[2]) / 3.0;
        // A mean of 230 is a one and 20 a zero; 120, or exactly 50 or 200, rejects the whole
        // stamp.
        if (level > 200.0)
            number = (number << 1) | 1u;
        else if (level < 50.0)
            number <<= 1;
        else
            return std::nullopt;
    }
    return number;
}

} // namespace divari
