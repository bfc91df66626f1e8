#include "capture/HeldFrame.h"

#include "capture/SharedState.h"

#include <mutex>

namespace divari {

std::optional<FrameConsumer::CopyTarget> HeldFrame::copyTarget(cv::Size /*frameSize*/)
{
    if (shared_.g_bJpgHold.load() != 0)
        return std::nullopt;
    return CopyTarget{&shared_.g_JpgMutex, &shared_.g_JpgMat};
}

cv::Mat HeldFrame::copy()
{
    {
        // A frame that began before the hold was set may still be copied in:
        // the still is that newer one. Later frames leave the copy alone.
        std::lock_guard settle(shared_.g_FrameMutex);
    }
    std::lock_guard lock(shared_.g_JpgMutex);
    return shared_.g_JpgMat.clone();
}

void HeldFrame::release()
{
    std::lock_guard lock(shared_.g_JpgMutex);
    shared_.g_JpgMat.release();
}

} // namespace divari
