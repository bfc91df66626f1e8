// Main window layout arithmetic. Every expected rectangle below was worked
// out by hand from the layout rules; "/ 2" on integers truncates toward
// zero, fractional values are floored.
#include "app/layout/MainLayout.h"
#include "app/layout/ControlIds.h"
#include "models/CameraModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace divari {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads sit in divari itself;
// inside the unnamed namespace below they would not be found that way. With them a failed
// comparison prints the numbers of the rectangle, which can be checked against the arithmetic
// written beside the cases.
void PrintTo(const Rect &r, std::ostream *os)
{
    *os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

void PrintTo(const Placement &p, std::ostream *os)
{
    *os << p.id << " ";
    PrintTo(p.rect, os);
}

void PrintTo(const Size &s, std::ostream *os)
{
    *os << s.w << " x " << s.h;
}

namespace {

// Turns a placement list into a map keyed by control id, so that tests which use it compare ids
// and rectangles without depending on the order of the list. Tests for which order matters compare
// the vectors directly.
std::map<int, Rect> ById(const std::vector<Placement> &placements)
{
    std::map<int, Rect> out;
    for (const Placement &p : placements) {
        // emplace() keeps the first rectangle and returns false when the id is already there.
        // Without this check a control placed twice would vanish in the map and the comparison
        // could still pass. EXPECT records the failure and lets the loop go on, so further
        // repeated ids are reported too.
        EXPECT_TRUE(out.emplace(p.id, p.rect).second) << "id placed twice: " << p.id;
    }
    return out;
}

// Sets only the window size and the panel flag; the other inputs keep the defaults of
// PictureAreaInputs. Sd and OneToOne take such a value, change their own copy and return it, so
// they can be nested as in OneToOne(Sd(Inputs(...))).
PictureAreaInputs Inputs(int W, int H, bool shown)
{
    PictureAreaInputs in;
    in.W = W;
    in.H = H;
    in.panelShown = shown;
    return in;
}

// The picture of the model in that row of the table.
PictureAreaInputs Sd(PictureAreaInputs in, int capW, int capH, int model)
{
    in.sdPicture = true;
    in.capWidth = capW;
    in.capHeight = capH;
    // The flag is read from the real model table, so the expected rectangles depend on which row
    // stands at that index. With a capture width of 720 the 1:1 cases expect 720 - 60 = 660 for
    // model 0 and 720 + 10 = 730 for model 9. Reordering the table would change these results
    // without any change to the layout code.
    in.wideSdPicture = g_CameraModels[static_cast<std::size_t>(model)].traits.wideSdPicture;
    return in;
}

// Leaves the SD fields alone, so a value that went through Sd stays an SD picture. The capture
// size given here replaces the one Sd has set; the nested cases pass the same size to both.
PictureAreaInputs OneToOne(PictureAreaInputs in, int capW, int capH)
{
    in.camera1_1 = true;
    in.capWidth = capW;
    in.capHeight = capH;
    return in;
}

// One row of a slot table. The mode is a plain int handed straight to the layout function, and
// expected is a vector, so the order of the slots belongs to the result.
struct SlotCase {
    std::string name;
    PictureAreaInputs in;
    int mode;
    std::vector<Placement> expected;
};

// Compares whole vectors: a missing slot, an extra one or a different order fails just as a wrong
// rectangle does. The trace adds the case name to the message, and EXPECT lets the remaining cases
// run after a failure.
void CheckSlots(const std::vector<SlotCase> &cases)
{
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureSlotPlacements(c.in, c.mode), c.expected);
    }
}

// Short names for the tables. S0 and S1 are the left and right columns of the first row, S2 and S3
// those of the second; mode 1 uses the first two and mode 0 only S0.
constexpr int S0 = kIdMainPicture;
constexpr int S1 = kIdPictureSlot1;
constexpr int S2 = kIdPictureSlot2;
constexpr int S3 = kIdPictureSlot3;

