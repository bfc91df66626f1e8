#pragma once

namespace divari {

// The display modes of the mode tabs (g_nDisplayMode): how many pictures a
// Freeze holds, and the Option tab, where nothing is frozen.
enum DisplayMode : int {
    kModeNormal = 0,
    kModeTwoCapture = 1,
    kModeFourCapture = 2,
    kModeOption = 3,
};

} // namespace divari
