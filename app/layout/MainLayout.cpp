/*
 * Works out where the main window's controls go and returns lists of id and rectangle; it moves no
 * widget and keeps no state beyond constant tables built on first use. Fixed controls and the
 * thumbnail panel come from row tables whose small functions turn the layout size and panel state
 * into a rectangle. Picture slots take a longer path: the inputs are cut down to an available
 * area, the area becomes a grid, and the display mode picks one, two or four slots from it. Full
 * display has its own placements, a list of ids to hide and a choice of monitor.
 */
#include "app/layout/MainLayout.h"

#include "app/layout/ControlIds.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace divari {

namespace {

constexpr int kPanelWidth = 246;       // P while the thumbnail panel is shown
// 15 less than kPanelWidth. The mode tabs add that 15 back in W - P + 15, so both give W - 231,
// the left edge of the shown panel; these numbers have to change together.
constexpr int kPanelTopShift = 231;    // Q: top-right buttons and save folder
// 5 more than Q: "Capture" starts at W - 236 - 95 = W - 331 and, being 100 wide, ends at W - 231,
// where the panel begins.
constexpr int kPanelCaptureShift = 236; // R: "Capture"

// What the size-dependent rectangles are expressed in.
struct Frame {
    int W;
    int H;
    int P;
    int Q;
    int R;
};

// With the panel hidden P, Q and R are all 0, so one set of row formulas serves both states.
Frame MakeFrame(int W, int H, bool panelShown)
{
    return {W, H, ThumbnailPanelWidth(panelShown), panelShown ? kPanelTopShift : 0,
            panelShown ? kPanelCaptureShift : 0};
}

// The rectangle is a plain function pointer, which only a lambda without captures converts to.
// Whatever a row depends on must therefore come in through Frame.
struct Row {
    int id;
    Rect (*rect)(const Frame &);
};

// Keeps the order of the table. Both pointers must belong to the same array, as their distance
// gives the size to reserve.
std::vector<Placement> Place(const Row *begin, const Row *end, const Frame &f)
{
    std::vector<Placement> out;
    out.reserve(static_cast<std::size_t>(end - begin));
    for (const Row *row = begin; row != end; ++row)
        out.push_back({row->id, row->rect(f)});
    return out;
}

// clang-format off
constexpr Row kFixedRows[] = {
    {kIdLogo,               [](const Frame &)   { return Rect{2, 0, 122, 52}; }},
    {kIdDeviceGroup,        [](const Frame &)   { return Rect{130, 0, 350, 52}; }},
    {kIdDeviceCombo,        [](const Frame &)   { return Rect{133, 20, 250, 20}; }},
    {kIdConnection,         [](const Frame &)   { return Rect{385, 10, 90, 35}; }},
    {kIdPatientNumberLabel, [](const Frame &)   { return Rect{500, 10, 100, 20}; }},
    {kIdPatientNumberEdit,  [](const Frame &)   { return Rect{500, 30, 100, 20}; }},
    {kIdNumberButton,       [](const Frame &)   { return Rect{600, 10, 100, 40}; }},
    {kIdModeTabs,           [](const Frame &f)  { return Rect{0, 50, f.W - f.P + 15, 25}; }},
    {kIdStrobeControl,      [](const Frame &f)  { return Rect{f.W - f.Q - 400, 50, 100, 20}; }},
    {kIdFullDisplay,        [](const Frame &f)  { return Rect{f.W - f.Q - 300, 50, 100, 20}; }},
    {kIdDelete,             [](const Frame &f)  { return Rect{f.W - f.Q - 200, 50, 100, 20}; }},
    {kIdSend,               [](const Frame &f)  { return Rect{f.W - f.Q - 500, 50, 100, 20}; }},
    {kIdSaveFolderLabel,    [](const Frame &f)  { return Rect{f.W - f.Q - 399, 3, 300, 20}; }},
    {kIdCreateOrOpen,       [](const Frame &f)  { return Rect{f.W - f.Q - 99, 3, 100, 20}; }},
    {kIdSaveFolderCombo,    [](const Frame &f)  { return Rect{f.W - f.Q - 399, 25, 400, 330}; }},
    {kIdCameraControl,      [](const Frame &f)  { return Rect{0, f.H - 25, 100, 25}; }},
    {kIdPrint,              [](const Frame &f)  { return Rect{110, f.H - 25, 100, 25}; }},
    {kIdRec,                [](const Frame &f)  { return Rect{300, f.H - 25, 100, 25}; }},
    {kIdWhiteBalance,       [](const Frame &f)  { return Rect{500, f.H - 25, 100, 25}; }},
    {kIdFreezeJpgSave,      [](const Frame &f)  { return Rect{f.W - f.P - 420, f.H - 25, 200, 25}; }},
    {kIdFreeze,             [](const Frame &f)  { return Rect{f.W - f.P - 200, f.H - 25, 100, 25}; }},
    {kIdCapture,            [](const Frame &f)  { return Rect{f.W - f.R - 95, f.H - 25, 100, 25}; }},
};

// Used only while the panel is shown, so the shift of 231 is written out instead of read from Q.
// The hide button at W - 331 starts where "Delete" ends, at W - Q - 100.
constexpr Row kPanelShownRows[] = {
    {kIdThumbnailFileName,  [](const Frame &f)  { return Rect{f.W - 231, 0, 233, 25}; }},
    {kIdThumbnailTabs,      [](const Frame &f)  { return Rect{f.W - 231, 25, 246, f.H - 25}; }},
    {kIdThumbnailList,      [](const Frame &f)  { return Rect{f.W - 231, 50, 233, f.H - 35}; }},
    {kIdThumbnailHide,      [](const Frame &f)  { return Rect{f.W - 331, 50, 100, 20}; }},
};

// With Q at 0 "Delete" ends at W - 100, so the button still follows it directly.
constexpr Row kPanelHiddenRows[] = {
    {kIdThumbnailHide,      [](const Frame &f)  { return Rect{f.W - 100, 50, 100, 20}; }},
};
// clang-format on

// A run of Option-tab controls stacked 20 pixels apart, one per id.
struct OptionColumn {
    std::vector<int> ids;
    // Rectangle of the first id; the later ones differ from it only in y.
    Rect first;
};

const std::vector<OptionColumn> &OptionColumns()
{
    // Columns that belong together start at the same y so that their rows line up. The template
    // edit stands alone because it is 100 narrower than the three edits below it, which leaves
    // room for "Select" at 300 and "Edit" at 350.
    static const std::vector<OptionColumn> columns = {
        {{kIdQuickKeyGroup}, {0, 80, 430, 120}},
        {{kIdCaptureKeyLabel, kIdRecordKeyLabel, kIdFreezeKeyLabel, kIdWbKeyLabel}, {30, 100, 100, 20}},
        // The key edits give "Config Start" the room its other caption,
        // "Please press the key.", needs inside the group.
        {{kIdCaptureKeyEdit, kIdRecordKeyEdit, kIdFreezeKeyEdit, kIdWbKeyEdit}, {150, 100, 125, 20}},
        {{kIdCaptureKeyConfig, kIdRecordKeyConfig, kIdFreezeKeyConfig, kIdWbKeyConfig}, {275, 100, 150, 20}},
        {{kIdConnectionOptionGroup}, {0, 200, 430, 50}},
        {{kIdAutoConnectionCheck}, {10, 220, 400, 20}},
        {{kIdDisplayOptionGroup}, {0, 300, 430, 50}},
        {{kIdOneToOneCheck}, {10, 320, 400, 20}},
        {{kIdReportGroup}, {0, 370, 430, 140}},
        {{kIdTemplateFileLabel, kIdDoctorLabel, kIdHospitalIdLabel, kIdReportLabel}, {10, 390, 150, 20}},
        {{kIdTemplateFileEdit}, {150, 390, 150, 20}},
        {{kIdDoctorEdit, kIdHospitalIdEdit, kIdReportEdit}, {150, 410, 250, 20}},
        {{kIdTemplateSelect}, {300, 390, 50, 20}},
        {{kIdTemplateEdit}, {350, 390, 50, 20}},
        {{kIdReportSave}, {10, 470, 390, 20}},
        {{kIdJpgSaveOptionGroup}, {0, 540, 430, 50}},
        {{kIdAutoDateFolderCheck}, {10, 560, 400, 20}},
        {{kIdDicomOptionGroup}, {0, 600, 430, 50}},
        {{kIdDicomSetting}, {10, 620, 150, 20}},
    };
    return columns;
}

// Equal to the height of the stacked controls, so they touch without overlapping; a taller control
// in a column needs a larger step.
constexpr int kOptionRowStep = 20;

// Rounds towards minus infinity, where a bare cast would round towards zero: -0.5 gives -1, not 0.
int Floor(double v)
{
    return static_cast<int>(std::floor(v));
}

// Available picture area after the window, panel and 1:1 limits.
struct PictureArea {
    int A;     // height
    double B;  // width, fractional
    double F;  // height / width of the picture shape
    int T;     // width trim of a standard-definition main picture
    int C;     // 1:1 width of a standard-definition picture
};

// The order matters: the width follows from the height, is then limited by the window or panel,
// and only then by the 1:1 size. There is no lower limit, so H has to be above 105 and, with the
// panel shown, W above 246.
PictureArea ComputeArea(const PictureAreaInputs &in)
{
    PictureArea area{};
    area.A = in.H - 105;
    // 1.5 and 1.778 are the rounded inverses of the two values of F below. Change them in pairs,
    // or F * B no longer leads back to the height A.
    area.B = area.A * (in.sdPicture ? 1.5 : 1.778);
    if (!in.panelShown)
        area.B = std::min(static_cast<double>(in.W), area.B);
    else if (area.B > in.W - kPanelWidth)
        // Exactly the room left of the panel: a wider picture would begin
        // left of the window, its first columns and the notices on it cut.
        area.B = in.W - kPanelWidth;
    // Height and width are capped separately, each to one pixel less than the capture size. With H
    // = 720 and a 640 x 480 capture, A goes from 615 to 479; a B of 922.5 becomes 639.
    if (in.camera1_1) {
        if (area.A > in.capHeight)
            area.A = in.capHeight - 1;
        if (area.B > in.capWidth)
            area.B = in.capWidth - 1;
    }
    area.F = in.sdPicture ? 0.6667 : 0.5625;
    // For other pictures T and C keep the 0 given by the initializer. A capWidth of 720 gives C =
    // 730 for a wide picture and 660 otherwise.
    if (in.sdPicture) {
        area.T = 60;
        area.C = in.wideSdPicture ? in.capWidth + 10 : in.capWidth - 60;
    }
    return area;
}

// Slot grid shared by all modes: mode 0 uses one fullW x fullH slot at
// (x0, y0); mode 1 two halfW x fullH slots at x0 and x1; mode 2 four
// halfW x fullH/2 slots, the second row fullH/2 lower.
struct SlotGrid {
    int x0;
    int x1;
    int y0;
    int fullW;
    int fullH;
    int halfW;
};

// Example: W = 1280, H = 720, panel shown, not standard definition. B is cut from 1093.47 to 1034,
// so x0 = 517 - 517 = 0, x1 = 517, y0 = 285 - 290 + 95 = 90, fullW = 1034, fullH = 581 and halfW =
// 517.
SlotGrid ScaledGrid(const PictureAreaInputs &in, const PictureArea &area)
{
    const int P = ThumbnailPanelWidth(in.panelShown);
    const int b = Floor(area.B);
    const int halfB = Floor(area.B * 0.5);
    SlotGrid g{};
    g.x0 = (in.W - P) / 2 - halfB;
    // For a width of zero or more halfB equals b / 2, so the second slot starts exactly where the
    // first ends.
    g.x1 = g.x0 + halfB;
    g.y0 = (in.H - 150) / 2 - Floor(area.F * area.B * 0.5) + 95;
    // The trim applies to the single picture of mode 0 only; halfW is taken from the untrimmed
    // width.
    g.fullW = b - area.T;
    g.fullH = Floor(area.F * area.B);
    g.halfW = b / 2;
    return g;
}

// 1:1 mode: the picture is shown at its own pixel size where it fits.
SlotGrid OneToOneGrid(const PictureAreaInputs &in, const PictureArea &area)
{
    const int ch = in.capHeight;
    // Middle of the room left of the panel, or of the whole width without it.
    const int X = in.panelShown ? (in.W - kPanelWidth) / 2 : in.W / 2;
    const int a = area.A;
    const int b = Floor(area.B);
    const int halfB = Floor(area.B * 0.5);
    const int C = area.C;
    SlotGrid g{};
    // Also taken when there was room to spare, because ComputeArea has then lowered A to capHeight
    // - 1. Only an A equal to capHeight goes on to the cases below.
    if (ch > area.A) {
        g.x0 = X - halfB;
        g.halfW = b / 2;
        g.x1 = g.x0 + g.halfW;
        g.y0 = in.panelShown ? (in.H - 150) / 2 - Floor(area.A * 0.5) + 95
                             : (in.H - 75) / 2 - ch / 2 + 100;
        g.fullW = b;
        g.fullH = a;
    } else if (!in.panelShown || area.B > C) {
        // With the panel shown the four-slot top row is at
        // (H - 150) / 2 - t + 100 with t = c_h / 2: the same row.
        g.x0 = X - C / 2;
        g.halfW = C / 2;
        g.x1 = X;
        g.y0 = (in.H - 150) / 2 - ch / 2 + 100;
        g.fullW = C;
        g.fullH = ch;
    } else {
        g.x0 = X - halfB;
        g.halfW = b / 2;
        g.x1 = g.x0 + halfB;
        g.y0 = (in.H - 150) / 2 - Floor(area.F * area.B * 0.5);
        g.fullW = b;
        g.fullH = Floor(area.F * area.B);
    }
    return g;
}

std::vector<Placement> SlotsForMode(const SlotGrid &g, int mode)
{
    switch (mode) {
    case kModeNormal:
        return {{kIdMainPicture, {g.x0, g.y0, g.fullW, g.fullH}}};
    case kModeTwoCapture:
        return {{kIdMainPicture, {g.x0, g.y0, g.halfW, g.fullH}},
                {kIdPictureSlot1, {g.x1, g.y0, g.halfW, g.fullH}}};
    case kModeFourCapture: {
        // An odd height loses its last pixel row: 581 gives two rows of 290.
        const int t = g.fullH / 2;
        return {{kIdMainPicture, {g.x0, g.y0, g.halfW, t}},
                {kIdPictureSlot1, {g.x1, g.y0, g.halfW, t}},
                {kIdPictureSlot2, {g.x0, g.y0 + t, g.halfW, t}},
                {kIdPictureSlot3, {g.x1, g.y0 + t, g.halfW, t}}};
    }
    default:
        return {};
    }
}

} // namespace

