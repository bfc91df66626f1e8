// Speed of the live camera path, the fast frame path beside the plain one
// (platform/FramePath.h), all figures from one run:
//
//  1. the frame callback (MJPEG decoded by the V4L2 converter, then BufferCB
//     with hue shift, the still's held copy, the recorder's queue and the
//     display of the mode's slots, the consumers the window registers) per display mode at 1280 x 720 and
//     1920 x 1080, for frames with restart markers and without, and the cost of each step at 1920 x 1080,
//     and the whole callback with the recorder's frame copied by the grabber or by the recorder's
//     queue, in turns.
//     Fast: the striped decode with the frame helper, the vector hue kernels,
//     rows shared by the two cores. Plain: one whole-picture decode, OpenCV's
//     hue round trip, copies and scaling, one thread. The two take turns
//     frame by frame, so that other work on the machine weighs on both alike;
//  2. frame arrival to the picture painted on the GUI thread, in the real
//     window streaming from a simulated MJPEG camera, on either path;
//  3. CPU time of live view at 1280 x 720, 60 fps, apart from the simulated
//     camera's own cost, on either path;
//  4. whether the machine's second core is there at a camera's pace, which
//     the shared frame work of part 1 counts on;
//  5. what the raised priority of the frame path's threads buys while other
//     threads keep every core busy: the plain callback at the camera's rate
//     on a thread at normal priority beside one raised as the fast path
//     raises its threads.
//
// Figures are printed as ratios to the frame interval and of plain to fast;
// nothing is asserted.
//
//   bench_live_view [--frames N] [--seconds S] [--part 1|2|4|5]
//
// --part runs one part only; 2 is parts 2 and 3, run after part 1, whose
// decode time part 3's estimate uses.
//
// The window paints offscreen unless QT_QPA_PLATFORM says otherwise (for
// example QT_QPA_PLATFORM=xcb under xvfb-run).

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "app/layout/MainLayout.h"
#include "bench/support/CameraFrames.h"
#include "bench/support/CameraStream.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/SecondCore.h"
#include "bench/support/Spread.h"
#include "bench/support/livepath/LivePath.h"
#include "capture/FrameGrabber.h"
#include "capture/HeldFrame.h"
#include "capture/HueShift.h"
#include "capture/SharedState.h"
#include "capture/display/LiveDisplay.h"
#include "capture/display/PictureSurface.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "platform/ThreadPriority.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "platform/v4l2/V4l2FrameConverter.h"
#include "settings/SettingsStore.h"
#include "storage/StorageServices.h"
#include "storage/recording/AviFrameQueue.h"

#include <linux/videodev2.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using divari::bench::kFullHd;
using divari::bench::kHd;
using divari::bench::kLayoutHeight;
using divari::bench::kLayoutWidth;
using divari::bench::LayoutInputs;
using divari::bench::LoadAverage;
using divari::bench::MeasureSecondCore;
using divari::bench::PartLoad;
using divari::bench::ProcessCpuSeconds;
using divari::bench::RunEventsFor;
using divari::bench::RunEventsUntil;
using divari::bench::SecondCoreTimes;
using divari::bench::SimulatedStream;
using divari::bench::Spread;
using divari::bench::Stream;
using divari::bench::Summarise;
using divari::bench::WorkTime;

using namespace divari;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUpFrames = 30;
constexpr int kJpegFrames = 8;
constexpr int kJpegQuality = 90;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// What the kernel leaves the normal threads of each period, from
// /proc/sys/kernel/sched_rt_{runtime,period}_us.
std::string RealTimeThrottling()
{
    auto read = [](const char *path) {
        long long value = -2;
        if (std::FILE *file = std::fopen(path, "r")) {
            if (std::fscanf(file, "%lld", &value) != 1)
                value = -2;
            std::fclose(file);
        }
        return value;
    };
    const long long runtime = read("/proc/sys/kernel/sched_rt_runtime_us");
    const long long period = read("/proc/sys/kernel/sched_rt_period_us");
    if (runtime == -1)
        return "no time (throttling is off)";
    if (runtime < 0 || period <= 0)
        return "an unknown time";
    char text[96];
    std::snprintf(text, sizeof text, "%.0f ms of every %.0f ms of a busy core", (period - runtime) / 1e3,
                  period / 1e3);
    return text;
}

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_live_view: %s\n", what);
    std::exit(1);
}

// ---------------------------------------------------------------------------
// 1. The frame callback

// A few frames of the camera-like picture as an MJPEG camera sends them,
// with a restart marker after every MCU row or none.
std::vector<std::vector<uint8_t>> EncodeCameraFrames(int width, int height, bool restartMarkers)
{
    return divari::bench::CameraMjpeg(divari::bench::CameraLikeFrames(cv::Size(width, height), kJpegFrames),
                                      restartMarkers, kJpegQuality);
}

