#pragma once

#include "platform/CaptureBackend.h"
#include "platform/DeviceChangeListeners.h"
#include "platform/sim/SimulatedClock.h"

#include <atomic>
#include <memory>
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
class SimulatedCaptureBackend final : public CaptureBackend {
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
    // Raised by unplug() and replug() when the camera's presence changed.
    DeviceChangeListeners *deviceChanges() override { return &deviceChanges_; }

    // Applies to devices opened afterwards.
    void setMjpeg(bool mjpeg) { mjpeg_ = mjpeg; }
    bool mjpeg() const { return mjpeg_; }
    // The clock that devices opened afterwards keep their frame deadlines
    // by; null (the default): the steady clock.
    void setClock(std::shared_ptr<SimulatedClock> clock) { clock_ = std::move(clock); }

    int cameraCount() const { return static_cast<int>(cameras_.size()); }

    // The camera goes away: its stream ends, its open devices report
    // unplugged() and it is no longer listed. Its property values are lost.
    bool unplug(int index);
    // The camera comes back as a fresh device: listed, not stalled, and
    // open() works again. Devices opened before the unplug stay dead.
    bool replug(int index);
    // A stalled camera delivers no frames (and a stream started while it is
    // stalled none either) until the stall ends; stopping still works.
    bool stall(int index, bool stalled);
    // Another program streams the camera: it opens, but its stream does not
    // start (EBUSY) until that program lets go.
    bool setBusy(int index, bool busy);
    // Presses the camera's still button: its stream's onStill runs on the
    // streaming thread. False when no stream is running to take it.
    bool pressStill(int index);

private:
    SimulatedCamera *camera(int index) const;

    std::vector<std::shared_ptr<SimulatedCamera>> cameras_;
    std::atomic<bool> mjpeg_;
    std::shared_ptr<SimulatedClock> clock_;
    DeviceChangeListeners deviceChanges_;
};

} // namespace divari
