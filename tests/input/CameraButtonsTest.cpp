#include "input/CameraButtons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace divari;

namespace {

// The actions of one poll, as letters: F freeze, C capture, R record,
// W withdraw the capture, E end the recording; "-" for none.
std::string Letters(const CameraButtonActions &a)
{
    std::string s;
    if (a.freeze)
        s += 'F';
    if (a.capture)
        s += 'C';
    if (a.record)
        s += 'R';
    if (a.withdrawCapture)
        s += 'W';
    if (a.endRecording)
        s += 'E';
    return s.empty() ? "-" : s;
}

struct Sequence {
    const char *name;
    bool hold;
    std::vector<int32_t> codes;
    std::vector<std::string> actions;
};

TEST(CameraButtonPolling, NormalActsOncePerPressHoldActsOnEachChange)
{
    const Sequence sequences[] = {
        // The latch holds from the first press until a 0 is read.
        {"normal 1,1,2,0,2", false, {1, 1, 2, 0, 2}, {"F", "-", "-", "-", "R"}},
        {"normal: other codes set the latch and call nothing", false, {7, 1, 0, 1}, {"-", "-", "-", "F"}},
        // Only the low 8 bits are kept: 257 never equals the kept 1.
        {"normal: a wide code", false, {257, 1, 0}, {"-", "-", "-"}},
        {"hold 2,0", true, {2, 0}, {"R", "E"}},
        {"hold: a held code acts once", true, {1, 1, 1, 0, 0}, {"C", "-", "-", "W", "-"}},
        {"hold: capture then record while held", true, {1, 2, 0}, {"C", "R", "WE"}},
        // A recording the pedal or REC started goes on when the capture
        // button is let go.
        {"hold: capture button alone ends no recording", true, {1, 0}, {"C", "W"}},
        {"hold: other codes", true, {5, 0}, {"-", "-"}},
    };
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.name);
        CameraButtonPolling polling;
        polling.setHoldVariant(s.hold);
        std::vector<std::string> got;
        for (int32_t code : s.codes)
            got.push_back(Letters(polling.onCode(code)));
        EXPECT_EQ(got, s.actions);
    }
}

// Every row of the model table, with what the choice by device name gave for
// it before the rows carried their traits.
TEST(CameraButtonMechanism, ChosenByTheModelsRow)
{
    using M = CameraButtonMechanism;
    struct Row {
        const char *name;
        M withInterface; // the HID camera control flag set
        M withoutInterface;
        bool hold;
        bool iris;
    };
    constexpr M P = M::PropertyPolling;
    const Row rows[kCameraModelCount] = {
        {"QD-410WKS", P, P, false, false},
        {"QD-470WKS", P, P, false, false},
        {"QD-470WKS V1", P, P, false, false},
        {"RMS5100XT", P, P, false, false},
        {"RMS-3000", P, P, true, false},
        {"TMS-3000", P, P, false, false},
        {"TMS-3000 ", P, P, true, false},
        {"PLX-3000QF", P, P, false, false},
        {"Gen UVC Capture Cam1", M::CameraKeyReports, M::FrameMarker, false, false},
        {"Gen PAL Capture Cam2", M::CameraKeyReports, M::FrameMarker, false, false},
        {"Gen Video Camera V3", P, P, false, false},
        {"Gen Cam V4", P, P, false, false},
        {"Gen HD Cam V5", P, P, false, false},
        {"CELLPROBER-CAMX", P, P, false, false},
        {"QG-470WKS", P, P, false, true},
        {"QE-410WKS", P, P, false, true},
    };
    for (int i = 0; i < kCameraModelCount; ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + " '" + row.name + "'");
        const CameraModel &model = g_CameraModels[static_cast<std::size_t>(i)];
        ASSERT_EQ(std::string(model.szName), row.name);
        for (const bool open : {true, false}) {
            SCOPED_TRACE(open ? "interface open" : "interface closed");
            const CameraButtonChoice choice = SelectCameraButtonMechanism(model.traits, open);
            EXPECT_EQ(choice.mechanism, open ? row.withInterface : row.withoutInterface);
            // The variant matters only where the property is polled.
            EXPECT_EQ(choice.holdVariant, choice.mechanism == P && row.hold);
        }
        EXPECT_EQ(ReadsIrisButton(model.traits), row.iris);
    }
}

} // namespace
