#pragma once

#include "platform/CaptureBackend.h"
#include "platform/DeviceChangeListeners.h"
#include "platform/SimulatedCameraControls.h"
#include "platform/sim/SimulatedClock.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace divari {

class SimulatedCamera;

// Cameras that exist only in the program: one per name given, listed under
// that name with the id "sim:<number>" (their position in the list). A name
// may be any text; one that is no known model is listed all the same (the
// device list's own filter drops it) and streams 640 x 480 at 30 fps.
//
// The controls below stand in for a user at the camera; they are safe to
// call from any thread and take the camera's position in the list. They
// return false for a position that names no camera.
class SimulatedCaptureBackend final : public CaptureBackend, public SimulatedCameraControls {
public:
    // `mjpeg`: the cameras offer MJPEG first, so that streams go through the
    // JPEG decoder like those of a real MJPEG camera.
    explicit SimulatedCaptureBackend(const std::vector<std::string> &cameraNames, bool mjpeg = false);
    ~SimulatedCaptureBackend() override;

    std::vector<CaptureDeviceInfo> listDevices() override;
    std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &device) override;
    // An unplugged camera does not open (ENODEV).
    OpenResult openWithReason(const CaptureDeviceInfo &device) override;
    bool isSimulated() const override { return true; }
    SimulatedCameraControls *simulatedCameras() override { return this; }
    // Raised by unplug() and replug() when the camera's presence changed.
    DeviceChangeListeners *deviceChanges() override { return &deviceChanges_; }

    // Applies to devices opened afterwards.
    void setMjpeg(bool mjpeg) { mjpeg_ = mjpeg; }
    bool mjpeg() const { return mjpeg_; }
    // Applies to devices opened afterwards: their streaming thread asks for
    // real-time priority, as a V4L2 camera's does on the fast frame path, so
    // that frames come on time while other programs take the cores. Off
    // (the default) in tests, where a thread slowed by a sanitizer would
    // hold a core from the test itself.
    void setRaisesPriority(bool raises) { raisesPriority_ = raises; }
    // The clock that devices opened afterwards keep their frame deadlines
    // by; null (the default): the steady clock.
    void setClock(std::shared_ptr<SimulatedClock> clock) { clock_ = std::move(clock); }

    int cameraCount() const override { return static_cast<int>(cameras_.size()); }
    std::string cameraName(int index) const override;

    bool plugged(int index) const override;
    // The camera goes away: its stream ends, its open devices report
    // unplugged() and it is no longer listed. Its property values are lost.
    bool unplug(int index) override;
    // The camera comes back as a fresh device: listed, not stalled, and
    // open() works again. Devices opened before the unplug stay dead.
    bool replug(int index) override;
    bool stalled(int index) const override;
    // A stalled camera delivers no frames (and a stream started while it is
    // stalled none either) until the stall ends; stopping still works.
    bool stall(int index, bool stalled) override;
    // Another program streams the camera: it opens, but its stream does not
    // start (EBUSY) until that program lets go.
    bool setBusy(int index, bool busy);
    // Presses the camera's still button: its stream's onStill runs on the
    // streaming thread. False when no stream is running to take it.
    bool pressStill(int index) override;
    // Head buttons and the frame marker; both go with an unplug.
    bool holdHeadButton(int index, int button) override;
    bool showMarker(int index, bool shown) override;
    // The property values set on the camera since it was plugged, and how
    // often its white balance was pushed; nothing for no camera.
    std::optional<std::map<CameraProperty, int32_t>> properties(int index) const;
    int whiteBalancePushes(int index) const;

private:
    SimulatedCamera *camera(int index) const;

    std::vector<std::shared_ptr<SimulatedCamera>> cameras_;
    std::atomic<bool> mjpeg_;
    std::atomic<bool> raisesPriority_{false};
    std::shared_ptr<SimulatedClock> clock_;
    DeviceChangeListeners deviceChanges_;
};

} // namespace divari
