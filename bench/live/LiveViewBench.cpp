// Speed of the live camera path, all figures from one run:
//
//  1. the frame callback (MJPEG decoded by the V4L2 converter, the frame
//     helper taking the bottom rows when it is free, then BufferCB with hue
//     shift, JPEG and AVI copies shared by the two cores and the display of
//     the mode's slots) per display mode at 1280 x 720 and 1920 x 1080, for
//     frames with restart markers and without, and the cost of each step at
//     1920 x 1080, beside the one-thread decode and the three-call OpenCV hue
//     shift they replace;
//  2. frame arrival to the picture painted on the GUI thread, in the real
//     window streaming from a simulated MJPEG camera;
//  3. CPU time of live view at 1280 x 720, 60 fps, apart from the simulated
//     camera's own cost;
//  4. whether the machine's second core is there at a camera's pace, which
//     the shared frame work of part 1 counts on.
//
// Figures are printed as ratios to the frame interval; nothing is asserted.
//
//   bench_live_view [--frames N] [--seconds S] [--part 1|2|4]
//
// --part runs one part only; 2 is parts 2 and 3, run after part 1, whose
// decode time part 3's estimate uses.
//
// The window paints offscreen unless QT_QPA_PLATFORM says otherwise (for
// example QT_QPA_PLATFORM=xcb under xvfb-run).

#include "bench/support/MachineLoad.h"
#include "bench/support/SecondCore.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "app/layout/MainLayout.h"
#include "settings/SettingsStore.h"
#include "capture/FrameGrabber.h"
#include "capture/HueShift.h"
#include "capture/SharedState.h"
#include "capture/display/LiveDisplay.h"
#include "capture/display/PictureSurface.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "platform/ThreadPriority.h"
#include "platform/sim/CameraJpeg.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "platform/sim/TissuePicture.h"
#include "platform/v4l2/V4l2FrameConverter.h"
#include "storage/StorageServices.h"

#include <linux/videodev2.h>
#include <sys/resource.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <opencv2/core.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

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
#include <string>
#include <thread>
#include <vector>

