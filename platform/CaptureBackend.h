#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace divari {

// One capture device as the system lists it. `id` tells two devices with the
// same friendly name apart (a device node, or a simulated camera's number);
// connecting opens exactly the device of that id.
struct CaptureDeviceInfo {
    std::string name;
    std::string id;

    bool operator==(const CaptureDeviceInfo &) const = default;
};

// A format the device offers: pixel format (V4L2 four-character code) and size.
struct CaptureFormat {
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;

    bool operator==(const CaptureFormat &) const = default;
};

// One delivered frame: 24-bit BGR, top-down rows of `stride` bytes. The buffer
// belongs to the backend and is valid only during the callback; the callback
// may change the pixels in place.
struct FrameBuffer {
    uint8_t *data = nullptr;
    std::size_t bytes = 0;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

// Picture and camera properties, in the camera model's units.
enum class CameraProperty {
    Brightness,
    Contrast,
    Hue,
    Saturation,
    Sharpness,
    Gamma,
    WhiteBalance,
    BacklightCompensation,
    Gain,
    Pan,
    Tilt,
    Roll,
    Zoom,
    Exposure, // log2 seconds
    Iris,
    Focus,
};

enum class PropertyMode { Auto = 1, Manual = 2 };

using FrameCallback = std::function<void(FrameBuffer &frame)>;
using StillCallback = std::function<void()>;

// An open capture device.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;

    virtual const CaptureDeviceInfo &info() const = 0;

    // The formats the device offers, in the device's order.
    virtual std::vector<CaptureFormat> formats() = 0;
    // Makes `format` the capture format; false when the device refuses it.
    virtual bool setFormat(const CaptureFormat &format) = 0;
    // The format frames arrive in now (the device's default until set).
    virtual CaptureFormat currentFormat() = 0;

    // Starts streaming. Frames go to `onFrame` on the backend's streaming
    // thread, one call per frame, converted to BGR; still-button presses go to
    // `onStill` on the same or another backend thread.
    virtual bool start(FrameCallback onFrame, StillCallback onStill) = 0;
    // Why the last start() failed: an errno value (EBUSY: another program
    // streams the device; ENODEV: it is gone); 0 when it did not say.
    virtual int startError() const { return 0; }
    // Stops streaming; no callback runs once stop() has returned.
    virtual void stop() = 0;
    // True once the device was found gone (unplugged) while streaming.
    virtual bool unplugged() const = 0;

    // Sends a property value; false when the device has no such control or
    // refuses it. Results are not examined by most callers.
    virtual bool setProperty(CameraProperty property, int32_t value, PropertyMode mode) = 0;
    virtual std::optional<int32_t> getProperty(CameraProperty property) = 0;
};

// The system's video-capture devices.
class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // Every present capture device, in a stable order.
    virtual std::vector<CaptureDeviceInfo> listDevices() = 0;

    // Opens exactly the device of `device.id`; null when it is gone or busy.
    virtual std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &device) = 0;

    // open() with the reason of a failure: an errno value (ENOENT or ENODEV:
    // gone; EBUSY: held by another program; EACCES: not allowed); 0 when the
    // backend does not say.
    struct OpenResult {
        std::unique_ptr<CaptureDevice> device;
        int error = 0;
    };
    virtual OpenResult openWithReason(const CaptureDeviceInfo &device)
    {
        OpenResult result;
        result.device = open(device);
        return result;
    }

    // True for the simulated backend: the title says so.
    virtual bool isSimulated() const = 0;
};

// A machine without any capture backend: no devices.
class NoCaptureBackend final : public CaptureBackend {
public:
    std::vector<CaptureDeviceInfo> listDevices() override { return {}; }
    std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &) override { return nullptr; }
    bool isSimulated() const override { return false; }
};

// The first offered format whose width and height equal the wanted size,
// whatever its compression; none when no format has that size.
std::optional<CaptureFormat> ChooseCaptureFormat(const std::vector<CaptureFormat> &offered,
                                                 int width, int height);

} // namespace divari