// The window's grabber and consumers (bench/support/livepath), fed by the
// V4L2 backend's converter, all on one frame path; no widget is involved.
class CallbackRig {
public:
    CallbackRig(int width, int height, std::vector<std::vector<uint8_t>> jpegs, FramePath path)
        : jpegs_(std::move(jpegs)), grabber_(width, height, path), converter_(path)
    {
        if (!converter_.configure({V4L2_PIX_FMT_MJPEG, width, height, 0}))
            Fail("converter refuses the size");
        // Each encoded frame once more as decoded BGR, for timing the steps
        // after the decoder without decoding again each time.
        for (const auto &jpeg : jpegs_) {
            if (!converter_.convert(jpeg.data(), jpeg.size()))
                Fail("a test frame does not decode");
            const FrameBuffer &f = converter_.frame();
            decoded_.push_back(cv::Mat(f.height, f.width, CV_8UC3, f.data, f.stride).clone());
        }
        work_.create(height, width, CV_8UC3);
    }

    SharedState &shared() { return grabber_.shared(); }
    void setRecorderQueueCopies(bool on) { grabber_.setRecorderQueueCopies(on); }
    void setSteps(bool hue, bool copies) { grabber_.setSteps(hue, copies); }

    // The mode's surfaces, every slot of the mode with a picture (frame 0).
    void setMode(int mode, int slot)
    {
        decodeOnly(0);
        grabber_.setMode(mode, slot, converter_.frame());
    }

    // The whole callback path of frame `n`: decode, then BufferCB. Returns
    // the time of the decode alone in `decodeMs`.
    double decodeAndCall(int n, double *decodeMs = nullptr)
    {
        const auto &jpeg = jpegs_[static_cast<std::size_t>(n) % jpegs_.size()];
        const Clock::time_point start = Clock::now();
        if (!converter_.convert(jpeg.data(), jpeg.size()))
            Fail("decoding failed");
        const Clock::time_point decoded = Clock::now();
        grabber_.call(converter_.frame());
        const Clock::time_point end = Clock::now();
        if (decodeMs)
            *decodeMs = Milliseconds(decoded - start);
        return Milliseconds(end - start);
    }

    // The converter's decode alone.
    void decodeOnly(int n)
    {
        const auto &jpeg = jpegs_[static_cast<std::size_t>(n) % jpegs_.size()];
        if (!converter_.convert(jpeg.data(), jpeg.size()))
            Fail("decoding failed");
    }

    // BufferCB alone on a fresh copy of decoded frame `n`.
    double callOnly(int n)
    {
        decoded_[static_cast<std::size_t>(n) % decoded_.size()].copyTo(work_);
        FrameBuffer frame;
        frame.data = work_.data;
        frame.width = work_.cols;
        frame.height = work_.rows;
        frame.stride = work_.step[0];
        frame.bytes = frame.stride * static_cast<std::size_t>(work_.rows);
        const Clock::time_point start = Clock::now();
        grabber_.call(frame);
        return Milliseconds(Clock::now() - start);
    }

    // The hue shift alone, on one core, on a fresh copy of decoded frame
    // `n`: with `kernel`, or OpenCV's three calls when null.
    double hueOnly(int n, const HueKernel *kernel)
    {
        decoded_[static_cast<std::size_t>(n) % decoded_.size()].copyTo(work_);
        const Clock::time_point start = Clock::now();
        if (kernel)
            ShiftHueRowsWith(*kernel, work_, 10, 0, work_.rows);
        else
            ShiftHueWithOpenCv(work_, 10);
        return Milliseconds(Clock::now() - start);
    }

    void checkNothingDropped() const { grabber_.checkNothingDropped(); }

private:
    std::vector<std::vector<uint8_t>> jpegs_;
    std::vector<cv::Mat> decoded_;
    cv::Mat work_;
    divari::bench::GrabberRig grabber_;
    V4l2FrameConverter converter_;
};

// The same frames on both paths.
struct RigPair {
    RigPair(int width, int height, const std::vector<std::vector<uint8_t>> &jpegs, HelperThread &helper)
        : fast(width, height, jpegs, FramePath{false, &helper}), plain(width, height, jpegs, FramePath{true, nullptr})
    {
    }
    CallbackRig fast;
    CallbackRig plain;

    void checkNothingDropped() const
    {
        fast.checkNothingDropped();
        plain.checkNothingDropped();
    }
};

struct ModeCase {
    int mode;
    int slot;
    const char *name;
};

constexpr std::array<ModeCase, 4> kModes = {{
    {kModeNormal, 0, "0 Normal"},
    {kModeTwoCapture, 1, "1 2 Capture (2 strips)"},
    {kModeFourCapture, 3, "2 4 Capture (4 slots)"},
    {kModeOption, 0, "3 Option (none shown)"},
}};

