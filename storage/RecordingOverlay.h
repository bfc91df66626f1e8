#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

namespace divari {

// The notice over the live picture while recording: the drive's fill level and
// the recording's size, "Recording HDD %d%% Size %dMByte", in red at (5, 15)
// of the image as shown, so it keeps its size whatever the camera's resolution.
// Draws nothing when not recording.
// The rows of the shown picture, from its top, that the notice takes.
inline constexpr int kRecordingOverlayRows = 20;

void DrawRecordingOverlay(cv::Mat &shown, bool recording, uint32_t usedPercent, int32_t recordMB);

} // namespace divari
