#pragma once

#include <cstdint>

namespace divari {

// Fewer frames than this in a second counts as a silent second.
inline constexpr int32_t kStallFrameMinimum = 2;
// After this many silent seconds the next one reconnects.
inline constexpr int32_t kStallSecondsBeforeReconnect = 4;

// One second of the stall rule, run by the status timer before the frame
// count starts again: `frames` is the count of the second that ended,
// `stallCount` (m_nStallCount) the silent seconds before it. True when this
// second reconnects; the count then starts again, so a camera that stays
// silent is tried every fifth second.
bool StallTick(int32_t frames, int32_t &stallCount);

} // namespace divari