std::string SlotSizes(int width, int height, int mode)
{
    const std::vector<Placement> placed = PictureSlotPlacements(LayoutInputs(width, height), mode);
    if (placed.empty())
        return "nothing shown";
    return std::to_string(placed.size()) + " x " + std::to_string(placed[0].rect.w) + "x"
           + std::to_string(placed[0].rect.h);
}

// Times of both paths, taken in turns.
struct PairTimes {
    std::vector<double> fast;
    std::vector<double> plain;
    std::vector<double> fastDecode;
    std::vector<double> plainDecode;
};

// `frames` rounds after the warm-up, the fast rig then the plain one in each.
// At the camera's rate each path takes every other frame slot (the cores
// idle between slots, as with a device); back to back they run on at once.
PairTimes RunInTurns(RigPair &rigs, int frames, bool paced, double intervalMs)
{
    PairTimes t;
    Clock::time_point due = Clock::now();
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(intervalMs));
    for (int i = -kWarmUpFrames; i < frames; ++i) {
        for (const bool plain : {false, true}) {
            if (paced) {
                due += interval;
                std::this_thread::sleep_until(due);
            }
            double decodeMs = 0;
            const double ms = (plain ? rigs.plain : rigs.fast).decodeAndCall(i + kWarmUpFrames, &decodeMs);
            if (i < 0)
                continue;
            (plain ? t.plain : t.fast).push_back(ms);
            (plain ? t.plainDecode : t.fastDecode).push_back(decodeMs);
        }
    }
    return t;
}

// Per-frame times of one step on both paths, in turns.
struct StepPair {
    Spread fast;
    Spread plain;
};

StepPair RepeatInTurns(int frames, const std::function<double(bool plain, int n)> &step)
{
    std::vector<double> fast;
    std::vector<double> plain;
    for (int i = -kWarmUpFrames; i < frames; ++i) {
        const double f = step(false, i + kWarmUpFrames);
        const double p = step(true, i + kWarmUpFrames);
        if (i >= 0) {
            fast.push_back(f);
            plain.push_back(p);
        }
    }
    return {Summarise(fast), Summarise(plain)};
}

// CPU time per frame of the decode alone, both of the fast path's threads
// counted.
struct DecodeCpu {
    double fastMs = 0;
    double plainMs = 0;
};

