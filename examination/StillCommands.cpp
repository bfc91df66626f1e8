/*
 * Decides what the freeze and capture commands do, as pure functions of the display mode, the
 * capture slot and the save settings. Nothing is stored here: the caller gets a step to carry out
 * and keeps the slot for the next press.
 */
#include "examination/StillCommands.h"

#include "examination/DisplayMode.h"

namespace divari {

namespace {

// The most pictures a mode freezes before the next press returns to live.
int32_t FrozenLimit(int32_t displayMode)
{
    switch (displayMode) {
    case kModeNormal:
        return 1;
    case kModeTwoCapture:
        return 2;
    case kModeFourCapture:
        return 4;
    default:
        return 0;
    }
}

} // namespace

std::optional<FreezeStep> FreezeStepFor(int32_t displayMode, int32_t captureSlot, bool jpgSaveChecked)
{
    const int32_t limit = FrozenLimit(displayMode);
    if (limit == 0)
        return std::nullopt;
    // With a limit of 4, slot 0 goes to 1 with two pictures shown, slot 3 goes to 4 with the shown
    // count untouched, and slot 4 returns to 0 with one shown.
    const bool backToLive = displayMode == kModeNormal ? captureSlot != 0 : captureSlot >= limit;
    const int32_t slot = backToLive ? 0 : captureSlot + 1;
    FreezeStep step{slot, backToLive ? 0 : int32_t(jpgSaveChecked), std::nullopt};
    // The multi-picture modes show one more picture per frozen one, up to all.
    if (displayMode != kModeNormal && slot < limit)
        step.shownPictures = slot + 1;
    return step;
}

CaptureStep CaptureStepFor(bool jpgSave, int32_t jpgHold, int32_t displayMode, int32_t captureSlot)
{
    using Kind = CaptureStep::Kind;
    if (jpgSave)
        return jpgHold == 0 ? CaptureStep{Kind::HoldForWriter, 0} : CaptureStep{};
    switch (displayMode) {
    case kModeNormal:
        return {Kind::WriteSlot, 0};
    case kModeTwoCapture:
        // Slots count from 1 and pictures from 0; at slot 0 or the full count nothing is written.
        return captureSlot == 1 ? CaptureStep{Kind::WriteSlot, 0} : CaptureStep{};
    case kModeFourCapture:
        if (captureSlot >= 1 && captureSlot <= 3)
            return {Kind::WriteSlot, captureSlot - 1};
        return {};
    default:
        return {};
    }
}

} // namespace divari
