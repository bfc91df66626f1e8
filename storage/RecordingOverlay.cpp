/*
 * Formats the two figures into a fixed buffer and draws them straight into the caller's image.
 */
#include "storage/RecordingOverlay.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace divari {

void DrawRecordingOverlay(cv::Mat &shown, bool recording, uint32_t usedPercent, int32_t recordMB)
{
    if (!recording || shown.empty())
        return;
    char text[96];
    std::snprintf(text, sizeof text, "Recording HDD %d%% Size %dMByte",
                  static_cast<int>(usedPercent), static_cast<int>(recordMB));
    // OpenCV orders colours blue, green, red, so the third value gives the red.
    cv::putText(shown, text, cv::Point(5, 15), cv::FONT_HERSHEY_DUPLEX, 0.5,
                cv::Scalar(0, 0, 255, 255), 1, cv::LINE_8);
}

} // namespace divari
