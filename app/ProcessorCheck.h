#pragma once

#include <QString>

namespace divari {

inline constexpr char kNotIntelMessage[] =
    "It is not an Intel CPU. \nThis may cause the image processing not to accelerate and cause "
    "the FPS to drop.\nAlso, the camera may not be connected.";

// 1 when the processor's vendor is Intel, -1 otherwise (also when the
// processor information cannot be read). Only the start-up message depends
// on it.
int ProcessorCheck(const QString &cpuInfoPath = QStringLiteral("/proc/cpuinfo"));

} // namespace divari
