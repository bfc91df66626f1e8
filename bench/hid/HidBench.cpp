// Speed of the HID devices and the camera-head buttons, on simulated
// devices, all figures from one run:
//
//  1. report arrival to the command on the GUI thread: a pedal press (timer
//     1003) and a camera-key press (timer 1002) sent by the simulated
//     devices, until the window has called Freeze, while a simulated camera
//     streams into the window; p50 and p95 against the 30 ms aim;
//  2. idle CPU of the window with the three simulated devices open (foot
//     switch, camera key, strobe light, with their 1 ms timers and reader
//     and writer threads) against none, on a connected camera that sends no
//     frames; the two take turns;
//  3. the frame-marker watcher on a generic capture box at 720 x 480, 60
//     fps, as a share of one core: the watcher that waits for each new frame
//     beside one that polls with a 200-tick pause.
//
// Nothing is asserted.
//
//   bench_hid [--presses N] [--seconds S]

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "capture/FrameSignal.h"
#include "examination/FrameMarkerWatcher.h"
#include "hid/HidDevices.h"
#include "hid/sim/SimulatedHidDevices.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "settings/SettingsStore.h"

#include <opencv2/core.hpp>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

using namespace divari;
using namespace divari::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLatencyAimMs = 30.0;
constexpr const char *kGenericBox = "Gen UVC Capture Cam1"; // 720 x 480 at 60 fps

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_hid: %s\n", what);
    std::exit(1);
}

// A window on one simulated camera, connected; `hid` null: no HID device.
class WindowOn {
public:
    WindowOn(HidDevices *hid, bool stalled)
        : backend_({kGenericBox}), store_(dir_.filePath(QStringLiteral("DIVARI.conf")), messages_)
    {
        if (stalled)
            backend_.stall(0, true);
        MainWindowServices services;
        services.messages = &messages_;
        services.settings = &store_;
        services.capture = &backend_;
        services.hid = hid ? hid : &none_;
        services.cpuInfoPath = dir_.filePath(QStringLiteral("no-cpuinfo"));
        window_ = std::make_unique<DIVUZAV30Eze>(services);
        window_->OnInitDialog();
        window_->show();
        window_->OnConnection();
        if (!RunEventsUntil([this] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, 60.0))
            Fail("the camera did not connect");
    }
    ~WindowOn() { window_->OnClose(); }

    DIVUZAV30Eze &window() { return *window_; }

private:
    QTemporaryDir dir_;
    RecordingMessageService messages_;
    NoHidDevices none_;
    SimulatedCaptureBackend backend_;
    SettingsStore store_;
    std::unique_ptr<DIVUZAV30Eze> window_;
};

// Part 1: press, wait for the Freeze, release, let the release pass.
std::vector<double> PressLatencies(DIVUZAV30Eze &window, SimulatedHidKernel &kernel, HidRole kind,
                                   int presses)
{
    std::vector<double> ms;
    for (int i = 0; i < presses; ++i) {
        const int before = window.controlFreezeRequests();
        const Clock::time_point sent = Clock::now();
        if (!kernel.send(kind, {5, 1}))
            Fail("the simulated device took no report");
        if (!RunEventsUntil([&] { return window.controlFreezeRequests() > before; }, 10.0,
                            std::chrono::microseconds(100)))
            Fail("a press reached no Freeze");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        kernel.send(kind, {5, 0});
        RunEventsFor(0.03);
    }
    return ms;
}

void PrintSpread(const char *what, std::vector<double> ms)
{
    const Spread s = Summarise(std::move(ms));
    std::printf("  %-34s p50 %6.2f ms  p95 %6.2f ms  max %6.2f ms  (p95 / aim %.2f, %zu presses)\n", what,
                s.p50, s.p95, s.max, s.p95 / kLatencyAimMs, s.count);
}

void BenchLatency(int presses)
{
    std::printf("1. Report arrival to Freeze on the GUI thread, camera \"%s\" streaming:\n", kGenericBox);
    std::ostringstream log;
    RecordingMessageService messages;
    SimulatedHidDevices hid({HidRole::FootSwitch, HidRole::CameraKey, HidRole::Strobe}, messages, log);
    WindowOn on(&hid, false);
    RunEventsFor(1.0);
    PrintSpread("pedal 5 (timer 1003)",
                PressLatencies(on.window(), *hid.simulatedKernel(), HidRole::FootSwitch, presses));
    PrintSpread("camera key (timer 1002)",
                PressLatencies(on.window(), *hid.simulatedKernel(), HidRole::CameraKey, presses));
    std::printf("  aim: p95 at most %.0f ms\n", kLatencyAimMs);
}

