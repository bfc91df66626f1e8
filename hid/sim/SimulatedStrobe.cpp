/*
 * Builds and checks the strobe light's checksummed frames and plays the light's side of the
 * exchange. answer() stores a command's value in settings_ when it is in range and replies with
 * what is then held. autoReport() is polled with the current time and relies on plugged() for the
 * first due time.
 */
#include "hid/sim/SimulatedStrobe.h"

namespace divari {

std::vector<uint8_t> StrobeFrame(uint8_t id, uint8_t code, uint16_t value)
{
    std::vector<uint8_t> f(kHidReportBytes, 0);
    f[0] = id;
    f[1] = code;
    f[2] = static_cast<uint8_t>(value >> 8);
    f[3] = static_cast<uint8_t>(value & 0xFF);
    // The sum keeps only its low 8 bits, as StrobeChecksumOk() expects; a value of 300 adds 1 + 44
    // to it.
    f[4] = static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3]);
    return f;
}

bool StrobeChecksumOk(std::span<const uint8_t> f)
{
    return f.size() >= 5 && static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3]) == f[4];
}

std::optional<std::vector<uint8_t>> SimulatedStrobe::answer(std::span<const uint8_t> frame)
{
    if (frame.size() < 5 || frame[0] != kStrobeCommandReport || !StrobeChecksumOk(frame))
        return std::nullopt;
    const uint8_t code = frame[1];
    const auto value = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    auto setting = settings_.find(code);
    // Code 4 has no entry either, so a command with it is acknowledged too, with the code as the
    // value.
    if (setting == settings_.end())
        return StrobeFrame(kStrobeStatusReport, kAcknowledgeCode, code);
    if (!outOfRange(frame))
        setting->second = value;
    return StrobeFrame(kStrobeStatusReport, code, setting->second);
}

bool SimulatedStrobe::outOfRange(std::span<const uint8_t> frame)
{
    if (frame.size() < 5)
        return false;
    const auto value = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    switch (frame[1]) {
    case 2:
    case 3:
        return value > 1;
    case 5:
        return value > 100;
    case 6:
        return value > 10;
    case 7:
        return value < 50 || value > 1000;
    default:
        return false;
    }
}

std::optional<std::vector<uint8_t>> SimulatedStrobe::autoReport(Clock::time_point now)
{
    if (period_.count() <= 0 || now < nextReport_)
        return std::nullopt;
    // Counted from now, so a late poll brings one frame, not a burst: due at 100 ms and polled at
    // 350, the next is due at 450.
    nextReport_ = now + period_;
    if (!autoStrobe())
        return std::nullopt;
    return statusFrame(kFrequencyCode);
}

std::vector<uint8_t> SimulatedStrobe::statusFrame(uint8_t code) const
{
    if (code == kFrequencyCode)
        return StrobeFrame(kStrobeStatusReport, code, kWorkingFrequency);
    const auto setting = settings_.find(code);
    return StrobeFrame(kStrobeStatusReport, code, setting == settings_.end() ? 0 : setting->second);
}

} // namespace divari
