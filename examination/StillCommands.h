#pragma once

#include <cstdint>
#include <optional>

namespace divari {

// What "Freeze" does in a display mode: the new capture slot, the new
// background-save request, and how many picture slots are shown afterwards
// (none: the shown pictures stay as they are).
struct FreezeStep {
    int32_t captureSlot;
    int32_t jpgRequest;
    std::optional<int> shownPictures;
};

// "Freeze" in `displayMode` with `captureSlot` pictures frozen; `jpgSaveChecked`
// is the state of "Freeze button JPG SAVE". Returns nothing in "Option".
std::optional<FreezeStep> FreezeStepFor(int32_t displayMode, int32_t captureSlot, bool jpgSaveChecked);

// What "Capture" does.
struct CaptureStep {
    enum class Kind {
        Nothing,
        HoldForWriter, // the JPEG writer thread stores the newest camera frame
        WriteSlot,     // store the picture of slot `slot` now
    };
    Kind kind = Kind::Nothing;
    int slot = 0;
};

CaptureStep CaptureStepFor(bool jpgSave, int32_t jpgHold, int32_t displayMode, int32_t captureSlot);

} // namespace divari
