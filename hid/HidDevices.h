#pragma once

namespace divari {

// The HID side the window drives at start and close: the strobe light probe
// and the closing of both HID channels.
class HidDevices {
public:
    virtual ~HidDevices() = default;

    // Probes and opens the strobe light; true when it is present.
    virtual bool ConnectStrobe() = 0;

    // Closes the control and strobe channels with their reader and writer threads.
    virtual void CloseHidChannels() = 0;
};

// Until HID access exists: no strobe light, no channel to close.
class NoHidDevices final : public HidDevices {
public:
    bool ConnectStrobe() override { return false; }
    void CloseHidChannels() override {}
};

} // namespace divari
