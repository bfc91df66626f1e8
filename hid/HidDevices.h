#pragma once

#include "hid/HidChannel.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <span>

namespace divari {

class DeviceChangeListeners;
class SimulatedHidKernel;

// Which control devices a connection opened.
struct ControlDevices {
    bool internalButtons = false; // the camera head's button and control interface
    bool footSwitch = false;
};

// The HID side the window drives: the control devices of a connection, the
// strobe light and the closing of the channels. Each device has a channel of
// its own (handle, buffers, reader and writer), so the camera head's
// interface and a foot switch attached together both work.
class HidDevices {
public:
    virtual ~HidDevices() = default;

    // Opens the control devices of a connection: the camera head's interface
    // only for the two generic capture boxes (`cameraInterface`), the foot
    // switch for every camera.
    virtual ControlDevices OpenControlDevices(bool cameraInterface) = 0;

    // The HID camera control flag: the camera head's control interface is open.
    virtual bool HidCameraControl() const = 0;

    // Probes and (re)opens the strobe light; true when it is present. When
    // it is not, its channel is closed.
    virtual bool ConnectStrobe() = 0;

    // Closes the camera head's interface and the foot switch.
    virtual void CloseControlChannel() = 0;

    // Closes every channel with its reader and writer threads.
    virtual void CloseHidChannels() = 0;

    virtual HidChannel &CameraKeyChannel() = 0;
    virtual HidChannel &FootSwitchChannel() = 0;
    virtual HidChannel &StrobeChannel() = 0;

    // The kernel behind simulated devices; null for the system's.
    virtual SimulatedHidKernel *simulatedKernel() { return nullptr; }

    // A camera property command to the connected camera's control interface
    // (never to a foot switch), zero-padded to its output report length;
    // a report still waiting for the writer is replaced. False when no
    // camera control interface is open. Any thread.
    virtual bool WriteCameraControlReport(std::span<const uint8_t> report)
    {
        (void)report;
        return false;
    }
    // Device changes and reconnections: opens again those control devices
    // of a connection whose channel is not open or whose device went away
    // (a foot switch plugged in again), leaving those still there open; the
    // camera head's interface is closed when the connection has none. What
    // is open afterwards. A kind of devices that cannot tell which are open
    // opens them all again.
    virtual ControlDevices OpenMissingControlDevices(bool cameraInterface)
    {
        return OpenControlDevices(cameraInterface);
    }
    // Raised when a simulated device is plugged or unplugged; null for the
    // system's devices, whose changes the system's monitor tells of.
    virtual DeviceChangeListeners *deviceChanges() { return nullptr; }

    // Told once per device node, on the thread that opens it, when the system
    // refused it (no permission): one line for the user. Null: the system's
    // devices say it on their log alone.
    using RefusedListener = std::function<void(const QString &text)>;
    virtual void setRefusedListener(RefusedListener listener) { (void)listener; }

    // 01 00 code value, through the report form above.
    bool WriteCameraControlReport(uint8_t code, uint8_t value);
};

// No HID device: no control device, no strobe light; every channel closed.
class NoHidDevices final : public HidDevices {
public:
    ControlDevices OpenControlDevices(bool) override { return {}; }
    bool HidCameraControl() const override { return false; }
    bool ConnectStrobe() override { return false; }
    void CloseControlChannel() override {}
    void CloseHidChannels() override {}
    HidChannel &CameraKeyChannel() override { return closed_; }
    HidChannel &FootSwitchChannel() override { return closed_; }
    HidChannel &StrobeChannel() override { return closed_; }
    bool WriteCameraControlReport(std::span<const uint8_t>) override { return false; }
    using HidDevices::WriteCameraControlReport;

private:
    HidChannel closed_;
};

} // namespace divari
