#pragma once

#include "hid/HidChannel.h"

#include <cstdint>
#include <optional>
#include <span>

namespace divari {

// What the strobe protocol needs of the strobe light's channel: whether it is
// open, writing one report (replacing one not yet sent), whether a written
// report still waits for the writer, and taking one input report.
class StrobePort {
public:
    virtual ~StrobePort() = default;
    virtual bool isOpen() const = 0;
    virtual bool writeReport(std::span<const uint8_t> report) = 0;
    virtual bool writePending() const = 0;
    virtual std::optional<HidReport> takeReport() = 0;
};

// The strobe channel of the HID devices.
class HidStrobePort final : public StrobePort {
public:
    explicit HidStrobePort(HidChannel &channel) : channel_(channel) {}
    bool isOpen() const override { return channel_.isOpen(); }
    bool writeReport(std::span<const uint8_t> report) override { return channel_.writeReport(report); }
    bool writePending() const override { return channel_.writePending(); }
    std::optional<HidReport> takeReport() override { return channel_.takeReport(); }

private:
    HidChannel &channel_;
};

} // namespace divari
