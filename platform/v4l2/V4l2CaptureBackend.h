#pragma once

#include "platform/CaptureBackend.h"
#include "platform/v4l2/V4l2FrameConverter.h"
#include "platform/v4l2/V4l2Ops.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace divari {

struct V4l2BackendOptions {
    // Where the device nodes (videoN, input/eventN) and sysfs are.
    std::string deviceFolder = "/dev";
    std::string sysfsFolder = "/sys";
    // The still button's input device; empty: the camera's own, found
    // through sysfs (the input device of the same USB device that has
    // KEY_CAMERA).
    std::string stillButtonDevice;
    // Bound of one wait for a frame: stop() is honoured within it.
    int pollTimeoutMs = 200;
    uint32_t bufferCount = 4;
    // How frames are decoded, and whether the streaming thread is raised.
    FramePath framePath;
    // Where the backend's notes go: a driver that keeps its own frame rate,
    // the first frame of a stream that was refused and why. Empty: the
    // program's warning log.
    std::function<void(const std::string &note)> log;
};

// Video4Linux capture devices: every node that captures video, in
// ascending /dev/videoN order, named by the card name of the driver.
class V4l2CaptureBackend final : public CaptureBackend {
public:
    explicit V4l2CaptureBackend(V4l2BackendOptions options = {});
    V4l2CaptureBackend(V4l2Ops ops, V4l2BackendOptions options);

    std::vector<CaptureDeviceInfo> listDevices() override;
    std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &device) override;
    OpenResult openWithReason(const CaptureDeviceInfo &device) override;
    bool isSimulated() const override { return false; }

private:
    std::shared_ptr<const V4l2Ops> ops_;
    V4l2BackendOptions options_;
};

// One open capture node with mmap streaming on a thread of its own. Its
// callbacks may call stop(), but must not destroy the device.
class V4l2CaptureDevice final : public CaptureDevice {
public:
    // Takes over `fd`, an open node of `info`.
    V4l2CaptureDevice(std::shared_ptr<const V4l2Ops> ops, V4l2BackendOptions options, CaptureDeviceInfo info,
                      int fd);
    ~V4l2CaptureDevice() override;
    V4l2CaptureDevice(const V4l2CaptureDevice &) = delete;
    V4l2CaptureDevice &operator=(const V4l2CaptureDevice &) = delete;

    const CaptureDeviceInfo &info() const override { return info_; }
    std::vector<CaptureFormat> formats() override;
    bool setFormat(const CaptureFormat &format) override;
    CaptureFormat currentFormat() override;
    FrameRates frameRates(const CaptureFormat &format) override;
    bool setFrameInterval(FrameInterval interval) override;
    FrameInterval currentFrameInterval() override;
    bool start(FrameCallback onFrame, StillCallback onStill) override;
    int startError() const override { return startError_; }
    void stop() override;
    bool unplugged() const override { return unplugged_; }
    bool setProperty(CameraProperty property, int32_t value, PropertyMode mode) override;
    std::optional<int32_t> getProperty(CameraProperty property) override;
    bool pushWhiteBalance() override;

    // The still button's input device that start() found; empty when none.
    std::string stillButtonDevice() const { return stillButtonPath_; }

private:
    struct MappedBuffer {
        void *data = nullptr;
        std::size_t length = 0;
    };

    int ioctl(unsigned long request, void *arg) const;
    bool setControl(uint32_t id, int32_t value) const;
    std::optional<int32_t> getControl(uint32_t id) const;
    bool hasControl(uint32_t id) const;
    // Whether `value` lies in the range the control reports.
    bool inRange(uint32_t id, int64_t value) const;
    bool menuOffers(uint32_t id, int64_t value) const;
    bool setExposureMode(PropertyMode mode) const;
    std::optional<V4l2PixelLayout> readLayout() const;
    bool chooseConvertibleFormat();
    std::string findStillButton() const;
    void openStillButton();
    void releaseBuffers();
    void streamLoop();
    bool handleFrame();
    void handleStillButton();
    void note(const std::string &text) const;

    std::shared_ptr<const V4l2Ops> ops_;
    V4l2BackendOptions options_;
    CaptureDeviceInfo info_;
    int fd_ = -1;

    // Set by start() before the thread runs and cleared by stop() after it
    // ended: the thread reads them without a lock.
    std::vector<MappedBuffer> buffers_;
    std::unique_ptr<V4l2FrameConverter> converter_;
    FrameCallback onFrame_;
    StillCallback onStill_;
    int stillFd_ = -1;
    std::string stillButtonPath_;
    bool streaming_ = false;
    bool refusalNoted_ = false; // the stream's first refused frame was noted
    bool rateNoted_ = false;    // a refused frame rate was noted
    int startError_ = 0;

    std::thread thread_;
    std::atomic<std::thread::id> streamThread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> unplugged_{false};
};

} // namespace divari
