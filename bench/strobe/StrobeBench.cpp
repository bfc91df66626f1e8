// GUI-thread CPU of the window with the simulated strobe light attached and
// its dialog open (timer 1004 and the dialog's timer 2000 every millisecond,
// the light's frequency report every 100 ms), measured beside the same window
// without a strobe light, in one run.
//
//   bench_strobe [--seconds S]   (default 30 per part)

#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"

#include "app/MainWindow.h"
#include "hid/HidDevices.h"
#include "hid/sim/SimulatedHidDevices.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "settings/SettingsStore.h"
#include "strobe/widgets/CUsbStrobe.h"

#include <QApplication>
#include <QTemporaryDir>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace divari;
using divari::bench::LoadAverage;
using divari::bench::PartLoad;
using divari::bench::RunEventsFor;
using divari::bench::ThreadCpuSeconds;

namespace {

double WallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Run {
    double guiPercent = 0;
    int reportedHz = 0; // the light's frequency as the window took it
};

// The window without a camera; with the simulated strobe and its dialog open
// when `strobe` is set. The GUI thread's CPU over `seconds`, as a share of
// one core.
Run RunWindow(bool strobe, double seconds)
{
    QTemporaryDir dir;
    RecordingMessageService messages;
    std::ostringstream log;
    NoHidDevices none;
    SimulatedHidDevices simulated({HidRole::Strobe}, messages, log);
    SimulatedCaptureBackend backend(std::vector<std::string>{});
    SettingsStore store(dir.filePath(QStringLiteral("DIVARI.conf")), messages);
    MainWindowServices services;
    services.messages = &messages;
    services.settings = &store;
    services.capture = &backend;
    services.hid = strobe ? static_cast<HidDevices *>(&simulated) : &none;
    services.cpuInfoPath = dir.filePath(QStringLiteral("no-cpuinfo"));

    DIVUZAV30Eze window(services);
    window.OnInitDialog();
    window.show();
    if (strobe) {
        window.OnStrobeControl();
        if (!window.strobeDialog())
            std::fprintf(stderr, "no strobe dialog\n");
    }
    // The start-up sequence is over before the measurement starts.
    RunEventsFor(1.0);
    const double cpu0 = ThreadCpuSeconds();
    const double wall0 = WallSeconds();
    RunEventsFor(seconds);
    Run run;
    run.guiPercent = 100.0 * (ThreadCpuSeconds() - cpu0) / (WallSeconds() - wall0);
    if (strobe)
        run.reportedHz = window.strobe().record().reportedFrequency;
    window.OnClose();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);

    std::printf("Strobe light on the GUI thread, %.0f s per part, load average %s%s\n\n", seconds,
                LoadAverage().c_str(), divari::bench::BuildNote());
    PartLoad load;
    const Run without = RunWindow(false, seconds);
    const Run with = RunWindow(true, seconds);
    std::printf("   GUI thread, window without a strobe light:             %6.2f %% of one core\n",
                without.guiPercent);
    std::printf("   GUI thread, simulated strobe attached, dialog open:    %6.2f %% of one core"
                " (aim: at most 2 %%)\n",
                with.guiPercent);
    std::printf(
        "   the strobe's share:                                    %6.2f %% of one core; ratio %.2f\n",
        with.guiPercent - without.guiPercent,
        without.guiPercent > 0 ? with.guiPercent / without.guiPercent : 0.0);
    std::printf("   frequency the dialog showed at the end: %d Hz\n\n", with.reportedHz);
    load.print("the two parts");
    return 0;
}