// ComputeArea and OneToOneGrid read kPanelWidth directly, so a new panel width belongs in the
// constant, not here.
int ThumbnailPanelWidth(bool panelShown)
{
    return panelShown ? kPanelWidth : 0;
}

std::vector<Placement> FixedControlPlacements(int W, int H, bool panelShown)
{
    return Place(std::begin(kFixedRows), std::end(kFixedRows), MakeFrame(W, H, panelShown));
}

std::vector<Placement> ThumbnailPanelPlacements(int W, int H, bool panelShown)
{
    const Frame f = MakeFrame(W, H, panelShown);
    if (panelShown)
        return Place(std::begin(kPanelShownRows), std::end(kPanelShownRows), f);
    return Place(std::begin(kPanelHiddenRows), std::end(kPanelHiddenRows), f);
}

// kIdNumberButton also has a row in kFixedRows, 40 high. Whichever list is applied last decides
// its size, so this one has to follow FixedControlPlacements.
std::vector<Placement> WorklistButtonPlacements()
{
    // "NUMBER" gives the lower half of its place to "Worklist": the save
    // folder begins right of it on the smallest window.
    return {{kIdNumberButton, {600, 10, 100, 20}}, {kIdWorklist, {600, 30, 100, 20}}};
}

const std::vector<Placement> &OptionTabPlacements()
{
    // Expanded once, on the first call; the returned reference stays valid until the program ends.
    // The four key labels, for example, get y = 100, 120, 140 and 160.
    static const std::vector<Placement> placements = [] {
        std::vector<Placement> out;
        for (const OptionColumn &column : OptionColumns()) {
            Rect rect = column.first;
            for (int id : column.ids) {
                out.push_back({id, rect});
                rect.y += kOptionRowStep;
            }
        }
        return out;
    }();
    return placements;
}

