#pragma once

#include "version/Version.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

namespace divari {

inline constexpr char kProductTitle[] = "DIVARI - RMS-5100 XT / QD-410WKS / QD-470WKS / RMS-3000";
inline constexpr char kVersionText[] = "[Ver " DIVARI_VERSION_STRING "]";

// The frame rate shown in the title: the mean of the last three one-second
// counts.
struct FpsRecord {
    std::array<int32_t, 3> g_FpsSamples{30, 30, 30};
    int32_t g_nFpsIndex = 0;
    int32_t g_nFpsAverage = 0;

    // Stores one second's count and returns the new average.
    int32_t add(int32_t frameCount);
};

struct StatusFlags {
    int inputMode = 0; // 0 none, 1 internal camera buttons, 2 foot switch
    bool strobe = false;
    bool autoDateFolder = false;
    bool hue = false;
};

// The window title of the once-a-second status refresh, on one line.
QString FormatStatusTitle(const QDateTime &now, int32_t fpsAverage, int32_t aviFrames,
                          const StatusFlags &flags);

} // namespace divari
