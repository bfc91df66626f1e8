/*
 * Turns raw input reports into a freeze or record request, with a latch per foot pedal and no
 * state for the camera key.
 */
#include "input/ControlReports.h"

namespace divari {

namespace {
constexpr uint8_t kPedalFreeze = 5;
constexpr uint8_t kPedalRecord = 6;
constexpr uint8_t kCameraKeyReport = 5;
constexpr uint8_t kCameraKeyPressed = 1;
} // namespace

ControlAction FootSwitchLatches::onReport(std::span<const uint8_t> report)
{
    if (report.empty())
        return ControlAction::None;
    // A report without a second byte counts as a release.
    const bool pressed = report.size() > 1 && report[1] != 0;
    bool *latch = nullptr;
    ControlAction action = ControlAction::None;
    if (report[0] == kPedalFreeze) {
        latch = &pedal5_;
        action = ControlAction::Freeze;
    } else if (report[0] == kPedalRecord) {
        latch = &pedal6_;
        action = ControlAction::Record;
    } else {
        return ControlAction::None;
    }
    // Each pedal re-arms only its own latch: 05 01, 06 01, 05 01 gives Freeze, Record, None.
    if (!pressed) {
        *latch = false;
        return ControlAction::None;
    }
    if (*latch)
        return ControlAction::None;
    *latch = true;
    return action;
}

void FootSwitchLatches::clear()
{
    pedal5_ = false;
    pedal6_ = false;
}

ControlAction CameraKeyAction(std::span<const uint8_t> report)
{
    // Only the exact value 1 counts, whereas a pedal takes any nonzero byte: 05 02 does nothing
    // here.
    if (report.size() > 1 && report[0] == kCameraKeyReport && report[1] == kCameraKeyPressed)
        return ControlAction::Freeze;
    return ControlAction::None;
}

} // namespace divari
