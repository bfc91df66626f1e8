#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace divari {

// How an MJPEG camera encodes its frames.
struct CameraJpegFormat {
    int quality = 85;
    // Luma samples per chroma sample, across and down: 2 x 2 is 4:2:0,
    // 2 x 1 is 4:2:2, 1 x 1 is 4:4:4.
    int lumaAcross = 2;
    int lumaDown = 2;
    // MCUs between restart markers; 0: none. Many UVC cameras put one after
    // every MCU row (`mcusPerRow`).
    int restartMcus = 0;

    // The restart interval of one marker per MCU row at `width`.
    int mcusPerRow(int width) const;
};

// Encodes a BGR picture (8 bits, 3 channels) as that camera would. Empty on
// failure.
std::vector<uint8_t> EncodeCameraJpeg(const cv::Mat &bgr, const CameraJpegFormat &format);

} // namespace divari
