#pragma once

#include "platform/CaptureBackend.h"
#include "platform/sim/SimulatedClock.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace divari {

class SimulatedCamera;

// An open simulated camera. It offers each of the model's sizes as MJPG and
// as YUYV; an MJPG stream decodes a prepared JPEG for every frame (the path a
// real MJPEG camera takes), a YUYV stream copies a prepared picture. Frames
// come at the size's rate on real-time deadlines; a consumer slower than that
// misses frames, as with a real camera. Every frame carries its number in the
// stream (FrameStamp.h): it counts frames due since the stream began, missed
// ones included, so it only grows (modulo 2^16), while the tissue picture
// itself comes round again.
class SimulatedCaptureDevice final : public CaptureDevice {
public:
    // `preferMjpeg` puts each size's MJPG format before its YUYV one, so that
    // the default format and a choice by size both stream MJPEG.
    // `clock` keeps the frame deadlines; null: the steady clock.
    SimulatedCaptureDevice(std::shared_ptr<SimulatedCamera> camera, uint64_t unplugCount, bool preferMjpeg,
                           std::shared_ptr<SimulatedClock> clock = nullptr);
    // Stops streaming; not to be destroyed from within its own callbacks.
    ~SimulatedCaptureDevice() override;

    // Streams started afterwards run at a raised priority
    // (SimulatedCaptureBackend::setRaisesPriority).
    void setRaisesPriority(bool raises) { raisesPriority_ = raises; }

    SimulatedCaptureDevice(const SimulatedCaptureDevice &) = delete;
    SimulatedCaptureDevice &operator=(const SimulatedCaptureDevice &) = delete;

    const CaptureDeviceInfo &info() const override;
    std::vector<CaptureFormat> formats() override;
    bool setFormat(const CaptureFormat &format) override;
    CaptureFormat currentFormat() override;

    bool start(FrameCallback onFrame, StillCallback onStill) override;
    int startError() const override { return startError_; }
    void stop() override;
    bool unplugged() const override;

    // Any property is taken and remembered until the camera is unplugged;
    // one never set reads as the model's default, or none when the model
    // lacks it.
    bool setProperty(CameraProperty property, int32_t value, PropertyMode mode) override;
    std::optional<int32_t> getProperty(CameraProperty property) override;
    // Counted; the picture stays as it is.
    bool pushWhiteBalance() override;

private:
    struct Stream;
    void run(Stream stream);
    // Whether the camera was unplugged since this device was opened; the
    // camera's mutex is held.
    bool goneLocked() const;

    std::shared_ptr<SimulatedCamera> camera_;
    std::shared_ptr<SimulatedClock> clock_;
    uint64_t unplugCount_;
    std::vector<CaptureFormat> formats_;
    std::vector<double> rates_; // frame rate of each format
    std::size_t current_ = 0;
    int startError_ = 0;

    std::thread thread_;
    // Guarded by the camera's mutex.
    bool stopRequested_ = false;
    bool raisesPriority_ = false;
    std::thread::id streamingThread_;
};

} // namespace divari