DecodeCpu BenchFrameCallback(int frames, HelperThread &helper)
{
    std::printf(
        "1. Frame callback: MJPEG decode (V4L2 converter) + BufferCB with hue shift 10, still and\n"
        "   recorder copies and the display of the mode's slots. %d frames per case and path after %d "
        "warm-up\n"
        "   frames, the paths in turns, back to back on this thread; the \"camera's rate\" rows at the\n"
        "   camera's frame rate, each path every other frame slot, the cores idle between frames.\n"
        "   Picture surfaces as laid out for %d x %d, thumbnail panel hidden, 16:9 picture. Frames\n"
        "   with a restart marker after every MCU row, as many UVC cameras send them; the \"no\n"
        "   markers\" rows without any. Target: p99 at most 25 %% of the frame interval.\n\n",
        frames, kWarmUpFrames, kLayoutWidth, kLayoutHeight);
    std::printf("   %-10s %-24s %-16s %9s %17s %17s %9s %9s %7s\n", "", "", "", "", "fast (ms)", "plain (ms)",
                "fast p99", "plain p99", "plain/");
    std::printf("   %-10s %-24s %-16s %9s %8s %8s %8s %8s %9s %9s %7s\n", "size", "mode", "slots", "interval", "p50",
                "p99", "p50", "p99", "/intvl", "/intvl", "fast");

    DecodeCpu hdDecodeCpu;
    PairTimes fullHdMarked;
    PairTimes fullHdUnmarked;
    std::unique_ptr<RigPair> fullHdRigs;
    for (const Stream &stream : {kHd, kFullHd}) {
        auto run = [&](RigPair &rigs, const ModeCase &mode, bool paced, const char *label) {
            for (CallbackRig *rig : {&rigs.fast, &rigs.plain}) {
                rig->setSteps(true, true);
                rig->setMode(mode.mode, mode.slot);
            }
            const PairTimes t = RunInTurns(rigs, frames, paced, stream.intervalMs());
            const Spread f = Summarise(t.fast);
            const Spread p = Summarise(t.plain);
            std::printf("   %4dx%-5d %-24s %-16s %6.1f ms %8.2f %8.2f %8.2f %8.2f %8.1f%% %8.1f%% %6.2fx\n", stream.width,
                        stream.height, label, SlotSizes(stream.width, stream.height, mode.mode).c_str(),
                        stream.intervalMs(), f.p50, f.p99, p.p50, p.p99, 100.0 * f.p99 / stream.intervalMs(),
                        100.0 * p.p99 / stream.intervalMs(), p.p50 / f.p50);
            if (paced) {
                const Spread fd = Summarise(t.fastDecode), pd = Summarise(t.plainDecode);
                std::printf("   %-35s decode p50/p99: fast %.2f/%.2f ms, plain %.2f/%.2f ms\n", "", fd.p50, fd.p99,
                            pd.p50, pd.p99);
            }
            return t;
        };
        auto averageKiB = [](const std::vector<std::vector<uint8_t>> &jpegs) {
            std::size_t bytes = 0;
            for (const auto &jpeg : jpegs)
                bytes += jpeg.size();
            return bytes / 1024 / jpegs.size();
        };

        const std::vector<std::vector<uint8_t>> marked = EncodeCameraFrames(stream.width, stream.height, true);
        auto rigs = std::make_unique<RigPair>(stream.width, stream.height, marked, helper);
        PairTimes normal;
        for (const ModeCase &mode : kModes) {
            const PairTimes t = run(*rigs, mode, false, mode.name);
            if (mode.mode == kModeNormal)
                normal = t;
        }
        run(*rigs, kModes[0], true, "0 Normal, camera's rate");
        rigs->checkNothingDropped();

        // The same frames without restart markers: the fast path's helper
        // must skip the rows above its own before decoding them.
        const std::vector<std::vector<uint8_t>> unmarked = EncodeCameraFrames(stream.width, stream.height, false);
        RigPair unmarkedRigs(stream.width, stream.height, unmarked, helper);
        const PairTimes unmarkedTimes = run(unmarkedRigs, kModes[0], false, "0 Normal, no markers");
        run(unmarkedRigs, kModes[0], true, "0, no markers, cam. rate");
        unmarkedRigs.checkNothingDropped();
        std::printf("   %4dx%-5d MJPEG 4:2:2 q%d, %zu KiB per frame on average with a restart marker every MCU\n"
                    "              row (%zu KiB without)\n",
                    stream.width, stream.height, kJpegQuality, averageKiB(marked), averageKiB(unmarked));
        if (stream.width == kHd.width) {
            // CPU of the decode alone, the fast path's threads together.
            for (const bool plain : {false, true}) {
                CallbackRig &rig = plain ? rigs->plain : rigs->fast;
                const double cpuBefore = ProcessCpuSeconds();
                for (int i = 0; i < frames; ++i)
                    rig.decodeOnly(i);
                (plain ? hdDecodeCpu.plainMs : hdDecodeCpu.fastMs) =
                    1e3 * (ProcessCpuSeconds() - cpuBefore) / frames;
            }
        } else {
            fullHdMarked = normal;
            fullHdUnmarked = unmarkedTimes;
            fullHdRigs = std::move(rigs);
        }
    }

    // Each step alone at 1920 x 1080: BufferCB with only that step on, on a
    // freshly decoded frame. Every row carries the callback's fixed cost,
    // shown in the first row after the decoders.
    const double interval = kFullHd.intervalMs();
    std::printf("\n   Steps at 1920x1080, each alone (BufferCB with only that step on; decode from the runs above),\n"
                "   the paths in turns\n");
    std::printf("   %-40s %8s %8s %8s %8s %8s %11s\n", "step", "fast p50", "p99", "plain p50", "p99", "plain/", "fast p50");
    std::printf("   %-40s %8s %8s %8s %8s %8s %11s\n", "", "ms", "ms", "ms", "ms", "fast", "/intvl");
    auto printStep = [interval](const char *name, const Spread &f, const Spread &p) {
        std::printf("   %-40s %8.2f %8.2f %8.2f %8.2f %7.2fx %10.1f%%\n", name, f.p50, f.p99, p.p50, p.p99, p.p50 / f.p50,
                    100.0 * f.p50 / interval);
    };
    printStep("decode (fast: striped, restart entry)", Summarise(fullHdMarked.fastDecode),
              Summarise(fullHdMarked.plainDecode));
    printStep("decode, frames without restart markers", Summarise(fullHdUnmarked.fastDecode),
              Summarise(fullHdUnmarked.plainDecode));
    RigPair &rigs = *fullHdRigs;
    for (const auto &[kernel, name] : {std::pair{HueKernel::Avx512, "hue shift alone, one core, AVX-512"},
                                       std::pair{HueKernel::Avx2, "hue shift alone, one core, AVX2"}}) {
        if (kernel > BestHueKernel())
            continue;
        const StepPair hue = RepeatInTurns(frames, [&rigs, k = kernel](bool plain, int n) {
            return plain ? rigs.plain.hueOnly(n, nullptr) : rigs.fast.hueOnly(n, &k);
        });
        printStep(name, hue.fast, hue.plain);
    }
    auto measure = [&rigs, frames](bool hue, bool copies, const ModeCase &mode) {
        for (CallbackRig *rig : {&rigs.fast, &rigs.plain}) {
            rig->setSteps(hue, copies);
            rig->setMode(mode.mode, mode.slot);
        }
        return RepeatInTurns(frames, [&rigs](bool plain, int n) {
            return plain ? rigs.plain.callOnly(n) : rigs.fast.callOnly(n);
        });
    };
    const auto step = [&](const char *name, const StepPair &times) { printStep(name, times.fast, times.plain); };
    step("BufferCB, every step off (fixed cost)", measure(false, false, kModes[3]));
    step("hue shift in BufferCB (fast: two cores)", measure(true, false, kModes[3]));
    step("still copy + recorder queue", measure(false, true, kModes[3]));
    step("display, mode 0 (1 slot)", measure(false, false, kModes[0]));
    step("display, mode 1 (2 strips)", measure(false, false, kModes[1]));
    step("display, mode 2 (4 slots)", measure(false, false, kModes[2]));
    rigs.checkNothingDropped();

    // The whole callback with the recorder's frame copied by the grabber
    // (shared with the helper, past the caches) or by the queue itself on
    // the streaming thread, in turns over several rounds.
    constexpr int kRounds = 4;
    std::printf(
        "\n   Whole callback at 1920x1080, mode 0, back to back, the recorder's frame copied by the\n"
        "   grabber or by the recorder's queue, in turns, %d rounds of %d frames (all rounds' frames)\n",
        kRounds, frames);
    std::printf("   %-40s %8s %8s %8s %8s\n", "recorder's copy", "fast p50", "p99", "plain p50", "p99");
    PairTimes byGrabber;
    PairTimes byQueue;
    for (int round = 0; round < kRounds; ++round) {
        for (const bool queueCopies : {round % 2 == 0, round % 2 != 0}) {
            for (CallbackRig *rig : {&rigs.fast, &rigs.plain}) {
                rig->setSteps(true, true);
                rig->setMode(kModes[0].mode, kModes[0].slot);
                rig->setRecorderQueueCopies(queueCopies);
            }
            const PairTimes t = RunInTurns(rigs, frames, false, interval);
            PairTimes &into = queueCopies ? byQueue : byGrabber;
            into.fast.insert(into.fast.end(), t.fast.begin(), t.fast.end());
            into.plain.insert(into.plain.end(), t.plain.begin(), t.plain.end());
        }
    }
    for (CallbackRig *rig : {&rigs.fast, &rigs.plain})
        rig->setRecorderQueueCopies(false);
    for (const auto &[name, times] :
         {std::pair<const char *, const PairTimes *>{"by the queue (as before)", &byQueue},
          std::pair<const char *, const PairTimes *>{"by the grabber", &byGrabber}}) {
        const Spread f = Summarise(times->fast);
        const Spread p = Summarise(times->plain);
        std::printf("   %-40s %8.2f %8.2f %8.2f %8.2f\n", name, f.p50, f.p99, p.p50, p.p99);
    }
    rigs.checkNothingDropped();
    return hdDecodeCpu;
}

