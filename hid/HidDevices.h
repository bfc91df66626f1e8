#pragma once

namespace divari {

// Which control devices a connection opened.
struct ControlDevices {
    bool internalButtons = false; // the camera head's button and control interface
    bool footSwitch = false;
};

// The HID side the window drives: the control devices of a connection, the
// strobe light probe and the closing of both HID channels.
class HidDevices {
public:
    virtual ~HidDevices() = default;

    // Opens the control devices for the connected model (the camera head's
    // interface only for the two generic capture boxes, the foot switch for all).
    virtual ControlDevices OpenControlDevices(int modelIndex) = 0;

    // The HID camera control flag: the camera head's control interface is open.
    virtual bool HidCameraControl() const = 0;

    // Probes and opens the strobe light; true when it is present.
    virtual bool ConnectStrobe() = 0;

    // Closes the control and strobe channels with their reader and writer threads.
    virtual void CloseHidChannels() = 0;
};

// Until HID access exists: no control device, no strobe light, nothing to close.
class NoHidDevices final : public HidDevices {
public:
    ControlDevices OpenControlDevices(int) override { return {}; }
    bool HidCameraControl() const override { return false; }
    bool ConnectStrobe() override { return false; }
    void CloseHidChannels() override {}
};

} // namespace divari
