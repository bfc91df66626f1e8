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

TEST(CameraButtonMechanism, ChosenByTheExactDeviceName)
{
    struct Case {
        const char *name;
        bool hidCameraControl;
        CameraButtonMechanism mechanism;
        bool hold;
    };
    const Case cases[] = {
        {"Gen UVC Capture Cam1", true, CameraButtonMechanism::CameraKeyReports, false},
        {"Gen PAL Capture Cam2", true, CameraButtonMechanism::CameraKeyReports, false},
        {"Gen UVC Capture Cam1", false, CameraButtonMechanism::FrameMarker, false},
        {"Gen PAL Capture Cam2", false, CameraButtonMechanism::FrameMarker, false},
        {"RMS-3000", false, CameraButtonMechanism::PropertyPolling, true},
        {"TMS-3000 ", false, CameraButtonMechanism::PropertyPolling, true},
        // Without its trailing blank the name is another model's.
        {"TMS-3000", false, CameraButtonMechanism::PropertyPolling, false},
        {"QD-410WKS", true, CameraButtonMechanism::PropertyPolling, false},
        {"Gen UVC Capture Cam1 ", false, CameraButtonMechanism::PropertyPolling, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.name + "'");
        const CameraButtonChoice choice = SelectCameraButtonMechanism(c.name, c.hidCameraControl);
        EXPECT_EQ(choice.mechanism, c.mechanism);
        EXPECT_EQ(choice.holdVariant, c.hold);
    }
    EXPECT_TRUE(ReadsIrisButton("QG-470WKS"));
    EXPECT_TRUE(ReadsIrisButton("QE-410WKS"));
    EXPECT_FALSE(ReadsIrisButton("QD-470WKS"));
}

} // namespace
