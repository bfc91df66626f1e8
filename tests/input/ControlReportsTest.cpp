/*
 * Feeds raw report bytes to the foot switch latches and to the camera key decoder and compares the
 * actions they return. The latches keep state between reports, so they are tested with whole
 * sequences, while the camera key is decoded one report at a time. In both, byte 0 is the
 * identifier and byte 1 the state.
 */
#include "input/ControlReports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace divari;
using Bytes = std::vector<uint8_t>;

namespace {

std::string Name(ControlAction action)
{
    switch (action) {
    case ControlAction::None:
        return "-";
    case ControlAction::Freeze:
        return "Freeze";
    case ControlAction::Record:
        return "Record";
    }
    // Reached only by a value outside the three cases. Without a default label, compilers can warn
    // when a new action is not handled.
    return "?";
}

// The two lists run in step: one expected action for each report, "-" where nothing happens.
struct Sequence {
    const char *name;
    std::vector<Bytes> reports;
    std::vector<std::string> actions;
};

TEST(FootSwitchLatches, HeldPedalActsOnceAndActsAgainAfterItsRelease)
{
    const Sequence sequences[] = {
        {"pedal 5 held", {{5, 1}, {5, 1}, {5, 0}, {5, 1}}, {"Freeze", "-", "-", "Freeze"}},
        {"pedal 6 records and stops", {{6, 1}, {6, 0}, {6, 1}, {6, 0}}, {"Record", "-", "Record", "-"}},
        // Each pedal has its own latch: a held pedal 5 does not block pedal 6.
        {"both pedals", {{5, 1}, {6, 1}, {5, 0}, {6, 1}, {5, 2}}, {"Freeze", "Record", "-", "-", "Freeze"}},
        {"any non-zero state is a press", {{6, 0xFF}}, {"Record"}},
        {"release without press", {{5, 0}, {5, 1}}, {"-", "Freeze"}},
        // Unknown identifiers are consumed and ignored, latches untouched.
        {"unknown pedal", {{5, 1}, {7, 1}, {0, 0}, {5, 1}}, {"Freeze", "-", "-", "-"}},
        // A one-byte report reads as released (its state byte zero-filled).
        {"short report", {{6, 1}, {6}, {6, 1}}, {"Record", "-", "Record"}},
        {"empty report", {{}}, {"-"}},
    };
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.name);
        // Fresh latches for each sequence, so a pedal left pressed in one cannot swallow a press
        // in the next.
        FootSwitchLatches latches;
        std::vector<std::string> got;
        for (const Bytes &report : s.reports)
            got.push_back(Name(latches.onReport(report)));
        EXPECT_EQ(got, s.actions);
    }
}

TEST(FootSwitchLatches, ClearedLatchesLetTheFirstPressAfterReopeningAct)
{
    FootSwitchLatches latches;
    EXPECT_EQ(latches.onReport(Bytes{5, 1}), ControlAction::Freeze);
    EXPECT_EQ(latches.onReport(Bytes{6, 1}), ControlAction::Record);
    // The device went away while both were held; no release was seen.
    latches.clear();
    // Without the clear, this press would look like a pedal still held and return None.
    EXPECT_EQ(latches.onReport(Bytes{5, 1}), ControlAction::Freeze);
    EXPECT_EQ(latches.onReport(Bytes{6, 1}), ControlAction::Record);
}

// No latch here: the first two reports both freeze with no release between them. The state must be
// exactly 1, so 2 does nothing, whereas a pedal takes any non-zero state as a press.
TEST(CameraKeyAction, OnlyAPressOfKeyFiveFreezesEveryTime)
{
    EXPECT_EQ(CameraKeyAction(Bytes{5, 1, 0, 0}), ControlAction::Freeze);
    EXPECT_EQ(CameraKeyAction(Bytes{5, 1}), ControlAction::Freeze);
    EXPECT_EQ(CameraKeyAction(Bytes{5, 0}), ControlAction::None);
    EXPECT_EQ(CameraKeyAction(Bytes{5, 2}), ControlAction::None);
    EXPECT_EQ(CameraKeyAction(Bytes{6, 1}), ControlAction::None);
    EXPECT_EQ(CameraKeyAction(Bytes{5}), ControlAction::None);
    EXPECT_EQ(CameraKeyAction(Bytes{}), ControlAction::None);
}

} // namespace