// ---------------------------------------------------------------------------
// 2. and 3. The window

// Paints the main picture itself, so that the time recorded for a frame runs
// from its arrival to the end of its painting. A frame painted again (an
// expose, or a repaint with no new frame) is counted once.
class PaintLatencyRecorder : public QObject {
public:
    explicit PaintLatencyRecorder(PictureView *view) : view_(view) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != view_ || event->type() != QEvent::Paint)
            return false;
        const int64_t arrival = view_->surface().shownFrameArrival();
        static_cast<QObject *>(view_)->event(event);
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        if (arrival != 0 && arrival != lastArrival_) {
            lastArrival_ = arrival;
            if (recording_)
                latenciesMs_.push_back(static_cast<double>(now - arrival) * 1e-6);
            ++framesPainted_;
        }
        return true;
    }

    void startRecording()
    {
        latenciesMs_.clear();
        recording_ = true;
    }
    void stopRecording() { recording_ = false; }
    const std::vector<double> &latenciesMs() const { return latenciesMs_; }
    long framesPainted() const { return framesPainted_; }

private:
    PictureView *view_;
    int64_t lastArrival_ = 0;
    bool recording_ = false;
    long framesPainted_ = 0;
    std::vector<double> latenciesMs_;
};

struct Usage {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double share() const { return wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0.0; }
};

struct WindowRun {
    std::vector<double> latenciesMs;
    double paintedPerSecond = 0;
    int cameraFps = 0;
    QSize pictureSize;
    int hueOffset = 0;
    Usage usage;
};

