#pragma once

#include "capture/display/CvvImage.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <atomic>
#include <functional>

namespace divari {

struct SharedState;
class PictureSurface;

// The per-frame display: puts the frame into the picture slots of the
// current display mode and draws them, scaled to their controls. Runs on the
// capture thread with g_FrameMutex held; the redraw runs on the GUI thread
// under the same lock. Nothing here touches a widget.
class LiveDisplay {
public:
    // Surfaces of the controls 1003, 1008, 1009, 1010.
    LiveDisplay(SharedState &shared, std::array<PictureSurface *, 4> surfaces,
                std::atomic<uint8_t> &sizing);

    // Scales `image` (nearest neighbour) to the control's size, draws the
    // recording notice and draws it into the control's surface.
    void ShowImage(cv::Mat image, int controlId);

    // Per-frame display routine.
    void DisplayFrame(const cv::Mat &frame);

    // Draws the stored slot images of the current mode again.
    void RedrawStoredImages();

    // The recording notice, drawn onto every scaled picture.
    void setRecordingOverlay(std::function<void(cv::Mat &)> overlay) { overlay_ = std::move(overlay); }

    int g_nHalfX = 0;
    int g_nHalfWidth = 0;

private:
    PictureSurface *surfaceOf(int controlId) const;

    SharedState &shared_;
    std::array<PictureSurface *, 4> surfaces_;
    std::atomic<uint8_t> &sizing_;
    std::function<void(cv::Mat &)> overlay_;
    CvvImage g_DisplayImage;
    cv::Mat scaled_;
};

} // namespace divari