double IdleShare(bool withDevices, double seconds)
{
    std::ostringstream log;
    RecordingMessageService messages;
    std::unique_ptr<SimulatedHidDevices> hid;
    if (withDevices)
        hid = std::make_unique<SimulatedHidDevices>(
            std::vector<HidRole>{HidRole::FootSwitch, HidRole::CameraKey, HidRole::Strobe}, messages, log);
    WindowOn on(hid.get(), true);
    if (withDevices && !(hid->Channel(HidRole::FootSwitch).isOpen() &&
                         hid->Channel(HidRole::CameraKey).isOpen() && hid->Channel(HidRole::Strobe).isOpen()))
        Fail("not every simulated device opened");
    RunEventsFor(0.5);
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    RunEventsFor(seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    return 100.0 * (ProcessCpuSeconds() - cpuBefore) / wall;
}

void BenchIdle(double seconds)
{
    std::printf("\n2. Idle CPU of the window, camera connected but sending no frames (%% of one core):\n");
    double with = 0, without = 0;
    constexpr int kTurns = 2;
    for (int turn = 0; turn < kTurns; ++turn) {
        without += IdleShare(false, seconds / kTurns);
        with += IdleShare(true, seconds / kTurns);
    }
    with /= kTurns;
    without /= kTurns;
    std::printf("  no HID device                      %6.2f %%\n", without);
    std::printf("  foot switch, camera key, strobe    %6.2f %%\n", with);
    std::printf("  the three devices add              %6.2f %% of a core (aim: at most 1 %%; ratio %.2f)\n",
                with - without, without > 0 ? with / without : 0.0);
}

// Part 3: frames of the generic box at its rate, copied as the grabber copies
// g_SampleMat; the watcher under test runs on a thread that reports its CPU.
struct MarkerRun {
    double watcherShare = 0; // % of one core
    uint64_t framesDelivered = 0;
    uint64_t looks = 0;
};

template <typename Watcher> MarkerRun RunMarker(double seconds, Watcher watch)
{
    SimulatedCaptureBackend backend({kGenericBox});
    std::unique_ptr<CaptureDevice> device = backend.open(backend.listDevices().front());
    if (!device || !device->setFormat(device->formats().front()))
        Fail("the generic box did not open");
    std::recursive_mutex sampleMutex;
    cv::Mat sample;
    FrameSignal frames;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> looks{0};
    std::atomic<int32_t> run{1};
    double cpu = 0;
    std::thread watcher([&] {
        const double start = ThreadCpuSeconds();
        watch(run, sampleMutex, sample, frames, looks);
        cpu = ThreadCpuSeconds() - start;
    });
    const Clock::time_point wallBefore = Clock::now();
    device->start(
        [&](FrameBuffer &frame) {
            const cv::Mat view(frame.height, frame.width, CV_8UC3, frame.data, frame.stride);
            {
                std::lock_guard lock(sampleMutex);
                view.copyTo(sample);
            }
            frames.post();
            ++delivered;
        },
        {});
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    device->stop();
    run = 0;
    frames.close();
    watcher.join();
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    return {100.0 * cpu / wall, delivered.load(), looks.load()};
}

void BenchMarker(double seconds)
{
    std::printf("\n3. Frame-marker watcher, \"%s\" at 720 x 480, 60 fps (%% of one core):\n", kGenericBox);
    const MarkerRun waiting =
        RunMarker(seconds, [](std::atomic<int32_t> &run, std::recursive_mutex &mutex, const cv::Mat &sample,
                              FrameSignal &frames, std::atomic<uint64_t> &looks) {
            RunFrameMarkerWatcher({run, mutex, sample, frames, [] {}, &looks});
        });
    // Looks at the pixel, then pauses 200 counts of OpenCV's tick counter
    // (200 ns here), round after round, whether a frame came or not.
    const MarkerRun polling =
        RunMarker(seconds, [](std::atomic<int32_t> &run, std::recursive_mutex &mutex, const cv::Mat &sample,
                              FrameSignal &, std::atomic<uint64_t> &looks) {
            while (run.load() != 0) {
                {
                    std::lock_guard lock(mutex);
                    (void)FrameHasMarker(sample);
                }
                ++looks;
                const int64_t until = cv::getTickCount() + 200;
                while (cv::getTickCount() < until) {
                }
            }
        });
    std::printf("  waits for each frame    %7.3f %%  (%llu frames, %llu looks)\n", waiting.watcherShare,
                static_cast<unsigned long long>(waiting.framesDelivered),
                static_cast<unsigned long long>(waiting.looks));
    std::printf("  polls every 200 ticks   %7.3f %%  (%llu frames, %llu looks)\n", polling.watcherShare,
                static_cast<unsigned long long>(polling.framesDelivered),
                static_cast<unsigned long long>(polling.looks));
    std::printf("  aim: at most 2 %% for the watcher; polling / waiting %.0f x\n",
                waiting.watcherShare > 0 ? polling.watcherShare / waiting.watcherShare : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    int presses = 100;
    double seconds = 6.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--presses") == 0)
            presses = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);

    std::printf("HID devices and camera-head buttons, %u hardware threads, load average %s%s\n\n",
                std::thread::hardware_concurrency(), LoadAverage().c_str(), divari::bench::BuildNote());
    {
        const PartLoad others;
        BenchLatency(presses);
        others.print("part 1");
    }
    {
        const PartLoad others;
        BenchIdle(seconds);
        others.print("part 2");
    }
    {
        const PartLoad others;
        BenchMarker(seconds);
        others.print("part 3");
    }
    return 0;
}
