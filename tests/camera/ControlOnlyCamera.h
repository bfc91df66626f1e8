#pragma once

#include "platform/CaptureBackend.h"

#include <optional>
#include <utility>
#include <vector>

namespace divari::test {

// A camera that gives no picture, for what only its controls matter to: it
// offers no format and does not stream; its property calls fail until a
// subclass answers them.
class ControlOnlyCamera : public CaptureDevice {
public:
    explicit ControlOnlyCamera(CaptureDeviceInfo info) : info_(std::move(info)) {}

    const CaptureDeviceInfo &info() const override { return info_; }
    std::vector<CaptureFormat> formats() override { return {}; }
    bool setFormat(const CaptureFormat &) override { return false; }
    CaptureFormat currentFormat() override { return {}; }
    bool start(FrameCallback, StillCallback) override { return false; }
    void stop() override {}
    bool unplugged() const override { return false; }
    bool setProperty(CameraProperty, int32_t, PropertyMode) override { return false; }
    std::optional<int32_t> getProperty(CameraProperty) override { return std::nullopt; }

private:
    CaptureDeviceInfo info_;
};

} // namespace divari::test
