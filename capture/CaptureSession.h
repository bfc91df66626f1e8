#pragma once

#include "capture/FrameGrabber.h"
#include "capture/HeldFrame.h"
#include "capture/MarkerSample.h"
#include "platform/CaptureBackend.h"

#include <functional>
#include <memory>
#include <mutex>

namespace divari {

struct SharedState;

// What a graph build gives the window.
struct GraphBuildResult {
    bool running = false;      // frames flow
    int captureWidth = 0;      // the model entry's size once the device opened, also when
                               // it did not start; 0 x 0 when it did not open
    int captureHeight = 0;
    bool exactFormat = false;  // the device offered the model's size
    int error = 0;             // when not running: the errno of the failed open or
                               // start, 0 when the backend did not say
};

// The capture graph of one connection: the open device, its format, the
// two grabbers on its outputs and the copies of the frame that the capture
// grabber keeps for the still saver and the frame-marker watcher.
class CaptureSession {
public:
    // `path` is the capture output's (the still output does no frame work).
    // The capture grabber's first consumers are the held frame and the
    // marker sample; the window adds the recorder and the display after them.
    CaptureSession(CaptureBackend &backend, SharedState &shared, FramePath path = {});
    ~CaptureSession();

    CSampleGrabberViewCB &captureGrabber() { return g_CaptureGrabberCB; }
    CSampleGrabberViewCB &stillGrabber() { return g_StillGrabberCB; }
    HeldFrame &heldFrame() { return heldFrame_; }

    // Applies the model's stored camera configuration to the open device
    // before the size is chosen; may change the resolution index.
    void setCameraConfigurator(std::function<void(CaptureDevice &device, int modelIndex)> apply)
    {
        applyModelCameraConfig_ = std::move(apply);
    }

    // Opens exactly `device`, chooses the format of the model's current
    // resolution entry and starts streaming into the grabbers. A device that
    // opened but did not start is released again, so that the next build
    // opens it afresh.
    GraphBuildResult BuildGraph(const CaptureDeviceInfo &device, int modelIndex);

    // Stops streaming and releases the device; no frame arrives afterwards.
    void Teardown();

    // The open device, for looking at it; null when not connected. Property
    // calls go through withDevice, which keeps a teardown from freeing the
    // device mid-call.
    CaptureDevice *device();

    // Runs `call` on the open device while holding it; false, and nothing
    // run, when not connected. `call` must not build or tear down the graph.
    bool withDevice(const std::function<void(CaptureDevice &device)> &call);
    bool unplugged();

private:
    CaptureBackend &backend_;
    SharedState &shared_;
    CSampleGrabberViewCB g_CaptureGrabberCB;
    CSampleGrabberViewCB g_StillGrabberCB;
    HeldFrame heldFrame_;
    MarkerSample markerSample_;
    std::function<void(CaptureDevice &, int)> applyModelCameraConfig_;
    std::mutex mutex_; // guards device_ between the stream thread and the GUI thread
    std::unique_ptr<CaptureDevice> device_;
};

} // namespace divari
