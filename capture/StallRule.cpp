#include "capture/StallRule.h"

namespace divari {

bool StallTick(int32_t frames, int32_t &stallCount)
{
    // A second with 2 frames already clears the count, so only consecutive silent seconds add up.
    if (frames >= kStallFrameMinimum) {
        stallCount = 0;
        return false;
    }
    if (stallCount < kStallSecondsBeforeReconnect) {
        ++stallCount;
        return false;
    }
    stallCount = 0;
    return true;
}

} // namespace divari
