/*
 * Builds repeatable camera input for benchmarks in two stages: CameraLikeFrames makes noisy BGR
 * pictures from fixed seeds, and CameraMjpeg compresses such pictures one by one, keeping their
 * order.
 */
#include "bench/support/CameraFrames.h"

#include "platform/sim/CameraJpeg.h"
#include "platform/sim/TissuePicture.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace divari::bench {

std::vector<cv::Mat> CameraLikeFrames(cv::Size size, int count)
{
    const std::shared_ptr<const TissueLoop> loop = MakeTissueLoop(size, 7, count);
    cv::RNG rng(11);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < loop->frameCount(); ++i) {
        // The loop is shared and const, so the grain goes onto a deep copy.
        cv::Mat picture = loop->frame(i).clone();
        // Signed 16-bit grain keeps its negative half; the sum is then saturated to 8 bits, so 254
        // + 5 gives 255.
        cv::Mat grain(picture.size(), CV_16SC3);
        rng.fill(grain, cv::RNG::NORMAL, 0, 3);
        cv::add(picture, grain, picture, cv::noArray(), CV_8UC3);
        frames.push_back(picture);
    }
    return frames;
}

std::vector<std::vector<uint8_t>> CameraMjpeg(const std::vector<cv::Mat> &frames, bool restartMarkers, int quality)
{
    std::vector<std::vector<uint8_t>> jpegs;
    for (const cv::Mat &frame : frames) {
        CameraJpegFormat format;
        format.quality = quality;
        format.lumaAcross = 2;
        format.lumaDown = 1;
        format.restartMcus = restartMarkers ? format.mcusPerRow(frame.cols) : 0;
        jpegs.push_back(EncodeCameraJpeg(frame, format));
        if (jpegs.back().empty()) {
            std::fprintf(stderr, "JPEG encoding failed\n");
            std::exit(1);
        }
    }
    return jpegs;
}

} // namespace divari::bench
