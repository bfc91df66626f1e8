#pragma once

#include <QByteArray>
#include <QStringList>

#include <string>
#include <vector>

namespace divari {

// The command-line option that adds a simulated camera (given once per
// camera) and the environment variables that do the same for tests.
inline constexpr char kSimulateCameraOption[] = "simulate-camera";
inline constexpr char kSimulateCamerasVariable[] = "DIVARI_SIMULATE_CAMERAS";
inline constexpr char kSimulateMjpegVariable[] = "DIVARI_SIMULATE_MJPEG";

// The simulated cameras' names: first those of the options
// "--simulate-camera NAME" and "--simulate-camera=NAME" in `arguments` (as
// the application has them, the program itself first; "--" ends the
// options), then those of the environment value, separated by ';'. Names are
// kept exactly, blanks included ("TMS-3000 " is its own model); empty names
// are skipped.
std::vector<std::string> SimulatedCameraNames(const QStringList &arguments, const QByteArray &environmentValue);

// Whether the environment value of kSimulateMjpegVariable asks the simulated
// cameras to send MJPEG: "1" (or "true", "yes", "on").
bool SimulatedMjpegRequested(const QByteArray &environmentValue);

} // namespace divari
