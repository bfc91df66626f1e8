#pragma once

#include "capture/FrameConsumer.h"

namespace divari {

struct SharedState;

// The frame-marker watcher's copy of each frame (g_SampleMat) while it
// watches (g_bSampling); each copy is posted to the watcher's thread
// (sampleFrames), which then looks once.
class MarkerSample final : public FrameConsumer {
public:
    explicit MarkerSample(SharedState &shared) : shared_(shared) {}

    std::optional<CopyTarget> copyTarget(cv::Size frameSize) override;
    void TakeFrame(const cv::Mat &frame, bool copied) override;

private:
    SharedState &shared_;
};

} // namespace divari