namespace {

using divari::bench::LoadAverage;
using divari::bench::Percentile;
using divari::bench::MachineBusySeconds;
using divari::bench::MeasureSecondCore;
using divari::bench::ProcessCpuSeconds;
using divari::bench::SecondCoreTimes;
using divari::bench::WorkTime;

using namespace divari;
using Clock = std::chrono::steady_clock;

constexpr int kLayoutWidth = 1366;
constexpr int kLayoutHeight = 768;
constexpr int kWarmUpFrames = 30;
constexpr int kJpegFrames = 8;
constexpr int kJpegQuality = 90;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Nearest-rank percentile; `sorted` ascending and not empty.
struct Spread {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

Spread Summarise(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    return {Percentile(samples, 0.50), Percentile(samples, 0.95), Percentile(samples, 0.99), samples.back(),
            samples.size()};
}

// What the rest of the machine did while a part ran, printed beside the figures.
class PartLoad {
public:
    void print(const char *part) const
    {
        std::printf("   Other work on the machine during %s: %.0f %% of one core on average; load average %s.\n",
                    part, load_.percentOfOneCore(), LoadAverage().c_str());
    }

private:
    divari::bench::OtherLoad load_;
};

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

// A few frames of the simulated camera's tissue picture with a little sensor
// grain (the drawn picture alone is smoother than a camera's), encoded as an
// MJPEG camera sends them: 4:2:2 at quality 90, with a restart marker after
// every MCU row (as many UVC cameras send) or none.
std::vector<std::vector<uint8_t>> EncodeCameraFrames(int width, int height, bool restartMarkers)
{
    const std::shared_ptr<const TissueLoop> loop = MakeTissueLoop(cv::Size(width, height), 7, kJpegFrames);
    CameraJpegFormat format;
    format.quality = kJpegQuality;
    format.lumaAcross = 2;
    format.lumaDown = 1;
    format.restartMcus = restartMarkers ? format.mcusPerRow(width) : 0;
    cv::RNG rng(11);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < loop->frameCount(); ++i) {
        cv::Mat picture = loop->frame(i).clone();
        cv::Mat grain(picture.size(), CV_16SC3);
        rng.fill(grain, cv::RNG::NORMAL, 0, 3);
        cv::add(picture, grain, picture, cv::noArray(), CV_8UC3);
        frames.push_back(EncodeCameraJpeg(picture, format));
        if (frames.back().empty())
            Fail("JPEG encoding failed");
    }
    return frames;
}

PictureAreaInputs LayoutInputs(int width, int height)
{
    PictureAreaInputs in;
    in.W = kLayoutWidth;
    in.H = kLayoutHeight;
    in.panelShown = false;
    in.sdPicture = false;
    in.capWidth = width;
    in.capHeight = height;
    return in;
}

// The capture output's grabber with the display of a window's four picture
// surfaces, fed by the V4L2 backend's converter; no widget is involved.
class CallbackRig {
public:
    CallbackRig(int width, int height, std::vector<std::vector<uint8_t>> jpegs)
        : width_(width), height_(height), jpegs_(std::move(jpegs)),
          display_(shared_, {&surfaces_[0], &surfaces_[1], &surfaces_[2], &surfaces_[3]}, sizing_,
                   &HelperThread::forFrames()),
          grabber_(shared_, &display_, &HelperThread::forFrames())
    {
        if (!converter_.configure({V4L2_PIX_FMT_MJPEG, width, height, 0}))
            Fail("converter refuses the size");
        grabber_.nWidth = width;
        grabber_.nHeight = height;
        // Each encoded frame once more as decoded BGR, for timing the steps
        // after the decoder without decoding again each time.
        for (const auto &jpeg : jpegs_) {
            if (!converter_.convert(jpeg.data(), jpeg.size()))
                Fail("a test frame does not decode");
            const FrameBuffer &f = converter_.frame();
            decoded_.push_back(cv::Mat(f.height, f.width, CV_8UC3, f.data, f.stride).clone());
        }
        work_.create(height, width, CV_8UC3);
        turbo_ = tjInitDecompress();
        if (!turbo_)
            Fail("no JPEG decoder");
    }

    SharedState &shared() { return shared_; }

    // Sizes the surfaces as the layout places the mode's slots, and captures
    // into the slots before `slot` so that every slot of the mode has a
    // picture to show (a slot without one is skipped by the display).
    void setMode(int mode, int slot)
    {
        for (PictureSurface &surface : surfaces_)
            surface.setSize(QSize());
        const std::vector<Placement> placed = PictureSlotPlacements(LayoutInputs(width_, height_), mode);
        for (std::size_t i = 0; i < placed.size(); ++i)
            surfaces_[i].setSize(QSize(placed[i].rect.w, placed[i].rect.h));
        shared_.g_nDisplayMode = mode;
        for (int k = 0; k < slot; ++k) {
            shared_.g_nCaptureSlot = k;
            decodeAndCall(0);
        }
        shared_.g_nCaptureSlot = slot;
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
        if (grabber_.BufferCB(0.0, &converter_.frame()) != kGrabberOk)
            Fail("BufferCB failed");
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
        if (grabber_.BufferCB(0.0, &frame) != kGrabberOk)
            Fail("BufferCB failed");
        return Milliseconds(Clock::now() - start);
    }

    // The one-thread whole-picture decode (TurboJPEG) of frame `n`.
    double wholeDecode(int n)
    {
        const auto &jpeg = jpegs_[static_cast<std::size_t>(n) % jpegs_.size()];
        const Clock::time_point start = Clock::now();
        if (tjDecompress2(turbo_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), work_.data, width_,
                          static_cast<int>(work_.step[0]), height_, TJPF_BGR, 0)
            != 0)
            Fail("decoding failed");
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

    ~CallbackRig() { tjDestroy(turbo_); }
    CallbackRig(const CallbackRig &) = delete;
    CallbackRig &operator=(const CallbackRig &) = delete;

