#pragma once

#include "examination/DisplayMode.h"

#include <vector>

namespace divari {

// Client-pixel rectangle (x, y, width, height).
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool operator==(const Rect &) const = default;
};

struct Size {
    int w = 0;
    int h = 0;

    bool operator==(const Size &) const = default;
};

struct Placement {
    int id;
    Rect rect;

    bool operator==(const Placement &) const = default;
};

// Width the thumbnail panel takes from the layout (P).
int ThumbnailPanelWidth(bool panelShown);

// Top bar, mode tabs, top-right buttons, save-folder controls and bottom row,
// for layout size W x H.
std::vector<Placement> FixedControlPlacements(int W, int H, bool panelShown);

// Thumbnail panel: when shown 1022, 1016, 1005 and 1023; when hidden only 1023.
std::vector<Placement> ThumbnailPanelPlacements(int W, int H, bool panelShown);

// "NUMBER" and "Worklist" while a worklist is set (independent of the size).
std::vector<Placement> WorklistButtonPlacements();

// Controls of the "Option" tab (independent of the window size).
const std::vector<Placement> &OptionTabPlacements();

// What the picture area depends on.
struct PictureAreaInputs {
    int W = 0;
    int H = 0;
    bool panelShown = false;
    bool camera1_1 = false;
    bool sdPicture = false;
    int capWidth = 640;
    int capHeight = 480;
    // The model's standard-definition picture comes wider than the others'.
    bool wideSdPicture = false;
};

// Picture slots of display modes 0-2 in the order 1003, 1008, 1009, 1010
// (one, two or four of them); empty for any other mode.
std::vector<Placement> PictureSlotPlacements(const PictureAreaInputs &in, int mode);

// Outer window size set at start and when leaving full display.
Size WindowSizeFor(int W, int H, bool panelShown);

// Full display: picture 1003 beside a left column of buttons, for a window
// of winW x winH.
std::vector<Placement> FullDisplayPlacements(int winW, int winH);

// Controls hidden on entering full display.
const std::vector<int> &FullDisplayHiddenIds();

// Index of the first monitor whose area contains the point; 0 when none does.
int MonitorIndexForPoint(const std::vector<Rect> &monitors, int x, int y);

// The area full display covers: the whole monitor that holds the window's
// top-left corner (x, y), by MonitorIndexForPoint; `fallback` at 0,0 when
// there is no monitor.
Rect FullDisplayArea(const std::vector<Rect> &monitors, int x, int y, Size fallback);

} // namespace divari