// In these cases A is the window height less 105, for example 768 - 105 = 663. B is A times 1.778,
// or times 1.5 for an SD picture, and is cut to the window width less the panel when it is larger.
// The height then comes back from B with the factor 0.5625 or 0.6667, so a cut in width also
// lowers the picture.
TEST(PictureSlots, ScaledToTheWindow)
{
    // The column width is floor(B) / 2, while the right column begins floor(B / 2) after the left
    // one. For positive sizes both give the same number, such as 589 for 1178.814. They part only
    // below zero: B = -8.89 gives -9 / 2 = -4 for the width but floor(-4.445) = -5 for the offset.
    // The last case exists to hold that difference, so the two expressions must not be merged.
    CheckSlots({
        // A = 663, B = 663 * 1.778 = 1178.814, h = floor(663.08) = 663,
        // x0 = 1366/2 - floor(589.407) = 94, y0 = 618/2 - floor(331.54) + 95 = 73.
        {"16:9 1366x768 hidden, mode 0", Inputs(1366, 768, false), kModeNormal, {{S0, {94, 73, 1178, 663}}}},
        // w = 1178/2 = 589, right column at 94 + floor(589.407) = 683.
        {"16:9 1366x768 hidden, mode 1",
         Inputs(1366, 768, false),
         kModeTwoCapture,
         {{S0, {94, 73, 589, 663}}, {S1, {683, 73, 589, 663}}}},
        // hh = 663/2 = 331, second row at 73 + 331 = 404.
        {"16:9 1366x768 hidden, mode 2",
         Inputs(1366, 768, false),
         kModeFourCapture,
         {{S0, {94, 73, 589, 331}},
          {S1, {683, 73, 589, 331}},
          {S2, {94, 404, 589, 331}},
          {S3, {683, 404, 589, 331}}}},
        // B = 663 * 1.5 = 994.5, h = floor(0.6667 * 994.5 = 663.03) = 663,
        // x0 = 683 - 497 = 186, y0 = 309 - floor(331.52) + 95 = 73,
        // width floor(B) - 60 = 934: same left edge, 60 narrower.
        {"SD 1366x768 hidden, mode 0",
         Sd(Inputs(1366, 768, false), 720, 480, 0),
         kModeNormal,
         {{S0, {186, 73, 934, 663}}}},
        // The trim is for the single picture only: w = 994/2 = 497.
        {"SD 1366x768 hidden, mode 1",
         Sd(Inputs(1366, 768, false), 720, 480, 0),
         kModeTwoCapture,
         {{S0, {186, 73, 497, 663}}, {S1, {683, 73, 497, 663}}}},
        {"SD 1366x768 hidden, mode 2",
         Sd(Inputs(1366, 768, false), 720, 480, 0),
         kModeFourCapture,
         {{S0, {186, 73, 497, 331}},
          {S1, {683, 73, 497, 331}},
          {S2, {186, 404, 497, 331}},
          {S3, {683, 404, 497, 331}}}},
        // B = 1178.814 fits both ways; the centre moves from 1920/2 = 960 to
        // (1920 - 246)/2 = 837: x0 = 960 - 589 = 371 and 837 - 589 = 248.
        {"16:9 1920x768 hidden", Inputs(1920, 768, false), kModeNormal, {{S0, {371, 73, 1178, 663}}}},
        {"16:9 1920x768 shown", Inputs(1920, 768, true), kModeNormal, {{S0, {248, 73, 1178, 663}}}},
        // Shown, B = 1178.814 > 1366 - 246 = 1120, so B = 1120 (the room
        // left of the panel); h = floor(630) = 630, x0 = 560 - 560 = 0,
        // y0 = 309 - 315 + 95 = 89.
        {"16:9 1366x768 shown, too wide", Inputs(1366, 768, true), kModeNormal, {{S0, {0, 89, 1120, 630}}}},
        // An odd room: W = 1367, B = 1121, x0 = 560 - 560 = 0, h = floor(630.56) = 630,
        // y0 = 309 - floor(315.28) + 95 = 89; nothing begins left of the window.
        {"16:9 1367x768 shown, too wide",
         Inputs(1367, 768, true),
         kModeTwoCapture,
         {{S0, {0, 89, 560, 630}}, {S1, {560, 89, 560, 630}}}},
        // Hidden, A = 895, B = 1591.31 limited to W = 1366; h = floor(768.375) = 768,
        // x0 = 683 - 683 = 0, y0 = 850/2 - floor(384.19) + 95 = 136.
        {"16:9 1366x1000 hidden, limited to the width",
         Inputs(1366, 1000, false),
         kModeNormal,
         {{S0, {0, 136, 1366, 768}}}},
        // A = 44, B = 78.232, h = floor(44.0055) = 44, x0 = 683 - 39 = 644,
        // y0 = (-1)/2 - floor(22.003) + 95 = 0 - 22 + 95 = 73 (floor would give 72).
        {"H 149: (H - 150)/2 truncates", Inputs(1366, 149, false), kModeNormal, {{S0, {644, 73, 78, 44}}}},
        // A = -5, B = -8.89; b = -9, floor(B/2) = -5, h = floor(-5.0006) = -6,
        // x0 = 683 + 5 = 688, x1 = 688 - 5 = 683, w = -9/2 = -4, hh = -6/2 = -3,
        // y0 = -50/2 - floor(-2.5003) + 95 = -25 + 3 + 95 = 73.
        {"H 100: floor and truncation on negatives",
         Inputs(1366, 100, false),
         kModeFourCapture,
         {{S0, {688, 73, -4, -3}},
          {S1, {683, 73, -4, -3}},
          {S2, {688, 70, -4, -3}},
          {S3, {683, 70, -4, -3}}}},
    });
}

