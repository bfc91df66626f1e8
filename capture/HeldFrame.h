#pragma once

#include "capture/FrameConsumer.h"

#include <opencv2/core/mat.hpp>

namespace divari {

struct SharedState;

// The still saver's frame (g_JpgMat): a copy of the newest processed frame,
// no longer refreshed once a still is held (g_bJpgHold), so that the still
// is the camera's picture of the moment of Capture.
class HeldFrame final : public FrameConsumer {
public:
    explicit HeldFrame(SharedState &shared) : shared_(shared) {}

    std::optional<CopyTarget> copyTarget(cv::Size frameSize) override;

    // A copy of the held frame once the frame being processed, if any, is
    // done; empty when none is held. Any thread but the streaming one.
    cv::Mat copy();
    // Lets the held frame go; the grabber holds the next one once the hold ends.
    void release();

private:
    SharedState &shared_;
};

} // namespace divari
