#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace divari {

class SimulatedCameraControls;
class DeviceChangeListeners;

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

// Time between frames in seconds, as a fraction (V4L2's timeperframe);
// 0/0 when not known.
struct FrameInterval {
    uint32_t numerator = 0;
    uint32_t denominator = 0;

    bool known() const { return numerator != 0 && denominator != 0; }
    // Frames per second; 0 when not known.
    double fps() const { return known() ? double(denominator) / double(numerator) : 0.0; }
    bool operator==(const FrameInterval &) const = default;
};

// The frame intervals a device lists for one format and size: discrete
// ones, or a range (stepwise or continuous); nothing when it lists none.
struct FrameRates {
    std::vector<FrameInterval> discrete;
    FrameInterval shortest; // a range's fastest end
    FrameInterval longest;  // and its slowest

    bool listed() const { return !discrete.empty() || (shortest.known() && longest.known()); }
    bool operator==(const FrameRates &) const = default;
};

// A format with the frame rates the device lists for it.
struct FormatOffer {
    CaptureFormat format;
    FrameRates rates;
};

// The format to capture in and the frame interval to ask for with it (not
// known: leave the device's own rate).
struct FormatChoice {
    CaptureFormat format;
    FrameInterval interval;

    bool operator==(const FormatChoice &) const = default;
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

    // The frame rates the device lists for `format`; none when it lists none.
    virtual FrameRates frameRates(const CaptureFormat &) { return {}; }
    // Asks for `interval` in the current format; true when the device took
    // it. A device that refuses keeps streaming at its own rate.
    virtual bool setFrameInterval(FrameInterval) { return false; }
    // The interval the device streams at now; not known when it cannot say.
    virtual FrameInterval currentFrameInterval() { return {}; }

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
    // The one-push white balance: the camera measures the scene once. Where
    // it has no such command, a manual white balance of 0.
    virtual bool pushWhiteBalance()
    {
        return setProperty(CameraProperty::WhiteBalance, 0, PropertyMode::Manual);
    }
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

    // The hand controls of simulated cameras; null for the system's.
    virtual SimulatedCameraControls *simulatedCameras() { return nullptr; }
    // Raised when a device of this backend is plugged or unplugged; null
    // when the system's device monitor tells of it instead.
    virtual DeviceChangeListeners *deviceChanges() { return nullptr; }
};

// A machine without any capture backend: no devices.
class NoCaptureBackend final : public CaptureBackend {
public:
    std::vector<CaptureDeviceInfo> listDevices() override { return {}; }
    std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &) override { return nullptr; }
    bool isSimulated() const override { return false; }
};

// The format to capture `width` x `height` at `fps` in, from what the device
// offers; none when no format has exactly that size. Among the formats of
// that size, one that lists the rate comes first, then one that lists no
// rates at all, then the one whose listed rate comes nearest; within each,
// MJPEG before raw formats (a raw full HD picture does not fit through USB 2
// at a camera's rate), then the device's order. The interval is the listed
// one that matches, else the wanted rate, else the nearest listed one; not
// known when `fps` is not positive.
std::optional<FormatChoice> ChooseCaptureFormat(const std::vector<FormatOffer> &offered, int width,
                                                int height, double fps);

// The formats of `device` of exactly `width` x `height`, with their rates.
std::vector<FormatOffer> OffersOfSize(CaptureDevice &device, int width, int height);

// Chooses the format for `width` x `height` at `fps` and sets it, and then
// the interval; what was chosen, none when the device offers no format of
// that size or refuses the chosen one. A refused interval leaves the device
// streaming at its own rate.
std::optional<FormatChoice> SetCaptureFormat(CaptureDevice &device, int width, int height, double fps);

} // namespace divari
