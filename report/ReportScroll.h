#pragma once

namespace divari {

// Screens up to this height show the page in a scrolling window.
inline constexpr int kReportScrollScreenHeight = 890;
// The window's height limits while the user resizes it.
inline constexpr int kReportMinWindowHeight = 591;

// How the report window fits a screen of `screenHeight` pixels. The scroll
// bar and the steps share one maximum, the part of the page that does not fit.
struct ReportScrollSteps {
    bool scroll = false;
    int viewHeight = 0; // height of the window's page view
    int max = 0;        // largest scroll position
    int line = 0;       // arrow step, at least 1 while scrolling
    int page = 0;       // page step, at least 1 while scrolling
};
ReportScrollSteps ReportScrollFor(int screenHeight);

// The scroll position after a turn of the mouse wheel from `position`:
// `angleDelta` in eighths of a degree (120 a notch, positive away from the
// user: up the page) moves `lines` rows of the page's 20 pixels a notch; a
// touchpad's `pixelDelta`, when it gives one, moves by its pixels. Held
// within 0 ... max.
int ReportWheelPosition(const ReportScrollSteps &steps, int position, int angleDelta, int pixelDelta,
                        int lines);

} // namespace divari
