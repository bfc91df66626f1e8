#pragma once

#include <string>
#include <vector>

namespace divari {

// The capture backend: the system's video-capture devices. This is the part
// the window needs at start; opening, streaming and camera properties join
// it with the live camera.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // Friendly names of the capture devices, in a stable order.
    virtual std::vector<std::string> listDevices() = 0;

    // True for the simulated backend: the title says so.
    virtual bool isSimulated() const = 0;
};

// A machine without any capture backend: no devices.
class NoCaptureBackend final : public CaptureBackend {
public:
    std::vector<std::string> listDevices() override { return {}; }
    bool isSimulated() const override { return false; }
};

} // namespace divari