// The real window on a simulated MJPEG camera, connected and streaming in
// mode 0 as it starts: first start (fresh settings), thumbnail panel hidden.
WindowRun RunWindow(const Stream &stream, double seconds, FramePath path)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        Fail("no temporary folder");
    RecordingMessageService messages;
    NoHidDevices hid;
    SimulatedCaptureBackend backend({stream.model}, true);
    SettingsStore store(dir.filePath(QStringLiteral("DIVARI.conf")), messages);
    MainWindowServices services;
    services.messages = &messages;
    services.settings = &store;
    services.capture = &backend;
    services.hid = &hid;
    services.framePath = path;
    services.cpuInfoPath = dir.filePath(QStringLiteral("no-cpuinfo"));

    WindowRun run;
    DIVUZAV30Eze window(services);
    window.OnInitDialog();
    window.show();
    auto *view = qobject_cast<PictureView *>(window.controls().widget(kIdMainPicture));
    if (!view)
        Fail("control 1003 is no picture view");
    PaintLatencyRecorder recorder(view);
    view->installEventFilter(&recorder);
    window.OnConnection();
    // The capture size reaches the window by a queued call that may come
    // after the first frame's paint.
    if (!RunEventsUntil([&] { return recorder.framesPainted() > 0 && window.captureSize().width() != 0; }, 60.0,
                        std::chrono::milliseconds(5)))
        Fail("the window never painted a frame");
    if (window.captureSize() != QSize(stream.width, stream.height))
        Fail("the camera streams another size");

    RunEventsFor(1.0);
    recorder.startRecording();
    const long paintedBefore = recorder.framesPainted();
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    RunEventsFor(seconds);
    run.usage.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    run.usage.wallSeconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    recorder.stopRecording();

    run.latenciesMs = recorder.latenciesMs();
    run.paintedPerSecond = static_cast<double>(recorder.framesPainted() - paintedBefore) / run.usage.wallSeconds;
    run.cameraFps = window.fpsAverage();
    run.pictureSize = view->size();
    run.hueOffset = window.shared().g_nHueOffset.load();
    view->removeEventFilter(&recorder);
    window.OnClose();
    return run;
}

// The simulated camera streaming into a callback that does nothing.
Usage RunSimulatorAlone(const Stream &stream, double seconds, double *fps)
{
    SimulatedStream camera(stream, true, {});
    if (!RunEventsUntil([&camera] { return camera.frames() > 0; }, 60.0, std::chrono::milliseconds(10)))
        Fail("the simulated camera sends nothing");
    std::this_thread::sleep_for(std::chrono::seconds(1));

    Usage usage;
    const uint64_t framesBefore = camera.frames();
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    usage.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    usage.wallSeconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    *fps = static_cast<double>(camera.frames() - framesBefore) / usage.wallSeconds;
    return usage;
}

void BenchWindow(double seconds, DecodeCpu hdDecodeCpu, HelperThread &helper)
{
    std::printf("\n2. Frame arrival to the picture painted on the GUI thread (control 1003), real window,\n"
                "   simulated MJPEG camera, mode 0, %.0f s per camera and path after 1 s of warm-up, the\n"
                "   fast path's run first. Arrival is the frame callback's entry, after the MJPEG decode.\n"
                "   Platform \"%s\":\n   %s\n   Target: p95 at most one frame interval.\n\n",
                seconds, qPrintable(QGuiApplication::platformName()),
                QGuiApplication::platformName() == QLatin1String("offscreen")
                    ? "offscreen painting is measured (into the window's backing store; no screen, no compositor)."
                    : "painting into the window's backing store is measured; the flush to the screen is not.");
    std::printf("   %-10s %-10s %-6s %9s %8s %9s %9s %8s %8s %10s\n", "camera", "size", "path", "interval", "counted",
                "painted", "picture", "p50 ms", "p95 ms", "p95/intvl");

    // Part 3's reference: the simulated camera alone, before any window.
    double simulatorFps = 0;
    const Usage simulator = RunSimulatorAlone(kHd, seconds, &simulatorFps);

    WindowRun hdRuns[2];
    for (const Stream &stream : {kHd, kFullHd}) {
        for (const bool plain : {false, true}) {
            WindowRun run = RunWindow(stream, seconds, FramePath{plain, plain ? nullptr : &helper});
            const Spread s = Summarise(run.latenciesMs);
            std::printf("   %-10s %4dx%-5d %-6s %6.1f ms %4d fps %5.1f fps %4dx%-4d %8.2f %8.2f %9.2f x\n", stream.model,
                        stream.width, stream.height, plain ? "plain" : "fast", stream.intervalMs(), run.cameraFps,
                        run.paintedPerSecond, run.pictureSize.width(), run.pictureSize.height(), s.p50, s.p95,
                        s.p95 / stream.intervalMs());
            if (stream.width == kHd.width)
                hdRuns[plain ? 1 : 0] = std::move(run);
        }
    }
    std::printf("   (counted: frames per second the window counts; painted: distinct frames painted per second)\n");

    std::printf("\n3. CPU time of live view, 1280x720 at 60 fps MJPEG, mode 0, window as it starts (hue offset %d,\n"
                "   not recording), getrusage over %.0f s, as a share of one core (%u cores = %u %%):\n\n",
                hdRuns[0].hueOffset, seconds, std::thread::hardware_concurrency(),
                100 * std::thread::hardware_concurrency());
    std::printf("   %-62s %8s %8s %7s\n", "", "fast", "plain", "plain/");
    std::printf("   %-62s %8s %8s %7s\n", "", "", "", "fast");
    const auto row = [](const char *name, double fast, double plain) {
        std::printf("   %-62s %7.1f%% %7.1f%% %6.2fx\n", name, fast, plain, fast > 0 ? plain / fast : 0.0);
    };
    row("whole process, window streaming (runs of part 2)", hdRuns[0].usage.share(), hdRuns[1].usage.share());
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        std::printf("     (the display server's own work is not in it: it counts as other work below)\n");
    std::printf("   %-62s %7.1f%%            (%.1f fps)\n",
                "simulated camera alone, empty callback (its own JPEG decode)", simulator.share(), simulatorFps);
    const double program[2] = {hdRuns[0].usage.share() - simulator.share(),
                               hdRuns[1].usage.share() - simulator.share()};
    row("program: difference (decoding excluded: the simulator does it)", program[0], program[1]);
    // With a real camera the V4L2 backend decodes in the program; its cost
    // per frame comes from part 1.
    const double decodeShare[2] = {100.0 * hdDecodeCpu.fastMs * 1e-3 * hdRuns[0].cameraFps,
                                   100.0 * hdDecodeCpu.plainMs * 1e-3 * hdRuns[1].cameraFps};
    row("estimate with a real MJPEG camera: program + V4L2 decode", program[0] + decodeShare[0],
        program[1] + decodeShare[1]);
    std::printf("     (decode CPU per frame from part 1: fast %.2f ms (both threads), plain %.2f ms; the V4L2\n"
                "      streaming itself not counted)\n",
                hdDecodeCpu.fastMs, hdDecodeCpu.plainMs);
}

