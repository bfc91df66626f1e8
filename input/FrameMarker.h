#pragma once

#include <optional>

namespace divari {

// Where the camera head's button marker sits in a frame: row height - 2,
// column width - 5 above 480 lines, width - 2 otherwise. Nothing for a frame
// too small to hold it.
struct MarkerPixel {
    int row = 0;
    int column = 0;
};
std::optional<MarkerPixel> MarkerPixelOf(int height, int width);

// The marker's colour: no blue, no green, and red above 50 and at most 255
// above 480 lines, below 100 for frames of 480 lines or fewer.
bool IsMarkerColour(int height, int blue, int green, int red);

} // namespace divari