    void checkNothingDropped() const
    {
        if (grabber_.droppedFrames.load() != 0)
            Fail("the grabber dropped frames: the rig's frame size is wrong");
    }

private:
    int width_;
    int height_;
    std::vector<std::vector<uint8_t>> jpegs_;
    std::vector<cv::Mat> decoded_;
    cv::Mat work_;
    SharedState shared_;
    std::array<PictureSurface, 4> surfaces_;
    std::atomic<uint8_t> sizing_{0};
    LiveDisplay display_;
    CSampleGrabberViewCB grabber_;
    V4l2FrameConverter converter_;
    tjhandle turbo_ = nullptr;
};

// The steps a frame takes, switched on one at a time.
void SetSteps(SharedState &shared, bool hue, bool copies)
{
    shared.g_nHueOffset = hue ? 10 : 0;
    shared.g_bJpgHold = copies ? 0 : 1;
    shared.g_bRecording = copies ? 1 : 0;
    shared.g_bSampling = 0;
}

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

struct Stream {
    const char *model;
    int width;
    int height;
    double fps;
    double intervalMs() const { return 1000.0 / fps; }
};

constexpr Stream kHd{"QD-470WKS", 1280, 720, 60.0};
constexpr Stream kFullHd{"QD-410WKS", 1920, 1080, 30.0};

// Returns the decode's CPU time per frame at 1280 x 720 (both threads), for
// the CPU estimate of part 3.
double BenchFrameCallback(int frames)
{
    std::printf("1. Frame callback: MJPEG decode (V4L2 converter) + BufferCB with hue shift 10, JPEG and AVI\n"
                "   copies and the display of the mode's slots. %d frames per case after %d warm-up frames,\n"
                "   back to back on this thread; the last row of each size at the camera's frame rate, the\n"
                "   cores idle between frames. Picture surfaces as laid out for %d x %d, thumbnail panel\n"
                "   hidden, 16:9 picture. Frames with a restart marker after every MCU row, as many UVC\n"
                "   cameras send them; the \"no markers\" rows without any. Target: p99 at most 25 %% of the\n"
                "   frame interval.\n\n",
                frames, kWarmUpFrames, kLayoutWidth, kLayoutHeight);
    std::printf("   %-10s %-24s %-16s %9s %8s %8s %8s %10s\n", "size", "mode", "slots", "interval", "p50 ms", "p99 ms",
                "max ms",
                "p99/intvl");

    double hdDecodeCpuMs = 0;
    std::vector<double> fullHdDecode;
    std::vector<double> fullHdDecodeUnmarked;
    std::unique_ptr<CallbackRig> fullHdRig;
    for (const Stream &stream : {kHd, kFullHd}) {
        std::vector<double> decodeTimes;
        // Back to back, the cores stay busy: the callback's own cost. At the
        // camera's rate the cores idle between frames, as with a device.
        auto run = [&](CallbackRig &rig, const ModeCase &mode, bool paced, const char *label) {
            SetSteps(rig.shared(), true, true);
            rig.setMode(mode.mode, mode.slot);
            std::vector<double> times;
            decodeTimes.clear();
            Clock::time_point due = Clock::now();
            const auto interval = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(stream.intervalMs()));
            for (int i = -kWarmUpFrames; i < frames; ++i) {
                if (paced) {
                    due += interval;
                    std::this_thread::sleep_until(due);
                }
                double decodeMs = 0;
                const double ms = rig.decodeAndCall(i + kWarmUpFrames, &decodeMs);
                if (i >= 0) {
                    times.push_back(ms);
                    decodeTimes.push_back(decodeMs);
                }
            }
            const Spread s = Summarise(times);
            std::printf("   %4dx%-5d %-24s %-16s %6.1f ms %8.2f %8.2f %8.2f %9.1f %%\n", stream.width, stream.height,
                        label, SlotSizes(stream.width, stream.height, mode.mode).c_str(), stream.intervalMs(), s.p50,
                        s.p99, s.max, 100.0 * s.p99 / stream.intervalMs());
            if (paced) {
                std::vector<double> rest(times.size());
                for (std::size_t i = 0; i < times.size(); ++i)
                    rest[i] = times[i] - decodeTimes[i];
                const Spread d = Summarise(decodeTimes), r = Summarise(rest);
                std::printf("   %-35s decode p50 %.2f p99 %.2f ms, the rest p50 %.2f p99 %.2f ms\n", "", d.p50, d.p99,
                            r.p50, r.p99);
            }
        };
        auto averageKiB = [](const std::vector<std::vector<uint8_t>> &jpegs) {
            std::size_t bytes = 0;
            for (const auto &jpeg : jpegs)
                bytes += jpeg.size();
            return bytes / 1024 / jpegs.size();
        };

        std::vector<std::vector<uint8_t>> jpegs = EncodeCameraFrames(stream.width, stream.height, true);
        const std::size_t markedKiB = averageKiB(jpegs);
        auto rig = std::make_unique<CallbackRig>(stream.width, stream.height, std::move(jpegs));
        std::vector<double> backToBackDecode;
        for (const ModeCase &mode : kModes) {
            run(*rig, mode, false, mode.name);
            if (mode.mode == kModeNormal)
                backToBackDecode = decodeTimes;
        }
        run(*rig, kModes[0], true, "0 Normal, camera's rate");
        rig->checkNothingDropped();

        // The same frames without restart markers: the helper must skip the
        // rows above its own before decoding them.
        jpegs = EncodeCameraFrames(stream.width, stream.height, false);
        const std::size_t unmarkedKiB = averageKiB(jpegs);
        auto unmarked = std::make_unique<CallbackRig>(stream.width, stream.height, std::move(jpegs));
        run(*unmarked, kModes[0], false, "0 Normal, no markers");
        std::vector<double> unmarkedDecode = decodeTimes;
        run(*unmarked, kModes[0], true, "0, no markers, cam. rate");
        unmarked->checkNothingDropped();
        std::printf("   %4dx%-5d MJPEG 4:2:2 q%d, %zu KiB per frame on average with a restart marker every MCU\n"
                    "              row (%zu KiB without)\n",
                    stream.width, stream.height, kJpegQuality, markedKiB, unmarkedKiB);
        if (stream.width == kHd.width) {
            // CPU of the decode alone, both stripes' threads together.
            const double cpuBefore = ProcessCpuSeconds();
            for (int i = 0; i < frames; ++i)
                rig->decodeOnly(i);
            hdDecodeCpuMs = 1e3 * (ProcessCpuSeconds() - cpuBefore) / frames;
        } else {
            fullHdDecode = std::move(backToBackDecode);
            fullHdDecodeUnmarked = std::move(unmarkedDecode);
            fullHdRig = std::move(rig);
        }
    }

