/*
 * Takes one camera from opening to streaming and back. BuildGraph opens and configures the device,
 * gives both grabbers their geometry and starts the stream; only a device that started is stored
 * in device_. Until then the local pointer owns it, so an early return frees it. Teardown, also
 * run by the destructor, takes the device out again, and the accessors see it under mutex_.
 */
#include "capture/CaptureSession.h"

#include "capture/SharedState.h"
#include "models/CameraModels.h"

namespace divari {

CaptureSession::CaptureSession(CaptureBackend &backend, SharedState &shared, FramePath path)
    : backend_(backend), shared_(shared), g_CaptureGrabberCB(shared, path), g_StillGrabberCB(shared),
      heldFrame_(shared), markerSample_(shared)
{
    g_CaptureGrabberCB.addConsumer(heldFrame_);
    g_CaptureGrabberCB.addConsumer(markerSample_);
}

CaptureSession::~CaptureSession()
{
    // The stream callbacks capture this, so streaming must end before the grabbers and consumers
    // are destroyed.
    Teardown();
}

GraphBuildResult CaptureSession::BuildGraph(const CaptureDeviceInfo &info, int modelIndex)
{
    GraphBuildResult result;
    CaptureBackend::OpenResult opened = backend_.openWithReason(info);
    std::unique_ptr<CaptureDevice> device = std::move(opened.device);
    if (!device) {
        result.error = opened.error;
        return result;
    }

    if (applyModelCameraConfig_)
        applyModelCameraConfig_(*device, modelIndex);

    // Read after the configurator, which may have changed the index.
    const ResolutionEntry entry =
        CurrentResolution(g_CameraModels[modelIndex], shared_.g_nResolutionIndex.load());
    result.captureWidth = entry.nWidth;
    result.captureHeight = entry.nHeight;

    // A format of the model's exact size that streams at the model's rate;
    // otherwise the device keeps its own format and frames of another size
    // are dropped by the grabber.
    result.exactFormat = SetCaptureFormat(*device, entry.nWidth, entry.nHeight, entry.dFps).has_value();

    // The frame geometry is always the model entry's.
    g_CaptureGrabberCB.nWidth = entry.nWidth;
    g_CaptureGrabberCB.nHeight = entry.nHeight;
    g_CaptureGrabberCB.nMode = 0;
    g_StillGrabberCB.nWidth = entry.nWidth;
    g_StillGrabberCB.nHeight = entry.nHeight;
    g_StillGrabberCB.nMode = 1;

    // Frames may arrive before device_ is set below, so device() can still be null then. The still
    // callback may pass null because mode 1 returns before looking at the frame.
    result.running = device->start(
        [this](FrameBuffer &frame) { g_CaptureGrabberCB.BufferCB(0.0, &frame); },
        [this] { g_StillGrabberCB.BufferCB(0.0, nullptr); });
    if (!result.running) {
        result.error = device->startError();
        return result;
    }

    std::lock_guard lock(mutex_);
    device_ = std::move(device);
    return result;
}

void CaptureSession::Teardown()
{
    std::unique_ptr<CaptureDevice> device;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but stopped outside it, so stop() never runs with mutex_ held.
        device = std::move(device_);
    }
    if (device)
        device->stop();
}

CaptureDevice *CaptureSession::device()
{
    std::lock_guard lock(mutex_);
    return device_.get();
}

bool CaptureSession::withDevice(const std::function<void(CaptureDevice &device)> &call)
{
    std::lock_guard lock(mutex_);
    if (!device_)
        return false;
    // mutex_ is not recursive: calling device() or unplugged() from inside the call would lock it
    // twice.
    call(*device_);
    return true;
}

bool CaptureSession::unplugged()
{
    std::lock_guard lock(mutex_);
    return device_ && device_->unplugged();
}

} // namespace divari