// An A above the capture height is cut to one less than it, so 663 against 480 becomes 479 and
// falls into the c_h > A group. The c_h <= A group is therefore reached only when both are equal,
// which is why its cases use a window height of 585: 585 - 105 = 480. One pixel more or less would
// move them to the other group.
TEST(PictureSlots, OneToOneCases)
{
    // The groups do not share one vertical formula. Hidden with c_h > A starts from (H - 75) / 2
    // and adds 100, shown with c_h > A starts from (H - 150) / 2 and adds 95, and shown with B <=
    // C adds nothing. The last one can give a negative top, and -23 and -3 are expected as they
    // are, not raised to 0. An odd width loses a pixel when split: 639 becomes two columns of 319.
    CheckSlots({
        // c_h > A, hidden. A = 663 > 480 -> 479; B = 1178.814 > 640 -> 639.
        // X = 683, x0 = 683 - floor(319.5) = 364, y0 = 693/2 - 240 + 100 = 206,
        // s = 639/2 = 319, x1 = 364 + 319 = 683, mode 2 t = 479/2 = 239.
        {"c_h > A, hidden, mode 0",
         OneToOne(Inputs(1366, 768, false), 640, 480),
         kModeNormal,
         {{S0, {364, 206, 639, 479}}}},
        {"c_h > A, hidden, mode 1",
         OneToOne(Inputs(1366, 768, false), 640, 480),
         kModeTwoCapture,
         {{S0, {364, 206, 319, 479}}, {S1, {683, 206, 319, 479}}}},
        {"c_h > A, hidden, mode 2",
         OneToOne(Inputs(1366, 768, false), 640, 480),
         kModeFourCapture,
         {{S0, {364, 206, 319, 239}},
          {S1, {683, 206, 319, 239}},
          {S2, {364, 445, 319, 239}},
          {S3, {683, 445, 319, 239}}}},
        // c_h > A, shown. A = 795 -> 719; B = 1413.51 > 1354 -> 1384 > 1280 -> 1279.
        // X = 1354/2 = 677, x0 = 677 - 639 = 38, y0 = 750/2 - floor(359.5) + 95 = 111,
        // s = 639, x1 = 677, mode 2 t = 359.
        {"c_h > A, shown, mode 0",
         OneToOne(Inputs(1600, 900, true), 1280, 720),
         kModeNormal,
         {{S0, {38, 111, 1279, 719}}}},
        {"c_h > A, shown, mode 1",
         OneToOne(Inputs(1600, 900, true), 1280, 720),
         kModeTwoCapture,
         {{S0, {38, 111, 639, 719}}, {S1, {677, 111, 639, 719}}}},
        {"c_h > A, shown, mode 2",
         OneToOne(Inputs(1600, 900, true), 1280, 720),
         kModeFourCapture,
         {{S0, {38, 111, 639, 359}},
          {S1, {677, 111, 639, 359}},
          {S2, {38, 470, 639, 359}},
          {S3, {677, 470, 639, 359}}}},
        // c_h <= A, hidden, SD model 9: C = 720 + 10 = 730. A = 480 = c_h, B = 720.
        // X = 683, x0 = 683 - 365 = 318, y0 = 435/2 - 240 + 100 = 77, s = 365, t = 480.
        {"c_h <= A, hidden, mode 0",
         OneToOne(Sd(Inputs(1366, 585, false), 720, 480, 9), 720, 480),
         kModeNormal,
         {{S0, {318, 77, 730, 480}}}},
        {"c_h <= A, hidden, mode 1",
         OneToOne(Sd(Inputs(1366, 585, false), 720, 480, 9), 720, 480),
         kModeTwoCapture,
         {{S0, {318, 77, 365, 480}}, {S1, {683, 77, 365, 480}}}},
        {"c_h <= A, hidden, mode 2",
         OneToOne(Sd(Inputs(1366, 585, false), 720, 480, 9), 720, 480),
         kModeFourCapture,
         {{S0, {318, 77, 365, 240}},
          {S1, {683, 77, 365, 240}},
          {S2, {318, 317, 365, 240}},
          {S3, {683, 317, 365, 240}}}},
        // Not SD: C = 0, so with A = c_h = 480 the slot has no width.
        // B = 853.44, X = 683, y0 = 77.
        {"c_h <= A, hidden, not SD",
         OneToOne(Inputs(1366, 585, false), 1280, 480),
         kModeNormal,
         {{S0, {683, 77, 0, 480}}}},
        // c_h <= A, shown, B > C: SD model 0, C = 720 - 60 = 660, B = 720 > 660.
        // X = 1120/2 = 560, x0 = 560 - 330 = 230, y0 = 77, s = 330,
        // mode 2 y0 = 217 - 240 + 100 = 77, t = 240.
        {"c_h <= A, shown, B > C, mode 0",
         OneToOne(Sd(Inputs(1366, 585, true), 720, 480, 0), 720, 480),
         kModeNormal,
         {{S0, {230, 77, 660, 480}}}},
        {"c_h <= A, shown, B > C, mode 1",
         OneToOne(Sd(Inputs(1366, 585, true), 720, 480, 0), 720, 480),
         kModeTwoCapture,
         {{S0, {230, 77, 330, 480}}, {S1, {560, 77, 330, 480}}}},
        {"c_h <= A, shown, B > C, mode 2",
         OneToOne(Sd(Inputs(1366, 585, true), 720, 480, 0), 720, 480),
         kModeFourCapture,
         {{S0, {230, 77, 330, 240}},
          {S1, {560, 77, 330, 240}},
          {S2, {230, 317, 330, 240}},
          {S3, {560, 317, 330, 240}}}},
        // c_h <= A, shown, B <= C: SD model 9, C = 730, B = 720.
        // F*B = 480.024 -> 480, half 240.012 -> 240; X = 560, x0 = 560 - 360 = 200,
        // y0 = 435/2 - 240 = -23 (no +95 here), x1 = 200 + 360 = 560, mode 2 t = 240.
        {"c_h <= A, shown, B <= C, mode 0",
         OneToOne(Sd(Inputs(1366, 585, true), 720, 480, 9), 720, 480),
         kModeNormal,
         {{S0, {200, -23, 720, 480}}}},
        {"c_h <= A, shown, B <= C, mode 1",
         OneToOne(Sd(Inputs(1366, 585, true), 720, 480, 9), 720, 480),
         kModeTwoCapture,
         {{S0, {200, -23, 360, 480}}, {S1, {560, -23, 360, 480}}}},
        {"c_h <= A, shown, B <= C, mode 2",
         OneToOne(Sd(Inputs(1366, 585, true), 720, 480, 9), 720, 480),
         kModeFourCapture,
         {{S0, {200, -23, 360, 240}},
          {S1, {560, -23, 360, 240}},
          {S2, {200, 217, 360, 240}},
          {S3, {560, 217, 360, 240}}}},
        // Same case reached through the panel limit: SD model 0, W = 800,
        // B = 720 > 554 -> 554 <= C = 660. F*B = 369.35 -> 369, half 184.68 -> 184.
        // X = 277, x0 = 277 - 277 = 0, y0 = 217 - 184 = 33, x1 = 277, t = 369/2 = 184.
        {"c_h <= A, shown, B <= C via panel limit",
         OneToOne(Sd(Inputs(800, 585, true), 720, 480, 0), 720, 480),
         kModeFourCapture,
         {{S0, {0, 33, 277, 184}},
          {S1, {277, 33, 277, 184}},
          {S2, {0, 217, 277, 184}},
          {S3, {277, 217, 277, 184}}}},
        // B equal to C still counts as B <= C: W = 906 gives B = 906 - 246 = 660 = C.
        // F*B = 440.02 -> 440, half 220.01 -> 220; X = 330, x0 = 330 - 330 = 0,
        // y0 = 217 - 220 = -3.
        {"c_h <= A, shown, B == C",
         OneToOne(Sd(Inputs(906, 585, true), 720, 480, 0), 720, 480),
         kModeNormal,
         {{S0, {0, -3, 660, 440}}}},
    });
}

