#pragma once

#include "hid/HidChannel.h"
#include "hid/HidRole.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <span>

namespace divari {

class DeviceChangeListeners;
class SimulatedHidKernel;

// The HID side the window drives, by role (hid/HidRole.h): the control
// devices of a connection, the strobe light and the closing of the
// channels. Each role has a channel of its own (handle, buffers, reader and
// writer), so the camera head's interface and a foot switch attached
// together both work.
class HidDevices {
public:
    virtual ~HidDevices() = default;

    // The role's channel; closed while its device is not open.
    virtual HidChannel &Channel(HidRole role) = 0;
    // Opens the role's device afresh in its channel (closing what the
    // channel held); false when none is attached or it could not be opened,
    // and the channel is then closed. The strobe light's probe.
    virtual bool OpenDevice(HidRole role) = 0;
    // Closes the role's channel with its reader and writer threads.
    virtual void CloseDevice(HidRole role) = 0;

    // The HID camera control flag: the camera head's control interface is open.
    virtual bool HidCameraControl() const = 0;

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
    // Raised when a simulated device is plugged or unplugged; null for the
    // system's devices, whose changes the system's monitor tells of.
    virtual DeviceChangeListeners *deviceChanges() { return nullptr; }

    // Told once per device node, on the thread that opens it, when the system
    // refused it (no permission): one line for the user. Null: the system's
    // devices say it on their log alone.
    using RefusedListener = std::function<void(const QString &text)>;
    virtual void setRefusedListener(RefusedListener listener) { (void)listener; }

    // Opens the devices of `roles` afresh, in the roles' order; those that
    // opened.
    HidRoles Open(HidRoles roles);
    // Device changes and reconnections: opens again those of `roles` whose
    // channel is not open or whose device went away (a foot switch plugged
    // in again), leaving those still there open; those open afterwards.
    HidRoles OpenMissing(HidRoles roles);
    void Close(HidRoles roles);
    // Closes every channel with its reader and writer threads.
    void CloseHidChannels();

    // 01 00 code value, through the report form above.
    bool WriteCameraControlReport(uint8_t code, uint8_t value);
};

// No HID device: no control device, no strobe light; every channel closed.
class NoHidDevices final : public HidDevices {
public:
    HidChannel &Channel(HidRole) override { return closed_; }
    bool OpenDevice(HidRole) override { return false; }
    void CloseDevice(HidRole) override {}
    bool HidCameraControl() const override { return false; }
    bool WriteCameraControlReport(std::span<const uint8_t>) override { return false; }
    using HidDevices::WriteCameraControlReport;

private:
    HidChannel closed_;
};

} // namespace divari
