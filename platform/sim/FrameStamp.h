#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>

namespace divari {

// The simulated camera's frame number, carried in its pixels as the device
// lab's picture carries it: 16 blocks of 16 x 16 pixels across the top left,
// white = 1, black = 0, most significant bit first. Blocks this large keep
// their middle through JPEG and H.264, so a stored still or a recording says
// which frame it holds.
constexpr int kFrameStampBits = 16;
constexpr int kFrameStampBlock = 16;

// Writes the low 16 bits of `number` into a BGR picture; one narrower than
// 256 or lower than 16 pixels is left as it is.
void WriteFrameStamp(cv::Mat &bgr, uint32_t number);

// The number stamped into a BGR or grey picture, read at the blocks' centres.
// `scale` is the picture's size over the camera frame's (0.5: half size).
// Nothing when the picture is too small or a block is neither clearly white
// nor clearly black.
std::optional<uint32_t> ReadFrameStamp(const cv::Mat &picture, double scale = 1.0);

} // namespace divari
