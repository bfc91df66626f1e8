/*
 * Checks the freeze and capture decisions as tables of plain values, with no camera, window or
 * shared state. FreezeStepFor and CaptureStepFor each get the display mode and the current slot
 * plus one or two flags, and return a step that the test compares field by field. No row depends
 * on the one before it.
 */
#include "examination/StillCommands.h"
#include "examination/DisplayMode.h"

#include <gtest/gtest.h>

namespace divari {
namespace {

struct FreezeCase {
    int32_t mode;
    int32_t slot;
    bool boxChecked;
    int32_t newSlot;
    int32_t newRequest;
    int shown; // -1: pictures stay as they are
};

TEST(FreezeStep, FollowsTheModeTable)
{
    // In the four-picture mode the count shown runs one ahead of the new slot: slot 2 goes to 3
    // and shows 4. Slot 3 goes to 4 with no change, as four are already shown.
    const FreezeCase cases[] = {
        // "Normal": live <-> frozen; freezing follows the box, unfreezing withdraws.
        {kModeNormal, 0, true, 1, 1, -1},
        {kModeNormal, 0, false, 1, 0, -1},
        {kModeNormal, 1, true, 0, 0, -1},
        // "2 Capture": live -> one -> two -> live.
        {kModeTwoCapture, 0, true, 1, 1, 2},
        {kModeTwoCapture, 1, false, 2, 0, -1},
        {kModeTwoCapture, 2, true, 0, 0, 1},
        // "4 Capture": zero to four frozen, then live.
        {kModeFourCapture, 0, true, 1, 1, 2},
        {kModeFourCapture, 1, true, 2, 1, 3},
        {kModeFourCapture, 2, true, 3, 1, 4},
        {kModeFourCapture, 3, true, 4, 1, -1},
        {kModeFourCapture, 4, true, 0, 0, 1},
    };
    // A step without a picture count reads as -1 here, which is how the table writes "no change".
    for (const FreezeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " slot " << c.slot);
        const auto step = FreezeStepFor(c.mode, c.slot, c.boxChecked);
        ASSERT_TRUE(step.has_value());
        EXPECT_EQ(step->captureSlot, c.newSlot);
        EXPECT_EQ(step->jpgRequest, c.newRequest);
        EXPECT_EQ(step->shownPictures.value_or(-1), c.shown);
    }
    // A mode without freezing gives an empty optional, so callers must test it before use.
    EXPECT_FALSE(FreezeStepFor(kModeOption, 0, true).has_value());
}

TEST(CaptureStep, HoldsForTheWriterOrWritesTheFrozenPicture)
{
    using Kind = CaptureStep::Kind;
    struct Case {
        bool jpgSave;
        int32_t hold, mode, slot;
        Kind kind;
        int writeSlot;
    };
    // With saving on, the hold flag decides: four-picture slot 4 holds for the writer, yet gives
    // Nothing with saving off. Slots count from one and written pictures from zero, so slot 3
    // writes picture 2.
    const Case cases[] = {
        {true, 0, kModeFourCapture, 4, Kind::HoldForWriter, 0},
        {true, 1, kModeNormal, 0, Kind::Nothing, 0}, // a pending save ignores a second press
        {false, 0, kModeNormal, 0, Kind::WriteSlot, 0},
        {false, 0, kModeNormal, 1, Kind::WriteSlot, 0},
        {false, 0, kModeTwoCapture, 0, Kind::Nothing, 0},
        {false, 0, kModeTwoCapture, 1, Kind::WriteSlot, 0},
        {false, 0, kModeTwoCapture, 2, Kind::Nothing, 0},
        {false, 0, kModeFourCapture, 0, Kind::Nothing, 0},
        {false, 0, kModeFourCapture, 3, Kind::WriteSlot, 2},
        {false, 0, kModeFourCapture, 4, Kind::Nothing, 0},
        {false, 0, kModeOption, 0, Kind::Nothing, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "save " << c.jpgSave << " mode " << c.mode << " slot " << c.slot);
        const CaptureStep step = CaptureStepFor(c.jpgSave, c.hold, c.mode, c.slot);
        EXPECT_EQ(step.kind, c.kind);
        // The write slot has meaning only for WriteSlot; the 0 in other rows is filler.
        if (c.kind == Kind::WriteSlot) {
            EXPECT_EQ(step.slot, c.writeSlot);
        }
    }
}

} // namespace
} // namespace divari
