/*
 * Replaces capture hardware with devices listed by the test, which deliver a frame or a still
 * press when the test calls push or pressStill. Starting stores the two callbacks and stopping
 * clears them, so calls outside that span do nothing. The callbacks run on the caller's thread and
 * without a lock, so pushing and stopping must not overlap.
 */
#pragma once

#include "platform/CaptureBackend.h"

#include <vector>

namespace divari::testing {

// A capture device whose frames the test pushes by hand.
class FakeDevice final : public CaptureDevice {
public:
    // Reads the member offered_, since the parameter has been moved from by then. This needs
    // offered_ to stay declared before current_.
    FakeDevice(CaptureDeviceInfo info, std::vector<CaptureFormat> offered)
        : info_(std::move(info)), offered_(std::move(offered)),
          current_(offered_.empty() ? CaptureFormat{} : offered_.front())
    {
    }

    const CaptureDeviceInfo &info() const override { return info_; }
    std::vector<CaptureFormat> formats() override { return offered_; }
    bool setFormat(const CaptureFormat &format) override
    {
        // Accepts a format even if it was not offered; the counter lets a test see whether the
        // session set one at all.
        current_ = format;
        ++setFormatCalls;
        return true;
    }
    CaptureFormat currentFormat() override { return current_; }
    bool start(FrameCallback onFrame, StillCallback onStill) override
    {
        onFrame_ = std::move(onFrame);
        onStill_ = std::move(onStill);
        return true;
    }
    void stop() override
    {
        onFrame_ = nullptr;
        onStill_ = nullptr;
        ++stops;
    }
    bool unplugged() const override { return false; }
    bool setProperty(CameraProperty, int32_t, PropertyMode) override { return false; }
    std::optional<int32_t> getProperty(CameraProperty) override { return std::nullopt; }

    void push(FrameBuffer &frame)
    {
        if (onFrame_)
            onFrame_(frame);
    }
    void pressStill()
    {
        if (onStill_)
            onStill_();
    }

    int setFormatCalls = 0;
    int stops = 0;

private:
    CaptureDeviceInfo info_;
    std::vector<CaptureFormat> offered_;
    CaptureFormat current_;
    FrameCallback onFrame_;
    StillCallback onStill_;
};

// Devices by id; open() hands out the device of exactly that id.
class FakeBackend final : public CaptureBackend {
public:
    std::vector<CaptureDeviceInfo> listDevices() override
    {
        std::vector<CaptureDeviceInfo> list;
        for (const auto &entry : devices)
            list.push_back(entry.info);
        return list;
    }
    std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &device) override
    {
        // The name is ignored, and every call builds a new device from copies of the entry, so
        // later edits to the list do not reach devices already opened.
        for (const auto &entry : devices) {
            if (entry.info.id == device.id) {
                auto opened = std::make_unique<FakeDevice>(entry.info, entry.formats);
                // Does not own the device: the pointer is valid as long as the caller keeps what
                // open returned.
                lastOpened = opened.get();
                return opened;
            }
        }
        return nullptr;
    }
    bool isSimulated() const override { return true; }

    struct Entry {
        CaptureDeviceInfo info;
        std::vector<CaptureFormat> formats;
    };
    std::vector<Entry> devices;
    FakeDevice *lastOpened = nullptr;
};

} // namespace divari::testing