    // Each step alone at 1920 x 1080: BufferCB with only that step on, on a
    // freshly decoded frame. Every row carries the callback's fixed cost,
    // shown in the first row after the decoder.
    const double interval = kFullHd.intervalMs();
    std::printf("\n   Steps at 1920x1080, each alone (BufferCB with only that step on; decode from the runs above)\n");
    std::printf("   %-40s %8s %8s %10s\n", "step", "p50 ms", "p99 ms", "p50/intvl");
    auto printStep = [interval](const char *name, const Spread &s) {
        std::printf("   %-40s %8.2f %8.2f %9.1f %%\n", name, s.p50, s.p99, 100.0 * s.p50 / interval);
    };
    printStep("decode, caller + helper (V4L2 converter)", Summarise(fullHdDecode));
    printStep("  the same, frames without restart markers", Summarise(fullHdDecodeUnmarked));
    CallbackRig &rig = *fullHdRig;
    auto repeat = [frames](const std::function<double(int)> &step) {
        std::vector<double> times;
        for (int i = -kWarmUpFrames; i < frames; ++i) {
            const double ms = step(i + kWarmUpFrames);
            if (i >= 0)
                times.push_back(ms);
        }
        return Summarise(times);
    };
    printStep("  was: decode whole on one thread", repeat([&rig](int n) { return rig.wholeDecode(n); }));
    {
        // The same one-thread decode at 30 fps: what a core that idles
        // between frames costs on this machine, apart from any sharing.
        Clock::time_point due = Clock::now();
        printStep("  the same at the camera's rate", repeat([&rig, &due](int n) {
                      due += std::chrono::microseconds(33333);
                      std::this_thread::sleep_until(due);
                      return rig.wholeDecode(n);
                  }));
    }
    for (const auto &[kernel, name] : {std::pair{HueKernel::Avx512, "hue shift alone, one core, AVX-512"},
                                       std::pair{HueKernel::Avx2, "hue shift alone, one core, AVX2"}}) {
        if (kernel <= BestHueKernel())
            printStep(name, repeat([&rig, k = kernel](int n) { return rig.hueOnly(n, &k); }));
    }
    printStep("  was: OpenCV BGR-HSV, add, HSV-BGR", repeat([&rig](int n) { return rig.hueOnly(n, nullptr); }));
    auto measure = [&rig, frames](bool hue, bool copies, const ModeCase &mode) {
        SetSteps(rig.shared(), hue, copies);
        rig.setMode(mode.mode, mode.slot);
        std::vector<double> times;
        for (int i = -kWarmUpFrames; i < frames; ++i) {
            const double ms = rig.callOnly(i + kWarmUpFrames);
            if (i >= 0)
                times.push_back(ms);
        }
        return Summarise(times);
    };
    printStep("BufferCB, every step off (fixed cost)", measure(false, false, kModes[3]));
    printStep("hue shift in BufferCB", measure(true, false, kModes[3]));
    printStep("JPEG + AVI copies", measure(false, true, kModes[3]));
    printStep("display, mode 0 (1 slot)", measure(false, false, kModes[0]));
    printStep("display, mode 1 (2 strips)", measure(false, false, kModes[1]));
    printStep("display, mode 2 (4 slots)", measure(false, false, kModes[2]));
    rig.checkNothingDropped();
    return hdDecodeCpuMs;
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

void RunEventsFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunEventsUntil(const std::function<bool()> &done, double timeoutSeconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > static_cast<qint64>(timeoutSeconds * 1000.0))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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
WindowRun RunWindow(const Stream &stream, double seconds)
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
    if (!RunEventsUntil([&recorder] { return recorder.framesPainted() > 0; }, 60.0))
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
    SimulatedCaptureBackend backend({stream.model}, true);
    std::unique_ptr<CaptureDevice> device = backend.open(backend.listDevices().at(0));
    if (!device)
        Fail("the simulated camera does not open");
    const CaptureFormat format = device->currentFormat();
    if (format.fourcc != V4L2_PIX_FMT_MJPEG || format.width != stream.width || format.height != stream.height)
        Fail("the simulated camera streams another format");
    std::atomic<long> frames{0};
    if (!device->start([&frames](FrameBuffer &) { ++frames; }, {}))
        Fail("the simulated camera does not start");
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (frames.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    Usage usage;
    const long framesBefore = frames.load();
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    usage.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    usage.wallSeconds = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    *fps = static_cast<double>(frames.load() - framesBefore) / usage.wallSeconds;
    device->stop();
    return usage;
}

void BenchWindow(double seconds, double hdDecodeCpuMs)
{
    std::printf("\n2. Frame arrival to the picture painted on the GUI thread (control 1003), real window,\n"
                "   simulated MJPEG camera, mode 0, %.0f s per camera after 1 s of warm-up. Arrival is the\n"
                "   frame callback's entry, after the MJPEG decode. Platform \"%s\":\n"
                "   %s\n   Target: p95 at most one frame interval.\n\n",
                seconds, qPrintable(QGuiApplication::platformName()),
                QGuiApplication::platformName() == QLatin1String("offscreen")
                    ? "offscreen painting is measured (into the window's backing store; no screen, no compositor)."
                    : "painting into the window's backing store is measured; the flush to the screen is not.");
    std::printf("   %-10s %-10s %9s %8s %9s %9s %8s %8s %10s\n", "camera", "size", "interval", "counted", "painted",
                "picture", "p50 ms", "p95 ms", "p95/intvl");

    // Part 3's reference: the simulated camera alone, before any window.
    double simulatorFps = 0;
    const Usage simulator = RunSimulatorAlone(kHd, seconds, &simulatorFps);

    WindowRun hdRun;
    for (const Stream &stream : {kHd, kFullHd}) {
        WindowRun run = RunWindow(stream, seconds);
        const Spread s = Summarise(run.latenciesMs);
        std::printf("   %-10s %4dx%-5d %6.1f ms %4d fps %5.1f fps %4dx%-4d %8.2f %8.2f %9.2f x\n", stream.model,
                    stream.width, stream.height, stream.intervalMs(), run.cameraFps, run.paintedPerSecond,
                    run.pictureSize.width(), run.pictureSize.height(), s.p50, s.p95, s.p95 / stream.intervalMs());
        if (stream.width == kHd.width)
            hdRun = std::move(run);
    }
    std::printf("   (counted: frames per second the window counts; painted: distinct frames painted per second)\n");

    const double program = hdRun.usage.share() - simulator.share();
    std::printf("\n3. CPU time of live view, 1280x720 at 60 fps MJPEG, mode 0, window as it starts (hue offset %d,\n"
                "   not recording), getrusage over %.0f s, as a share of one core (%u cores = %u %%):\n\n",
                hdRun.hueOffset, seconds, std::thread::hardware_concurrency(),
                100 * std::thread::hardware_concurrency());
    std::printf("   %-62s %6.1f %%\n", "whole process, window streaming (run of part 2)", hdRun.usage.share());
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        std::printf("     (the display server's own work is not in it: it counts as other work below)\n");
    std::printf("   %-62s %6.1f %%   (%.1f fps)\n", "simulated camera alone, empty callback (its own JPEG decode)",
                simulator.share(), simulatorFps);
    std::printf("   %-62s %6.1f %%\n", "program: difference (decoding excluded: the simulator does it)", program);
    // With a real camera the V4L2 backend decodes in the program; its cost
    // per frame comes from part 1.
    const double decodeShare = 100.0 * hdDecodeCpuMs * 1e-3 * hdRun.cameraFps;
    std::printf("   %-62s %6.1f %%\n", "estimate with a real MJPEG camera: program + V4L2 decode",
                program + decodeShare);
    std::printf("     (decode CPU %.2f ms per frame, both threads, x %d fps = %.1f %%; the V4L2 streaming itself\n"
                "      not counted)\n",
                hdDecodeCpuMs, hdRun.cameraFps, decodeShare);
}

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
    QTemporaryDir home;
    if (!home.isValid())
        Fail("no temporary folder");
    divari::bench::UsePrivateHome(home.path().toStdString());
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    std::printf("Live camera path, %u hardware threads, OpenCV threads %d, load average %s%s\n\n",
                std::thread::hardware_concurrency(), cv::getNumThreads(), LoadAverage().c_str(),
#ifdef NDEBUG
                ""
#else
                " -- NOT AN OPTIMISED BUILD, figures are meaningless"
#endif
    );
    // Part 3's estimate needs part 1's decode time.
    double hdDecodeCpuMs = 0;
    if (runs(1) || runs(2)) {
        const PartLoad others;
        // On a thread raised as the camera's streaming thread is.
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
            hdDecodeCpuMs = BenchFrameCallback(frames);
        }).join();
        others.print("part 1");
    }
    if (runs(2)) {
        const PartLoad others;
        BenchWindow(seconds, hdDecodeCpuMs);
        others.print("parts 2 and 3");
    }
    if (runs(4))
        BenchSecondCore();
    return 0;
}
