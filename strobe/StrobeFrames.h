#pragma once

// The strobe light's frames: command frames the program sends (identifier
// 0x02) and status frames the light sends back (0x06), five bytes each:
// identifier, code, value high, value low, sum of the four.

#include "strobe/StrobeSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace divari {

constexpr uint8_t kStrobeCommandId = 0x02;
constexpr uint8_t kStrobeStatusId = 0x06;
// The strobe channel's output report: the frame, then zeros.
constexpr std::size_t kStrobeReportBytes = 8;
constexpr std::size_t kStrobeFrameBytes = 5;

// Command and status codes.
constexpr uint8_t kStrobeAcknowledge = 1; // status only
constexpr uint8_t kStrobeType = 2;
constexpr uint8_t kStrobeMode = 3;
constexpr uint8_t kStrobeReportedFrequency = 4; // status only
constexpr uint8_t kStrobeSync = 5;
constexpr uint8_t kStrobeBrightness = 6;
constexpr uint8_t kStrobeManualFrequency = 7;

// The values a setting may take, as the dialog's controls offer them, and
// its default.
struct StrobeRange {
    int32_t min;
    int32_t max;
    int16_t fallback;

    bool contains(int32_t value) const { return value >= min && value <= max; }
};

// The range of a stored setting's code (2, 3, 5, 6, 7); none for other codes.
std::optional<StrobeRange> StrobeRangeOf(uint8_t code);
// The field of the settings that a stored setting's code names; null for others.
int16_t StrobeSettings::*StrobeFieldOf(uint8_t code);

// A stored setting as the program takes it: a value outside its range loads
// as the setting's default, a manual frequency below 50 as 50.
int16_t LoadedStrobeValue(uint8_t code, int32_t stored);

// The settings and the frequency the light last reported (never stored).
struct StrobeRecord {
    StrobeSettings settings;
    int32_t reportedFrequency = 0;
};

using StrobeReport = std::array<uint8_t, kStrobeReportBytes>;

// The command frame of `code` with `value` clamped to the code's range,
// zero to the report's end.
StrobeReport StrobeCommandFrame(uint8_t code, int32_t value);

// What a status frame does.
enum class StrobeStatusOutcome {
    Setting,      // `code` takes `value`
    Acknowledged, // code 1: nothing changes
    Short,        // fewer than five bytes arrived
    WrongId,
    WrongSum,
    UnknownCode,
    OutOfRange, // a setting's value outside its range
};

struct StrobeStatus {
    StrobeStatusOutcome outcome = StrobeStatusOutcome::Short;
    uint8_t code = 0;
    uint16_t value = 0;

    bool operator==(const StrobeStatus &) const = default;
};

// Reads a status frame of `length` bytes (bytes behind `length` are never
// looked at: they may be left from an older report).
StrobeStatus ParseStrobeStatus(const uint8_t *bytes, std::size_t length);

// Applies a status frame; true when a stored setting changed (the reported
// frequency is not one).
bool ApplyStrobeStatus(StrobeRecord &record, const StrobeStatus &status);

} // namespace divari
