#pragma once

// The strobe light as the program's simulation and the device lab's
// emulator both play it: its frames and its answers. Its ids and report
// identifiers are its row of the device table (hid/HidDeviceTable.h).

#include "hid/HidDeviceTable.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace divari {

// Strobe frames: identifier, code, value high, value low, sum of the four;
// zero to the report's length.
std::vector<uint8_t> StrobeFrame(uint8_t id, uint8_t code, uint16_t value);
bool StrobeChecksumOk(std::span<const uint8_t> frame);

// The strobe light's settings and its answers to command frames.
class SimulatedStrobe {
public:
    // The frequency the light reports while it strobes in automatic mode.
    static constexpr uint16_t kWorkingFrequency = 220;
    static constexpr uint8_t kFrequencyCode = 4;
    static constexpr uint8_t kAcknowledgeCode = 1;

    // The status frame that answers a command frame: the setting's code with
    // the value it now holds, or an acknowledgement (code 1) for a code the
    // light has no setting for. Nothing for a frame with a wrong identifier
    // or sum.
    std::optional<std::vector<uint8_t>> answer(std::span<const uint8_t> frame);
    // A command frame whose value lies outside the setting's range (type and
    // mode 0-1, sync 0-100, brightness 0-10, manual frequency 50-1000): the
    // light keeps what it holds and answers with that.
    static bool outOfRange(std::span<const uint8_t> frame);
    // A strobe (type 0) in automatic mode (0) reports its working frequency.
    bool autoStrobe() const { return settings_.at(2) == 0 && settings_.at(3) == 0; }
    // The status frame of one code with its current value (4: the working
    // frequency; a code without setting: value 0).
    std::vector<uint8_t> statusFrame(uint8_t code) const;
    const std::map<uint8_t, uint16_t> &settings() const { return settings_; }

    // The working frequency's frame every `period` while an automatic strobe
    // (0: never). The first is due one period after plugging.
    static constexpr std::chrono::milliseconds kAutoReportPeriod{100};
    using Clock = std::chrono::steady_clock;
    void setAutoReportPeriod(std::chrono::milliseconds period) { period_ = period; }
    std::chrono::milliseconds autoReportPeriod() const { return period_; }
    void plugged(Clock::time_point now) { nextReport_ = now + period_; }
    // The frame that is due at `now`, if one is.
    std::optional<std::vector<uint8_t>> autoReport(Clock::time_point now);

private:
    std::map<uint8_t, uint16_t> settings_{{2, 0}, {3, 0}, {5, 1}, {6, 10}, {7, 100}};
    std::chrono::milliseconds period_{kAutoReportPeriod};
    Clock::time_point nextReport_{};
};

} // namespace divari
