#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

// The frames the frame-path benchmarks feed: the simulated camera's tissue
// picture with a little sensor grain (the drawn picture alone is smoother
// than a camera's and compresses too well).
namespace divari::bench {

// `count` frames of `size`, 8-bit BGR.
std::vector<cv::Mat> CameraLikeFrames(cv::Size size, int count);

// The frames as an MJPEG camera sends them: 4:2:2 at `quality`, with a
// restart marker after every MCU row (as many UVC cameras send) or none.
// Exits the benchmark when encoding fails.
std::vector<std::vector<uint8_t>> CameraMjpeg(const std::vector<cv::Mat> &frames, bool restartMarkers,
                                              int quality = 90);

} // namespace divari::bench
