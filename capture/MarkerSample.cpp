/*
 * Offers g_SampleMat as a copy target only while g_bSampling is nonzero.
 */
#include "capture/MarkerSample.h"

#include "capture/SharedState.h"

namespace divari {

std::optional<FrameConsumer::CopyTarget> MarkerSample::copyTarget(cv::Size /*frameSize*/)
{
    if (shared_.g_bSampling.load() == 0)
        return std::nullopt;
    return CopyTarget{&shared_.g_SampleMutex, &shared_.g_SampleMat};
}

void MarkerSample::TakeFrame(const cv::Mat & /*frame*/, bool copied)
{
    // Posted after the copy is complete, so a woken waiter finds the picture.
    if (copied)
        shared_.sampleFrames.post();
}

} // namespace divari
