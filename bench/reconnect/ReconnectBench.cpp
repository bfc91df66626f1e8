// Speed of getting the picture back when the camera comes and goes, in the
// real window on a simulated camera, all figures from one run:
//
//  1. unplugged and plugged in again: from the plug to the first frame
//     through the grabber, the rebuild started by the device change;
//  2. stalled for five silent seconds, rebuilt by the stall rule while still
//     stalled, then delivering again: from the end of the stall to the first
//     frame; beside it the same camera after a short stall that needed no
//     rebuild (the stream itself picks up);
//  3. the CPU time the system's device monitor takes while nothing is
//     plugged, beside the same wait without a monitor.
//
// The status timer's seconds are run by hand (the rule counts seconds, and
// waiting them out would only add the five seconds the rule is made of).
// Figures are percentiles of the samples; nothing is asserted.
//
//   bench_reconnect [--samples N] [--idle-seconds S]

#include "app/MainWindow.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "capture/SharedState.h"
#include "hid/HidDevices.h"
#include "platform/DeviceChangeListeners.h"
#include "platform/MessageService.h"
#include "platform/UdevDeviceMonitor.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace divari;
using namespace divari::bench;
using Clock = std::chrono::steady_clock;

constexpr char kCamera[] = "QD-410WKS";

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_reconnect: %s\n", what);
    std::exit(1);
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void PrintSpread(const char *what, const std::vector<double> &samples)
{
    const Spread s = Summarise(samples);
    std::printf("   %-58s p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms  (%zu samples)\n", what, s.p50, s.p95,
                s.max, s.count);
}

// The window connected to one simulated camera, its status timer stopped.
struct ConnectedWindow {
    QTemporaryDir dir;
    RecordingMessageService messages;
    NoHidDevices hid;
    SimulatedCaptureBackend backend{{kCamera}};
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<DIVUZAV30Eze> window;

    ConnectedWindow()
    {
        if (!dir.isValid())
            Fail("no temporary folder");
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("DIVARI.conf")), messages);
        MainWindowServices services;
        services.messages = &messages;
        services.settings = store.get();
        services.capture = &backend;
        services.hid = &hid;
        services.cpuInfoPath = dir.filePath(QStringLiteral("no-cpuinfo"));
        window = std::make_unique<DIVUZAV30Eze>(services);
        window->OnInitDialog();
        window->show();
        window->OnConnection();
        if (!RunEventsUntil([&] { return window->timers().isActive(WindowTimers::kStatus); }, 60.0))
            Fail("the camera did not connect");
        window->timers().stop(WindowTimers::kStatus);
        if (!pictureBack())
            Fail("no frames");
    }

    // A frame has passed the grabber since the count was last cleared.
    bool pictureBack()
    {
        return RunEventsUntil(
            [&] {
                return window->shared().g_nFrameCount.load() > 0 &&
                       window->shared().g_bStreamPause.load() == 0;
            },
            60.0, std::chrono::microseconds(200));
    }

    // A second with frames: the stall rule's count starts again.
    void goodSecond()
    {
        window->shared().g_nFrameCount = 30;
        window->OnStatusTimer();
    }

    // Silent seconds of the stall rule, run by hand.
    void silentSeconds(int count)
    {
        for (int i = 0; i < count; ++i) {
            window->shared().g_nFrameCount = 0;
            window->OnStatusTimer();
        }
    }
};

void UnplugAndReplug(int samples)
{
    ConnectedWindow w;
    std::vector<double> back;
    for (int i = 0; i < samples; ++i) {
        const int handled = w.window->deviceChangesHandled();
        w.backend.unplug(0);
        if (!RunEventsUntil([&] { return w.window->deviceChangesHandled() > handled; }, 60.0))
            Fail("the unplug was not heard");
        w.window->shared().g_nFrameCount = 0;
        const Clock::time_point plugged = Clock::now();
        w.backend.replug(0);
        if (!w.pictureBack())
            Fail("no picture after the replug");
        back.push_back(MsSince(plugged));
    }
    std::printf("1. Unplugged and plugged in again (%s, %d samples)\n", kCamera, samples);
    PrintSpread("plug -> first frame (device change rebuilds)", back);
}

void StallAndResume(int samples)
{
    ConnectedWindow w;
    std::vector<double> rebuilt;
    std::vector<double> picked;
    for (int i = 0; i < samples; ++i) {
        for (const bool rebuild : {true, false}) {
            const int reconnections = w.window->reconnections();
            w.backend.stall(0, true);
            w.silentSeconds(rebuild ? 5 : 2);
            if (rebuild && !RunEventsUntil([&] { return w.window->reconnections() > reconnections; }, 60.0))
                Fail("the stall rule did not rebuild");
            w.window->shared().g_nFrameCount = 0;
            const Clock::time_point resumed = Clock::now();
            w.backend.stall(0, false);
            if (!w.pictureBack())
                Fail("no picture after the stall");
            (rebuild ? rebuilt : picked).push_back(MsSince(resumed));
            w.goodSecond();
        }
    }
    std::printf("2. Stalled, then delivering again (%s, %d samples each)\n", kCamera, samples);
    PrintSpread("stall end -> first frame, after the stall rule's rebuild", rebuilt);
    PrintSpread("stall end -> first frame, short stall without a rebuild", picked);
    const double p95 = Summarise(rebuilt).p95;
    std::printf("   target: p95 <= 2000 ms after the camera delivers again: %.3f of the target\n",
                p95 / 2000.0);
}

void MonitorIdle(double seconds)
{
    std::vector<double> with;
    std::vector<double> without;
    DeviceChangeListeners listeners;
    int raised = 0;
    const int id = listeners.add([&] { ++raised; });
    for (int round = 0; round < 3; ++round) {
        for (const bool monitored : {true, false}) {
            std::unique_ptr<UdevDeviceMonitor> monitor;
            if (monitored) {
                monitor = std::make_unique<UdevDeviceMonitor>(listeners, UdevDeviceMonitor::ChooseSource());
                if (!monitor->started()) {
                    std::printf("3. Device monitor: not started here (%s)\n", monitor->error().c_str());
                    listeners.remove(id);
                    return;
                }
            }
            const double before = ProcessCpuSeconds();
            RunEventsFor(seconds);
            (monitored ? with : without).push_back((ProcessCpuSeconds() - before) * 1000.0 / seconds);
        }
    }
    listeners.remove(id);
    std::printf(
        "3. Idle CPU while nothing is plugged (%.0f s per round, 3 rounds, %d device changes heard)\n",
        seconds, raised);
    PrintSpread("event loop with the device monitor, CPU ms per second", with);
    PrintSpread("event loop without it, CPU ms per second", without);
}

} // namespace

int main(int argc, char **argv)
{
    int samples = 30;
    double idleSeconds = 5.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0)
            samples = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle-seconds") == 0)
            idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);
    std::printf("Picture back after the camera returns, load average %s%s\n\n", LoadAverage().c_str(),
                divari::bench::BuildNote());
    {
        PartLoad load;
        UnplugAndReplug(samples);
        load.print("part 1");
    }
    {
        PartLoad load;
        StallAndResume(samples);
        load.print("part 2");
    }
    MonitorIdle(idleSeconds);
    return 0;
}
