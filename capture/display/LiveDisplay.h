#pragma once

#include "capture/FrameConsumer.h"
#include "platform/FramePath.h"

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
class LiveDisplay final : public FrameConsumer {
public:
    // Surfaces of the picture slots 0...3 (0: the main picture). On the
    // fast `path` a camera frame is copied and scaled into a surface in one
    // pass, its rows shared with the frame helper; on the plain path by
    // OpenCV's copy, resize and conversion.
    LiveDisplay(SharedState &shared, std::array<PictureSurface *, 4> surfaces,
                std::atomic<uint8_t> &sizing, FramePath path = {});

    // Scales `image` (nearest neighbour) straight into the surface of
    // picture slot `slot`, draws the recording notice onto it and shows it.
    void ShowImage(cv::Mat image, int slot);

    // Per-frame display routine.
    void DisplayFrame(const cv::Mat &frame);
    void TakeFrame(const cv::Mat &frame, bool /*copied*/) override { DisplayFrame(frame); }

    // Draws the stored slot images of the current mode again.
    void RedrawStoredImages();

    // The recording notice, drawn onto every scaled picture (8-bit, 4
    // channels, blue first: the surface's own pixels).
    void setRecordingOverlay(std::function<void(cv::Mat &)> overlay) { overlay_ = std::move(overlay); }

    int g_nHalfX = 0;
    int g_nHalfWidth = 0;

private:
    void CopyFrame(const cv::Mat &frame, cv::Mat &copy) const;

    SharedState &shared_;
    std::array<PictureSurface *, 4> surfaces_;
    std::atomic<uint8_t> &sizing_;
    FramePath path_;
    std::function<void(cv::Mat &)> overlay_;
};

} // namespace divari
