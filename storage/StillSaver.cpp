#include "storage/StillSaver.h"

#include <chrono>
#include <utility>

namespace divari {

namespace {

// A pause after a hold found no frame, and the cool-down after a still.
constexpr std::chrono::milliseconds kEmptyHoldPause{100};
constexpr std::chrono::milliseconds kStillCoolDown{1000};

} // namespace

StillSaver::StillSaver(std::atomic<int32_t> &jpgHold, StillSaverHooks hooks)
    : jpgHold_(jpgHold), hooks_(std::move(hooks))
{
}

JpgWriterContext StillSaver::loopContext(std::atomic<int32_t> &run, std::atomic<int32_t> &captureSlot)
{
    return {run, request_, jpgHold_, captureSlot, this, sleeper_};
}

void StillSaver::SaveHeldFrame()
{
    // A copy of its own: a Freeze or a mode change may release the hold while
    // the still is being encoded, and the grabber refills the held frame.
    const cv::Mat held = hooks_.copyHeldFrame();
    if (held.empty()) {
        jpgHold_ = 0;
        request_ = 0;
        sleeper_.sleepFor(kEmptyHoldPause);
        return;
    }
    hooks_.enableStillCommands(false);
    hooks_.storeStill(held);
    request_ = 0;
    hooks_.stillStored();
    hooks_.releaseHeldFrame();
    jpgHold_ = 0;
    sleeper_.sleepFor(kStillCoolDown);
    hooks_.enableStillCommands(true);
}

} // namespace divari
