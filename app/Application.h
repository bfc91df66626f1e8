#pragma once

#include "hid/HidRole.h"

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace divari {

class DIVUZAV30Eze;

// Options of the program's command line.
struct ProgramOptions {
    // The settings file; empty = the user's configuration folder.
    QString settingsFile;
    // Simulated cameras instead of the system's (names of known models).
    std::vector<std::string> simulatedCameras;
    bool simulateMjpeg = false;
    // Simulated HID devices instead of the system's, and their window at start.
    std::vector<HidRole> simulatedHid;
    bool showSimulatedDevices = false;
    // Connect the first listed camera at start, whatever the stored option says.
    bool connectAtStart = false;
    // The plain frame path (platform/FramePath.h) instead of the fast one.
    bool plainFramePath = false;
    // The folder of the simulated printer; empty: the system's printers.
    QString simulatedPrinter;
    // Where the processor check reads the processor's vendor; not an option
    // of the command line: a test points it at a file of its own, so that
    // no run depends on the processor it runs on.
    QString cpuInfoPath = QStringLiteral("/proc/cpuinfo");
};

// The environment variable that names the simulated printer's folder.
inline constexpr char kSimulatePrinterVariable[] = "DIVARI_SIMULATE_PRINTER";

// Parses the command line; prints help or an error and gives false when the
// program must not start. `exitCode` is then the process's exit status.
bool ParseProgramOptions(const QStringList &arguments, ProgramOptions &options, int &exitCode);

// The application object: builds the platform services, creates the main
// window, runs it and tears everything down in order.
class ZUVIDAZ30Are {
public:
    explicit ZUVIDAZ30Are(ProgramOptions options);
    ~ZUVIDAZ30Are();

    // Runs the program until the main window closes; returns the exit status.
    int InitInstance();

private:
    ProgramOptions options_;
};

} // namespace divari