// The option mode and values on either side of the range give an empty list. They must not fall
// back to the single picture, since the function takes any int as its mode.
TEST(PictureSlots, NoPictureOutsideModesZeroToTwo)
{
    EXPECT_TRUE(PictureSlotPlacements(Inputs(1366, 768, false), kModeOption).empty());
    EXPECT_TRUE(PictureSlotPlacements(Inputs(1366, 768, false), 4).empty());
    EXPECT_TRUE(PictureSlotPlacements(Inputs(1366, 768, false), -1).empty());
}

// Covers the complete set of fixed controls once, with the panel shown. Three different distances
// from the right edge are in play, P, Q and R, only 5 to 15 pixels apart. A control tied to the
// wrong one lands close to its place and is easy to miss by eye, but fails here.
TEST(FixedControls, PanelShownAt1366x768)
{
    // P = 246, Q = 231, R = 236.
    const std::map<int, Rect> expected = {
        {kIdLogo, {2, 0, 122, 52}},
        {kIdDeviceGroup, {130, 0, 350, 52}},
        {kIdDeviceCombo, {133, 20, 250, 20}},
        {kIdConnection, {385, 10, 90, 35}},
        {kIdPatientNumberLabel, {500, 10, 100, 20}},
        {kIdPatientNumberEdit, {500, 30, 100, 20}},
        {kIdNumberButton, {600, 10, 100, 40}},
        {kIdModeTabs, {0, 50, 1135, 25}},       // 1366 - 246 + 15
        {kIdStrobeControl, {735, 50, 100, 20}}, // 1366 - 231 - 400
        {kIdFullDisplay, {835, 50, 100, 20}},
        {kIdDelete, {935, 50, 100, 20}},
        {kIdSend, {635, 50, 100, 20}},           // 1366 - 231 - 500
        {kIdSaveFolderLabel, {736, 3, 300, 20}}, // 1366 - 231 - 399
        {kIdCreateOrOpen, {1036, 3, 100, 20}},
        {kIdSaveFolderCombo, {736, 25, 400, 330}},
        {kIdCameraControl, {0, 743, 100, 25}}, // 768 - 25
        {kIdPrint, {110, 743, 100, 25}},
        {kIdRec, {300, 743, 100, 25}},
        {kIdWhiteBalance, {500, 743, 100, 25}},
        {kIdFreezeJpgSave, {700, 743, 200, 25}}, // 1366 - 246 - 420
        {kIdFreeze, {920, 743, 100, 25}},        // 1366 - 246 - 200
        {kIdCapture, {1035, 743, 100, 25}},      // 1366 - 236 - 95
    };
    // Equality of the maps works both ways, so a control that is added to the layout without a row
    // in this table fails too.
    EXPECT_EQ(ById(FixedControlPlacements(1366, 768, true)), expected);
}

