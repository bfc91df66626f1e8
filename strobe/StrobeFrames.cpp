/*
 * Builds command frames for the strobe light and reads its status frames. StrobeRangeOf and
 * StrobeFieldOf tie a code to its limits and its settings field, and the loading, sending and
 * receiving functions rest on them. A received report is judged by ParseStrobeStatus, then handed
 * to ApplyStrobeStatus, which changes the record only for the outcome Setting.
 */
#include "strobe/StrobeFrames.h"

#include <algorithm>

namespace divari {

namespace {

// Only the low eight bits are kept: 6 + 7 + 1 + 244 = 258 gives 2.
uint8_t Sum(const uint8_t *bytes)
{
    return static_cast<uint8_t>(bytes[0] + bytes[1] + bytes[2] + bytes[3]);
}

} // namespace

std::optional<StrobeRange> StrobeRangeOf(uint8_t code)
{
    const StrobeSettings defaults;
    switch (code) {
    case kStrobeType:
        return StrobeRange{0, 1, defaults.type};
    case kStrobeMode:
        return StrobeRange{0, 1, defaults.mode};
    case kStrobeSync:
        return StrobeRange{0, 100, defaults.sync};
    case kStrobeBrightness:
        return StrobeRange{0, 10, defaults.brightness};
    case kStrobeManualFrequency:
        return StrobeRange{50, 1000, defaults.manualFreq};
    default:
        return std::nullopt;
    }
}

// Must cover the same codes as StrobeRangeOf: a code with a range but no field would parse as
// Setting and then be dropped by ApplyStrobeStatus.
int16_t StrobeSettings::*StrobeFieldOf(uint8_t code)
{
    switch (code) {
    case kStrobeType:
        return &StrobeSettings::type;
    case kStrobeMode:
        return &StrobeSettings::mode;
    case kStrobeSync:
        return &StrobeSettings::sync;
    case kStrobeBrightness:
        return &StrobeSettings::brightness;
    case kStrobeManualFrequency:
        return &StrobeSettings::manualFreq;
    default:
        return nullptr;
    }
}

int16_t LoadedStrobeValue(uint8_t code, int32_t stored)
{
    const std::optional<StrobeRange> range = StrobeRangeOf(code);
    if (!range)
        return static_cast<int16_t>(stored);
    // The dialog shows a low manual frequency as its lowest step: the light
    // gets the same.
    if (code == kStrobeManualFrequency && stored >= 0 && stored < range->min)
        return static_cast<int16_t>(range->min);
    // A negative manual frequency misses the test above and ends here: 20 loads as 50, but -5 and
    // 1001 load as the default.
    return range->contains(stored) ? static_cast<int16_t>(stored) : range->fallback;
}

StrobeReport StrobeCommandFrame(uint8_t code, int32_t value)
{
    // Unlike a loaded value, one out of range goes to the nearest limit: a manual frequency of
    // 1200 is sent as 1000, in the bytes 02 07 03 E8 F4.
    if (const std::optional<StrobeRange> range = StrobeRangeOf(code))
        value = std::clamp(value, range->min, range->max);
    const auto word = static_cast<uint16_t>(value);
    StrobeReport frame{};
    frame[0] = kStrobeCommandId;
    frame[1] = code;
    frame[2] = static_cast<uint8_t>(word >> 8);
    frame[3] = static_cast<uint8_t>(word & 0xFF);
    frame[4] = Sum(frame.data());
    return frame;
}

StrobeStatus ParseStrobeStatus(const uint8_t *bytes, std::size_t length)
{
    StrobeStatus status;
    if (!bytes || length < kStrobeFrameBytes) {
        status.outcome = StrobeStatusOutcome::Short;
        return status;
    }
    // Filled in before the checks, so a rejected frame of full length still carries its code and
    // value.
    status.code = bytes[1];
    status.value = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    if (bytes[0] != kStrobeStatusId)
        status.outcome = StrobeStatusOutcome::WrongId;
    else if (Sum(bytes) != bytes[4])
        status.outcome = StrobeStatusOutcome::WrongSum;
    else if (status.code == kStrobeAcknowledge)
        status.outcome = StrobeStatusOutcome::Acknowledged;
    else if (status.code == kStrobeReportedFrequency)
        status.outcome = StrobeStatusOutcome::Setting;
    else if (const std::optional<StrobeRange> range = StrobeRangeOf(status.code))
        status.outcome =
            range->contains(status.value) ? StrobeStatusOutcome::Setting : StrobeStatusOutcome::OutOfRange;
    else
        status.outcome = StrobeStatusOutcome::UnknownCode;
    return status;
}

bool ApplyStrobeStatus(StrobeRecord &record, const StrobeStatus &status)
{
    if (status.outcome != StrobeStatusOutcome::Setting)
        return false;
    // This code has no field in StrobeFieldOf, so it is handled before the lookup.
    if (status.code == kStrobeReportedFrequency) {
        record.reportedFrequency = status.value;
        return false;
    }
    int16_t StrobeSettings::*field = StrobeFieldOf(status.code);
    if (!field)
        return false;
    // A value that ParseStrobeStatus passed for a stored setting is at most 1000, so the cast
    // loses nothing.
    const auto value = static_cast<int16_t>(status.value);
    if (record.settings.*field == value)
        return false;
    record.settings.*field = value;
    return true;
}

} // namespace divari