std::vector<Placement> PictureSlotPlacements(const PictureAreaInputs &in, int mode)
{
    // Rejects other modes, such as that of the "Option" tab, before anything is computed.
    if (mode < kModeNormal || mode > kModeFourCapture)
        return {};
    const PictureArea area = ComputeArea(in);
    const SlotGrid grid = in.camera1_1 ? OneToOneGrid(in, area) : ScaledGrid(in, area);
    return SlotsForMode(grid, mode);
}

// The panel's 246 pixels are added to the outer width only while it is shown: a layout of 1280 x
// 720 gives 1296 x 758 with the panel and 1050 x 758 without.
Size WindowSizeFor(int W, int H, bool panelShown)
{
    return {W + ThumbnailPanelWidth(panelShown) - 230, H + 38};
}

// The order of kColumn is the order on screen: six buttons of 50 pixels fill y = 0 to 300 whatever
// the window height, and the picture takes all the width beyond 80.
std::vector<Placement> FullDisplayPlacements(int winW, int winH)
{
    constexpr int kColumnWidth = 80;
    constexpr int kButtonHeight = 50;
    static constexpr int kColumn[] = {kIdFullDisplay, kIdCapture, kIdRec,
                                      kIdWhiteBalance, kIdFreeze, kIdStrobeControl};
    std::vector<Placement> out;
    out.push_back({kIdMainPicture, {kColumnWidth, 0, winW - kColumnWidth, winH}});
    int y = 0;
    for (int id : kColumn) {
        out.push_back({id, {0, y, kColumnWidth, kButtonHeight}});
        y += kButtonHeight;
    }
    return out;
}