// Checks selected controls at other sizes and with the panel hidden, where P, Q and R are all 0.
// Two rows traced: hidden at 1366, the strobe button is at 1366 - 400 = 966; shown at 1920, the
// capture button is at 1920 - 236 - 95 = 1589.
TEST(FixedControls, DependOnPanelAndSize)
{
    struct Case {
        int W, H;
        bool shown;
        std::map<int, Rect> spot;
    };
    const std::vector<Case> cases = {
        // P = Q = R = 0.
        {1366, 768, false,
         {{kIdModeTabs, {0, 50, 1381, 25}},
          {kIdStrobeControl, {966, 50, 100, 20}},
          {kIdDelete, {1166, 50, 100, 20}},
          {kIdSaveFolderLabel, {967, 3, 300, 20}},
          {kIdCreateOrOpen, {1267, 3, 100, 20}},
          {kIdFreezeJpgSave, {946, 743, 200, 25}},
          {kIdFreeze, {1166, 743, 100, 25}},
          {kIdCapture, {1271, 743, 100, 25}}}},
        {1920, 1080, false,
         {{kIdModeTabs, {0, 50, 1935, 25}},
          {kIdFullDisplay, {1620, 50, 100, 20}},
          {kIdSaveFolderCombo, {1521, 25, 400, 330}},
          {kIdCameraControl, {0, 1055, 100, 25}},
          {kIdFreezeJpgSave, {1500, 1055, 200, 25}},
          {kIdCapture, {1825, 1055, 100, 25}}}},
        // P = 246, Q = 231, R = 236.
        {1920, 1080, true,
         {{kIdModeTabs, {0, 50, 1689, 25}},
          {kIdStrobeControl, {1289, 50, 100, 20}},
          {kIdSaveFolderLabel, {1290, 3, 300, 20}},
          {kIdCreateOrOpen, {1590, 3, 100, 20}},
          {kIdWhiteBalance, {500, 1055, 100, 25}},
          {kIdFreezeJpgSave, {1254, 1055, 200, 25}},
          {kIdFreeze, {1474, 1055, 100, 25}},
          {kIdCapture, {1589, 1055, 100, 25}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + (c.shown ? " shown" : " hidden"));
        const std::map<int, Rect> got = ById(FixedControlPlacements(c.W, c.H, c.shown));
        // The spot lists name only some controls, so the count guards the rest. It equals the
        // number of rows in the full table above, which means that hiding the panel moves controls
        // but removes none.
        EXPECT_EQ(got.size(), 22u);
        for (const auto &[id, rect] : c.spot) {
            // at() on the next line throws for an id that is not there. ASSERT leaves the test
            // first and names the id, at the price of skipping the remaining cases.
            ASSERT_TRUE(got.count(id)) << id;
            EXPECT_EQ(got.at(id), rect) << id;
        }
    }
}

// The panel begins at the window width less 231, not less its own width of 246: 1366 - 231 = 1135
// and 1920 - 231 = 1689. Tabs and list take their height from the window, 768 - 25 = 743 and 768 -
// 35 = 733.
TEST(ThumbnailPanel, ShownAndHidden)
{
    EXPECT_EQ(ThumbnailPanelWidth(true), 246);
    EXPECT_EQ(ThumbnailPanelWidth(false), 0);

    const std::map<int, Rect> shown1366 = {
        {kIdThumbnailFileName, {1135, 0, 233, 25}},
        {kIdThumbnailTabs, {1135, 25, 246, 743}},
        {kIdThumbnailList, {1135, 50, 233, 733}},
        {kIdThumbnailHide, {1035, 50, 100, 20}},
    };
    EXPECT_EQ(ById(ThumbnailPanelPlacements(1366, 768, true)), shown1366);

    const std::map<int, Rect> shown1920 = {
        {kIdThumbnailFileName, {1689, 0, 233, 25}},
        {kIdThumbnailTabs, {1689, 25, 246, 1055}},
        {kIdThumbnailList, {1689, 50, 233, 1045}},
        {kIdThumbnailHide, {1589, 50, 100, 20}},
    };
    EXPECT_EQ(ById(ThumbnailPanelPlacements(1920, 1080, true)), shown1920);

    // With the panel hidden only its hide button is placed, and it moves to the right edge at 1366
    // - 100 = 1266. Comparing the vector itself also proves that no other panel control is in the
    // list.
    EXPECT_EQ(ThumbnailPanelPlacements(1366, 768, false),
              (std::vector<Placement>{{kIdThumbnailHide, {1266, 50, 100, 20}}}));
}

// "Worklist" takes the lower half of "NUMBER": the save folder begins at
// x 720 on the smallest window (1350 wide with the panel shown).
TEST(FixedControls, WorklistSharesThePlaceOfNumberClearOfTheSaveFolder)
{
    // FixedControlPlacements gives the same number button a height of 40; here it is halved and
    // the worklist button fills the other 20. Where both lists are applied, this one has to come
    // second, or the number button covers the worklist button again.
    const std::map<int, Rect> got = ById(WorklistButtonPlacements());
    const std::map<int, Rect> expected = {{kIdNumberButton, {600, 10, 100, 20}},
                                          {kIdWorklist, {600, 30, 100, 20}}};
    EXPECT_EQ(got, expected);
    const Rect folder = ById(FixedControlPlacements(1350, 730, true)).at(kIdSaveFolderLabel);
    // Both buttons end at 600 + 100 = 700, which leaves 20 pixels before the folder label.
    // Touching it would still pass, overlapping would not.
    for (const auto &[id, rect] : got)
        EXPECT_LE(rect.x + rect.w, folder.x) << id;
}

// Checks the ids as a complete set and the rectangles by sample. The sampled rows show the grid:
// key row i is at y = 100 + 20 * i, so i = 3 gives 160, and the report rows go down from 390 in
// steps of 20.
TEST(OptionTab, ControlsAndRows)
{
    const std::map<int, Rect> got = ById(OptionTabPlacements());

    std::set<int> ids;
    for (const auto &entry : got)
        ids.insert(entry.first);
    // The ids are written as numbers on purpose of the comparison: a constant that gets another
    // value in ControlIds.h fails here, while the named constants further down would follow it
    // silently. The set sorts itself, so 1082 may stand between 1061 and 1063.
    const std::set<int> expectedIds = {
        1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044, 1045, 1046, 1047, 1050, 1051, 1052, 1053,
        1054, 1057, 1059, 1061, 1082, 1063, 1085, 1086, 1089, 1090, 1091, 1092, 1093, 1120, 1206, 1207,
    };
    EXPECT_EQ(ids, expectedIds);

    const std::map<int, Rect> spot = {
        {kIdQuickKeyGroup, {0, 80, 430, 120}},
        {kIdCaptureKeyLabel, {30, 100, 100, 20}},
        {kIdWbKeyLabel, {30, 160, 100, 20}},       // i = 3
        {kIdFreezeKeyEdit, {150, 140, 125, 20}},   // i = 2
        {kIdRecordKeyConfig, {275, 120, 150, 20}}, // i = 1
        {kIdOneToOneCheck, {10, 320, 400, 20}},
        {kIdReportGroup, {0, 370, 430, 140}},
        {kIdTemplateFileLabel, {10, 390, 150, 20}},
        {kIdHospitalIdLabel, {10, 430, 150, 20}}, // 1082 is the third label
        {kIdReportLabel, {10, 450, 150, 20}},
        {kIdTemplateFileEdit, {150, 390, 150, 20}},
        {kIdDoctorEdit, {150, 410, 250, 20}},
        {kIdReportEdit, {150, 450, 250, 20}},
        {kIdTemplateSelect, {300, 390, 50, 20}},
        {kIdTemplateEdit, {350, 390, 50, 20}},
        {kIdReportSave, {10, 470, 390, 20}},
        {kIdAutoDateFolderCheck, {10, 560, 400, 20}},
    };
    // at() throws if an id is absent; the set comparison above has then already reported which
    // one.
    for (const auto &[id, rect] : spot)
        EXPECT_EQ(got.at(id), rect) << id;
}

// The width changes by the panel width less 230, so a shown panel makes the window 16 wider than
// the given size and a hidden one 230 narrower. The height grows by 38 either way. The parentheses
// around Size keep the macro from splitting its argument at the comma.
TEST(WindowSize, AddsPanelAndFrame)
{
    EXPECT_EQ(WindowSizeFor(1366, 768, true), (Size{1382, 806}));   // 1366 + 246 - 230
    EXPECT_EQ(WindowSizeFor(1366, 768, false), (Size{1136, 806}));  // 1366 - 230
    EXPECT_EQ(WindowSizeFor(1920, 1080, true), (Size{1936, 1118}));
}

// The picture gives up an 80 pixel column on the left, 1920 - 80 = 1840, and keeps the full
// height. The buttons fill that column from the top in steps of 50, and their order in the vector
// is part of the check.
TEST(FullDisplay, PictureBesideButtonColumn)
{
    const std::vector<Placement> expected = {
        {kIdMainPicture, {80, 0, 1840, 1080}},
        {kIdFullDisplay, {0, 0, 80, 50}},
        {kIdCapture, {0, 50, 80, 50}},
        {kIdRec, {0, 100, 80, 50}},
        {kIdWhiteBalance, {0, 150, 80, 50}},
        {kIdFreeze, {0, 200, 80, 50}},
        {kIdStrobeControl, {0, 250, 80, 50}},
    };
    EXPECT_EQ(FullDisplayPlacements(1920, 1080), expected);

    // Nothing that stays visible in full display is hidden.
    const std::vector<int> &hidden = FullDisplayHiddenIds();
    for (const Placement &p : expected)
        EXPECT_EQ(std::count(hidden.begin(), hidden.end(), p.id), 0) << p.id;
    // Going through a set counts distinct ids, so an id listed twice cannot make up for one that
    // was dropped. Only the number is fixed here, not which ids they are.
    EXPECT_EQ(std::set<int>(hidden.begin(), hidden.end()).size(), 21u);
}

// A monitor contains its left and top edges but not its right and bottom ones. That way x = 1920
// belongs to the second monitor alone, and x = -1 is the last column of the monitor that starts at
// -1280. A point on no monitor gives index 0, the same answer as a point on the first.
TEST(Monitors, FirstContainingMonitorElseFirst)
{
    const std::vector<Rect> monitors = {
        {0, 0, 1920, 1080},
        {1920, 0, 1280, 1024},
        {-1280, 0, 1280, 1024},
    };
    struct Case {
        int x, y, index;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1919, 1079, 0},
        {1920, 10, 1},     // right edge belongs to the next monitor
        {3199, 1023, 1},
        {3200, 0, 0},      // beyond every monitor
        {2000, 1024, 0},   // below the second, beside the first
        {-1, 5, 2},
        {-1281, 5, 0},
        {100, -1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MonitorIndexForPoint(monitors, c.x, c.y), c.index) << c.x << "," << c.y;

    // Overlapping areas: the first listed wins.
    EXPECT_EQ(MonitorIndexForPoint({{0, 0, 100, 100}, {50, 50, 100, 100}}, 60, 60), 0);
    // An empty list gives 0 as well, although there is no element 0. A caller must test for an
    // empty list before it uses the index; FullDisplayArea has its own result for that case,
    // checked in the next test.
    EXPECT_EQ(MonitorIndexForPoint({}, 10, 10), 0);
}

TEST(Monitors, FullDisplayCoversTheWholeMonitorOfTheWindowCorner)
{
    // The second monitor is set 200 lower than the first. The corner (2500, 100) is therefore
    // within its columns but above its top, on no monitor at all, and falls back to the first.
    const std::vector<Rect> twoMonitors = {{0, 0, 1920, 1080}, {1920, 200, 1280, 1024}};
    const std::vector<Rect> leftOfPrimary = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}};
    const Size minimum{1366, 768};
    struct Case {
        const char *what;
        // A reference, so the vectors named in the table have to outlive it; they are declared
        // before it in the same test.
        const std::vector<Rect> &monitors;
        int x, y;
        Rect area;
    };
    const std::vector<Rect> none;
    const Case cases[] = {
        {"on the first", twoMonitors, 100, 50, {0, 0, 1920, 1080}},
        {"on the second, not at its origin", twoMonitors, 2500, 900, {1920, 200, 1280, 1024}},
        {"left of the first", leftOfPrimary, -600, 10, {-1280, 0, 1280, 1024}},
        {"corner above every monitor", twoMonitors, 2500, 100, {0, 0, 1920, 1080}},
        {"no monitor: the minimum size at the origin", none, 500, 300, {0, 0, 1366, 768}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FullDisplayArea(c.monitors, c.x, c.y, minimum), c.area) << c.what;
}

} // namespace
} // namespace divari