// ---------------------------------------------------------------------------
// 4. The second core

void BenchSecondCore()
{
    constexpr int kRounds = 200;
    constexpr double kRate = 30.0;
    std::printf("\n4. The second core at a camera's pace: the same fixed arithmetic on this thread and on a\n"
                "   second thread woken for it, %d rounds back to back and at %.0f a second (both threads\n"
                "   asleep between rounds, as the frame helper is between frames).\n\n",
                kRounds, kRate);
    const SecondCoreTimes t = MeasureSecondCore(kRounds, kRate);
    std::printf("   %-30s %20s %20s\n", "", "this thread", "second thread");
    std::printf("   %-30s %20s %20s\n", "", "p50 ms   p99 ms", "p50 ms   p99 ms");
    const auto row = [](const char *name, const WorkTime &mine, const WorkTime *theirs) {
        std::printf("   %-30s %11.2f %8.2f", name, mine.p50, mine.p99);
        if (theirs)
            std::printf(" %11.2f %8.2f", theirs->p50, theirs->p99);
        std::printf("\n");
    };
    row("alone, back to back", t.aloneBackToBack, nullptr);
    row("alone, at the camera's pace", t.alonePaced, nullptr);
    row("both, back to back", t.bothBackToBack, &t.bothBackToBackSecond);
    row("both, camera's pace, as woken", t.bothPacedUnplaced, &t.bothPacedUnplacedSecond);
    row("both, camera's pace, placed", t.bothPaced, &t.bothPacedSecond);
    std::printf("   (as woken: the scheduler places the second thread; placed: kept off this thread's core,\n"
                "    as the frame helper is)\n");
    const auto ratios = [&t](const char *name, const WorkTime &both) {
        std::printf("   this thread at the camera's pace with the second one at work, %s, against alone:"
                    " p50 %.2f x, p99 %.2f x\n",
                    name, both.p50 / t.alonePaced.p50, both.p99 / t.alonePaced.p99);
    };
    std::printf("\n");
    ratios("as woken", t.bothPacedUnplaced);
    ratios("placed", t.bothPaced);
    if (t.bothPaced.p50 > 1.3 * t.alonePaced.p50 || t.bothPaced.p99 > 1.3 * t.alonePaced.p99)
        std::printf("   -> even placed, the two cores are not always both there for paced work on this\n"
                    "      machine: the camera's-rate rows of part 1 show that as well as the program.\n");
}

// ---------------------------------------------------------------------------
// 5. Priority under load