// Must share no id with FullDisplayPlacements, or a control placed there would be hidden.
const std::vector<int> &FullDisplayHiddenIds()
{
    static const std::vector<int> ids = {
        kIdDeviceCombo,
        kIdDeviceGroup,
        kIdConnection,
        kIdModeTabs,
        kIdPictureSlot1,
        kIdPictureSlot2,
        kIdPictureSlot3,
        kIdThumbnailHide,
        kIdThumbnailList,
        kIdThumbnailTabs,
        kIdSaveFolderLabel,
        kIdCreateOrOpen,
        kIdThumbnailFileName,
        kIdSaveFolderCombo,
        kIdCameraControl,
        kIdPrint,
        kIdDelete,
        kIdLogo,
        kIdFreezeJpgSave,
        kIdSend,
        kIdWorklist,
    };
    return ids;
}

int MonitorIndexForPoint(const std::vector<Rect> &monitors, int x, int y)
{
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect &m = monitors[i];
        // Right and bottom edges are exclusive, so a point on a shared border has one owner: x =
        // 1920 is outside a monitor spanning 0 to 1920 and inside the one starting there.
        if (x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h)
            return static_cast<int>(i);
    }
    // An empty list also ends here, so a caller must check for that before using the result as an
    // index.
    return 0;
}

Rect FullDisplayArea(const std::vector<Rect> &monitors, int x, int y, Size fallback)
{
    // Has to come first, since index 0 would be out of range in an empty list.
    if (monitors.empty())
        return {0, 0, fallback.w, fallback.h};
    return monitors[static_cast<std::size_t>(MonitorIndexForPoint(monitors, x, y))];
}

} // namespace divari
