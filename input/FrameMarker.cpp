/*
 * Locates the button marker's pixel and tests its colour, both depending on frame height.
 */
#include "input/FrameMarker.h"

namespace divari {

namespace {
constexpr int kHighDefinitionFrom = 481;
}

std::optional<MarkerPixel> MarkerPixelOf(int height, int width)
{
    // 1080 lines by 1920 gives row 1078, column 1915; 480 by 640 gives 478, 638.
    const int inset = height >= kHighDefinitionFrom ? 5 : 2;
    if (height < 2 || width < inset)
        return std::nullopt;
    return MarkerPixel{height - 2, width - inset};
}

bool IsMarkerColour(int height, int blue, int green, int red)
{
    if (blue != 0 || green != 0 || red <= 50)
        return false;
    return height >= kHighDefinitionFrom ? red <= 255 : red < 100;
}

} // namespace divari