void BenchPriority(int frames)
{
    const unsigned hogs = std::max(2u, std::thread::hardware_concurrency());
    std::printf("\n5. The raised priority of the frame path's threads: the plain frame callback (decode + BufferCB,\n"
                "   mode 0) of 1280x720 MJPEG at 60 fps, %d frames on a thread at normal priority and on one\n"
                "   raised as the fast path raises its streaming thread and helper, in turns, while %u threads\n"
                "   of normal priority keep every core busy (as a writer, an encoder or another program would).\n\n",
                frames, hogs);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < hogs; ++i)
        busy.emplace_back([&stop] {
            volatile double x = 1.0;
            while (!stop.load(std::memory_order_relaxed))
                x = x * 1.0000001 + 1e-9;
        });
    // A rig for each thread; the threads take every other frame slot, so
    // that they meet only when one of them is held back.
    const std::vector<std::vector<uint8_t>> jpegs = EncodeCameraFrames(kHd.width, kHd.height, true);
    std::unique_ptr<CallbackRig> rigs[2];
    for (auto &rig : rigs) {
        rig = std::make_unique<CallbackRig>(kHd.width, kHd.height, jpegs, FramePath{true, nullptr});
        rig->setSteps(true, true);
        rig->setMode(kModeNormal, 0);
    }

    std::vector<double> times[2];
    int missed[2] = {};
    RaisedPriority raised = RaisedPriority::Normal;
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(kHd.intervalMs()));
    auto body = [&](int side) {
        if (side == 1)
            raised = RaiseThreadPriority();
        for (int i = -kWarmUpFrames; i < frames; ++i) {
            const Clock::time_point due = start + (2 * (i + kWarmUpFrames) + side) * interval;
            // A thread that is a whole turn late has lost that frame, as a
            // camera's stream loses the frames nobody takes from the driver.
            if (Clock::now() >= due + 2 * interval) {
                missed[side] += i >= 0;
                continue;
            }
            std::this_thread::sleep_until(due);
            rigs[side]->decodeAndCall(i + kWarmUpFrames);
            // From the frame's slot to the callback's end: waiting for a core counts.
            if (i >= 0)
                times[side].push_back(Milliseconds(Clock::now() - due));
        }
    };
    std::thread normal(body, 0);
    std::thread high(body, 1);
    normal.join();
    high.join();
    stop = true;
    for (std::thread &t : busy)
        t.join();
    const Spread n = Summarise(times[0]);
    const Spread h = Summarise(times[1]);
    std::printf("   %-44s %8s %8s %8s %10s %8s\n", "from the frame's slot to the callback's end", "p50 ms", "p99 ms",
                "max ms", "p99/intvl", "lost");
    std::printf("   %-44s %8.2f %8.2f %8.2f %9.1f%% %4d/%d\n", "normal priority (plain path)", n.p50, n.p99, n.max,
                100.0 * n.p99 / kHd.intervalMs(), missed[0], frames);
    std::printf("   %-44s %8.2f %8.2f %8.2f %9.1f%% %4d/%d\n",
                raised == RaisedPriority::RealTime ? "raised: real-time round-robin (fast path)"
                : raised == RaisedPriority::Nicer  ? "raised: nice -5 only (fast path)"
                                                   : "raise refused: normal again",
                h.p50, h.p99, h.max, 100.0 * h.p99 / kHd.intervalMs(), missed[1], frames);
    std::printf("   normal over raised: p50 %.2fx, p99 %.2fx (lost: frames a whole turn late, skipped)\n",
                n.p50 / h.p50, n.p99 / h.p99);
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 300;
    double seconds = 10.0;
    int onlyPart = 0; // 0: all; 2 and 3 are one
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(50, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--part") == 0)
            onlyPart = std::atoi(argv[i + 1]);
    }
    auto runs = [onlyPart](int part) { return onlyPart == 0 || onlyPart == part || (onlyPart == 3 && part == 2); };

    // The window writes settings and makes its save folder: never in the
    // user's own home.
    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);

    std::printf("Live camera path, %u hardware threads, OpenCV threads %d, load average %s%s\n\n",
                std::thread::hardware_concurrency(), cv::getNumThreads(), LoadAverage().c_str(),
                divari::bench::BuildNote());
    // The fast path's frame helper, as the application makes it.
    HelperThread helper;
    // Part 3's estimate needs part 1's decode time.
    DecodeCpu hdDecodeCpu;
    if (runs(1) || runs(2)) {
        const PartLoad others;
        // On a thread raised as the camera's streaming thread is on the fast
        // path; the plain path's turns run there too (part 5 shows the raise
        // alone).
        std::thread([&] {
            const RaisedPriority raised = RaiseThreadPriority();
            std::printf("Frame path threads (this part's and the frame helper): %s\n",
                        raised == RaisedPriority::RealTime ? "real-time round-robin, lowest priority"
                        : raised == RaisedPriority::Nicer  ? "nice -5 (no real-time rights)"
                                                           : "normal (no rights to raise them)");
            if (raised == RaisedPriority::RealTime)
                std::printf("   (the kernel holds real-time threads back for %s: back to back a\n"
                            "   row's max may show it; a thread at a camera's pace never comes near)\n",
                            RealTimeThrottling().c_str());
            std::printf("\n");
            hdDecodeCpu = BenchFrameCallback(frames, helper);
        }).join();
        others.print("part 1");
    }
    if (runs(2)) {
        const PartLoad others;
        BenchWindow(seconds, hdDecodeCpu, helper);
        others.print("parts 2 and 3");
    }
    if (runs(4))
        BenchSecondCore();
    if (runs(5)) {
        const PartLoad others;
        BenchPriority(frames);
        others.print("part 5");
    }
    return 0;
}
