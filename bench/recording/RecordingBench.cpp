// Speed of recording, all figures from one run:
//
//  1. BGR to YUV 4:2:0 at 1280 x 720: OpenCV against libswscale;
//  2. the encoder alone at 1280 x 720 (conversion, libx264, AVI into a file)
//     for presets, tunes and thread counts, as a ratio to 60 fps;
//  3. the live path with recording: simulated MJPEG camera, frame grabber,
//     live display painted into a picture control on the GUI thread, and the
//     recorder, at 1280 x 720 @ 60 and 1920 x 1080 @ 30; frames written
//     against frames delivered. First each encoder setting for a shorter
//     run (fast frame path), then the recorder's own setting for the full
//     run on the fast frame path and on the plain one (platform/FramePath.h).
//
//   bench_recording [--seconds S] [--probe-seconds S] [--frames N]
//
// Figures taken while other work runs on the machine are distorted: the load
// is printed beside each part. Nothing is asserted.

#include "app/layout/MainLayout.h"
#include "bench/support/CameraFrames.h"
#include "bench/support/CameraStream.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "capture/FrameGrabber.h"
#include "capture/HeldFrame.h"
#include "capture/SharedState.h"
#include "capture/display/LiveDisplay.h"
#include "capture/display/PictureView.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "storage/recording/AviH264Writer.h"
#include "storage/recording/AviRecorder.h"

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using divari::bench::CameraLikeFrames;
using divari::bench::kFullHd;
using divari::bench::kHd;
using divari::bench::LoadAverage;
using divari::bench::PartLoad;
using divari::bench::ProcessCpuSeconds;
using divari::bench::RunEventsFor;
using divari::bench::SimulatedStream;
using divari::bench::Stream;

using namespace divari;
using Clock = std::chrono::steady_clock;

constexpr int kLayoutWidth = 1366;
constexpr int kLayoutHeight = 768;

// Being noreturn, it lets a check such as the null test on the scaler context go straight on to
// the next statement, with no else branch.
[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_recording: %s\n", what);
    std::exit(1);
}

// Turns the clock's ticks into fractional seconds; callers multiply by 1000 where they print
// milliseconds.
double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// ---------------------------------------------------------------------------
// 1. Colour conversion

void BenchConversion(const std::vector<cv::Mat> &frames, int rounds)
{
    std::printf("1. BGR to YUV 4:2:0 (BT.601, video range) at 1280x720, %d frames, this thread (OpenCV may use\n"
                "   its own threads: %d).\n\n", rounds, cv::getNumThreads());
    // The first frame's size stands for the whole set: the scaler context and the target planes
    // are built from it, so the frames must be non-empty in number and equal in size.
    const cv::Size size = frames[0].size();
    // Left empty here: cvtColor allocates it in the first round and finds it already the right
    // size afterwards, so later rounds pay for the conversion alone.
    cv::Mat i420;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        cv::cvtColor(frames[static_cast<std::size_t>(i) % frames.size()], i420, cv::COLOR_BGR2YUV_I420);
    const double opencvMs = 1000.0 * Seconds(Clock::now() - start) / rounds;

    // Made before the clock restarts, so its setup is not in the figure. Source and target sizes
    // are equal, which leaves only the change of pixel format to measure.
    SwsContext *sws = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height,
                                     AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws)
        Fail("no swscale context");
    // One buffer holds all three planes, 1.5 bytes per pixel: 1280x720 needs 1080 rows of 1280
    // bytes, 1,382,400 in all.
    cv::Mat planes(size.height * 3 / 2, size.width, CV_8UC1);
    // Y takes the first width x height bytes and each chroma plane a quarter of that. At 1280x720,
    // U starts at 921,600 and V at 1,152,000, and V's 230,400 bytes end exactly at the buffer's
    // end.
    uint8_t *dst[3] = {planes.data, planes.data + size.area(), planes.data + size.area() * 5 / 4};
    const int dstStride[3] = {size.width, size.width / 2, size.width / 2};
    start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const cv::Mat &frame = frames[static_cast<std::size_t>(i) % frames.size()];
        const uint8_t *src[1] = {frame.data};
        // The row length in bytes comes from the Mat itself, so rows with padding would still be
        // read correctly.
        const int srcStride[1] = {static_cast<int>(frame.step[0])};
        sws_scale(sws, src, srcStride, 0, size.height, dst, dstStride);
    }
    const double swsMs = 1000.0 * Seconds(Clock::now() - start) / rounds;
    sws_freeContext(sws);
    std::printf("   %-40s %8.2f ms per frame\n", "OpenCV cvtColor(COLOR_BGR2YUV_I420)", opencvMs);
    std::printf("   %-40s %8.2f ms per frame\n", "libswscale BGR24 -> YUV420P", swsMs);
}

// ---------------------------------------------------------------------------
// 2. The encoder alone

struct Setting {
    // Borrowed pointers: whatever supplies preset and tune must outlive the Setting. The tables
    // use literals.
    const char *preset;
    const char *tune;
    // Zero is shown as "auto" in the printed name.
    int threads;
    // The default lets table rows stop after the thread count; a row gives a fourth value only to
    // turn OpenCV's conversion off.
    bool opencvColour = true;

    // Builds the row label, with "-" for an empty tune: {"ultrafast", "", 0} gives
    // "ultrafast/-/auto", and a false opencvColour appends "/sws".
    std::string name() const
    {
        return std::string(preset) + "/" + (tune[0] ? tune : "-") + "/" + (threads ? std::to_string(threads) : "auto")
               + (opencvColour ? "" : "/sws");
    }
    AviH264Options options() const
    {
        AviH264Options o;
        o.preset = preset;
        o.tune = tune;
        o.threads = threads;
        o.opencvColour = opencvColour;
        return o;
    }
};

// Pushes the same number of frames through a fresh writer for each setting, with no pacing, so the
// frame rate printed is the highest this machine reached with it.
void BenchEncoder(const std::vector<cv::Mat> &frames, int count, const QTemporaryDir &dir)
{
    std::printf("\n2. Encoder alone at 1280x720: conversion + libx264 + AVI into a file, %d frames back to back.\n"
                "   Setting: preset/tune/threads. Target: at least 2 x 60 fps.\n\n", count);
    std::printf("   %-34s %9s %9s %11s %10s\n", "setting", "fps", "x 60 fps", "CPU cores", "kbit/s@60");
    const Setting settings[] = {
        {"ultrafast", "zerolatency", 0},       {"ultrafast", "zerolatency", 1}, {"ultrafast", "", 0},
        {"ultrafast", "zerolatency", 0, false}, {"superfast", "zerolatency", 0}, {"superfast", "", 0},
        {"veryfast", "zerolatency", 0},
    };
    for (const Setting &setting : settings) {
        // The name is the same for each setting, so the file's size has to be read before the next
        // turn of the loop opens it again.
        const std::string path = dir.filePath("encoder.avi").toStdString();
        AviH264Writer writer(setting.options());
        std::string error;
        if (!writer.open(path, 60.0, frames[0].size(), &error))
            Fail(error.c_str());
        // CPU and wall time start only after open() has succeeded, so preparing the encoder and
        // the file is not counted.
        const double cpuBefore = ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i)
            writer.write(frames[static_cast<std::size_t>(i) % frames.size()]);
        // Closing stays inside the timed span, so work left over until the close counts against
        // the setting.
        writer.close();
        const double wall = Seconds(Clock::now() - start);
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double fps = count / wall;
        // The bit rate is that of the video played at 60 fps, not of the encoding run. With 600
        // frames the video lasts 10 s, so a file of 5,000,000 bytes is 40,000 kbit, or 4000
        // kbit/s.
        const double kbits = static_cast<double>(QFileInfo(QString::fromStdString(path)).size()) * 8.0 / 1000.0
                             / (count / 60.0);
        // CPU time over wall time gives the average number of cores busy: 6 s of CPU in 2 s of
        // wall time prints 3.00.
        std::printf("   %-34s %9.1f %9.2f %11.2f %10.0f\n", setting.name().c_str(), fps, fps / 60.0, cpu / wall, kbits);
    }
}

// ---------------------------------------------------------------------------
// 3. The live path with recording

struct LiveRun {
    // Counted by the camera callback, while the four figures after it are read from the recorder
    // once it has finished.
    uint64_t delivered = 0;
    uint64_t offered = 0;
    uint64_t written = 0;
    uint64_t lost = 0;
    int highWater = 0;
    double seconds = 0;
    // Percent of one core for the whole process, so several busy threads take it above 100.
    double cpuShare = 0;
    double stopToClosedMs = 0;
};

// Builds the complete path from locals, lets it settle, records for the given time and returns the
// counts. The camera is declared after everything its callback refers to, so it is destroyed
// before any of that; keep this order when adding objects.
LiveRun RunLive(const Stream &stream, const AviH264Options &options, double seconds, const QTemporaryDir &dir,
                FramePath framePath)
{
    SharedState shared;
    std::array<PictureView, 4> views;
    std::atomic<uint8_t> sizing{0};
    LiveDisplay display(shared, {&views[0].surface(), &views[1].surface(), &views[2].surface(), &views[3].surface()},
                        sizing, framePath);
    // The still's held frame before the display, as the window has them; the
    // recorder is fed from the camera's callback below.
    HeldFrame held(shared);
    CSampleGrabberViewCB grabber(shared, framePath);
    grabber.addConsumer(held);
    grabber.addConsumer(display);
    // The expected frame size is set before the camera exists, so the first frame already meets
    // it. The dropped-frame check at the end relies on this.
    grabber.nWidth = stream.width;
    grabber.nHeight = stream.height;

    // Mode 0 as the window lays it out: one picture control.
    PictureAreaInputs in;
    in.W = kLayoutWidth;
    in.H = kLayoutHeight;
    in.capWidth = stream.width;
    in.capHeight = stream.height;
    const std::vector<Placement> placed = PictureSlotPlacements(in, kModeNormal);
    if (placed.empty())
        Fail("mode 0 shows no picture");
    // Only the first of the four views gets a size and is shown; the others exist because the
    // display takes four surfaces.
    views[0].resize(placed[0].rect.w, placed[0].rect.h);
    views[0].show();
    shared.g_nDisplayMode = kModeNormal;

    AviRecorder recorder(options);
    // Set by this thread and read in the camera's callback, hence atomic, as is the counter beside
    // it. It marks the span in which frames are both counted and offered.
    std::atomic<bool> recording{false};
    std::atomic<uint64_t> delivered{0};

    // Each frame goes through the grabber whether or not a recording runs. While one does, the
    // frame is counted before it is offered, so frames the recorder loses still show up in the
    // ratio.
    SimulatedStream camera(stream, true, [&](FrameBuffer &frame) {
        grabber.BufferCB(0.0, &frame);
        if (recording.load()) {
            ++delivered;
            // The Mat is only a header over the frame's own memory, with its stride; no pixels are
            // copied at this point.
            recorder.offerFrame(cv::Mat(frame.height, frame.width, CV_8UC3, frame.data, frame.stride));
        }
    });
    // Waits for a first frame and then runs one more second, which keeps the camera's start-up out
    // of the measured span.
    if (!divari::bench::RunEventsUntil([&camera] { return camera.frames() > 0; }, 120.0))
        Fail("the simulated camera sends nothing");
    RunEventsFor(1.0);

    AviRecorder::RecordingStart start;
    const QString path = dir.filePath("live.avi");
    // Captures the path by value, so the function does not depend on this local when the recorder
    // calls it.
    start.placeFile = [path] { return path; };
    start.fps = stream.fps;
    start.captureSize = cv::Size(stream.width, stream.height);

    LiveRun run;
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    if (!recorder.start(start))
        Fail("the recorder does not start");
    // Raised only after start() has succeeded, so no frame is offered to a recorder that is not
    // running.
    recording = true;
    // The wait runs the event loop because the picture is painted on this thread; a plain sleep
    // would stop the painting and make the load too light.
    RunEventsFor(seconds);
    // Lowered before stop(), so callbacks that begin later neither count nor offer their frame.
    recording = false;
    const Clock::time_point stopAt = Clock::now();
    recorder.stop();
    // Keeps events running while the file is closed, looking again about every 5 ms, which is also
    // how coarse the stop-to-closed time is.
    while (recorder.busy())
        RunEventsFor(0.005);
    run.stopToClosedMs = 1000.0 * Seconds(Clock::now() - stopAt);
    // The span covers closing the file as well as recording, and the CPU share is taken over the
    // same span.
    run.seconds = Seconds(Clock::now() - wallBefore);
    run.cpuShare = 100.0 * (ProcessCpuSeconds() - cpuBefore) / run.seconds;
    // The exit code and the counts are read only after this wait, when they are final.
    recorder.waitFinished();
    if (recorder.exitCode() != 0)
        Fail("the recording file did not open");
    run.delivered = delivered.load();
    run.offered = recorder.framesOffered();
    run.written = recorder.framesWritten();
    run.lost = recorder.framesLost();
    run.highWater = recorder.queueHighWater();
    // A dropped frame ends the whole bench, since the display would then have done less work than
    // the figures claim.
    if (grabber.droppedFrames.load() != 0)
        Fail("the grabber dropped frames of the wrong size");
    return run;
}

void PrintLiveHeader()
{
    std::printf("   %-38s %-10s %9s %9s %9s %6s %9s %6s %7s %9s\n", "setting", "camera", "delivered", "written",
                "ratio", "lost", "queue max", "of", "CPU", "stop->closed");
}

void PrintLive(const std::string &setting, const Stream &stream, const LiveRun &run, int depth)
{
    // The ratio is written over delivered: 1791 of 1800 prints 99.50 %. With nothing delivered it
    // prints 0 instead of dividing by zero. The casts match %llu where uint64_t is a different
    // type.
    std::printf("   %-38s %4dx%-4d@%-2.0f %9llu %9llu %8.2f%% %6llu %9d %6d %6.0f%% %9.0f ms\n", setting.c_str(),
                stream.width, stream.height, stream.fps, static_cast<unsigned long long>(run.delivered),
                static_cast<unsigned long long>(run.written),
                run.delivered ? 100.0 * static_cast<double>(run.written) / static_cast<double>(run.delivered) : 0.0,
                static_cast<unsigned long long>(run.lost), run.highWater, depth, run.cpuShare, run.stopToClosedMs);
    // Each row follows a long run, so it is flushed to appear at once even when the output goes to
    // a pipe or file.
    std::fflush(stdout);
}

void BenchLive(double probeSeconds, double seconds, const QTemporaryDir &dir, HelperThread &helper)
{
    // Holds a pointer to the caller's helper, which must outlive the runs. The plain path is given
    // no helper.
    const FramePath fast{false, &helper};
    std::printf("\n3. Live path with recording: simulated MJPEG camera (decoding on its thread), frame grabber,\n"
                "   live display painted into a %dx%d layout's picture control (offscreen), recorder with a\n"
                "   queue of %d frames. Delivered: frames the camera handed to the grabber while recording.\n"
                "   CPU: whole process, share of one core (%u cores). Target: ratio 100 %%.\n\n",
                kLayoutWidth, kLayoutHeight, AviRecorder::kQueueDepth, std::thread::hardware_concurrency());
    // With zero probe seconds part a is left out altogether.
    if (probeSeconds > 0) {
        std::printf("   a) Encoder settings, %.0f s each at 1280x720@60\n", probeSeconds);
        PrintLiveHeader();
        const Setting settings[] = {
            {"ultrafast", "zerolatency", 0}, {"ultrafast", "", 0},  {"ultrafast", "zerolatency", 1},
            {"superfast", "zerolatency", 0}, {"superfast", "", 0},
        };
        for (const Setting &setting : settings)
            PrintLive(setting.name(), kHd, RunLive(kHd, setting.options(), probeSeconds, dir, fast),
                      AviRecorder::kQueueDepth);
        std::printf("   Load average now %s\n\n", LoadAverage().c_str());
    }
    // Default-constructed options are taken as the recorder's own setting, so a changed default is
    // measured here without an edit.
    const AviH264Options chosen;
    // Used only for its label. It points into the strings of chosen, which is const and lives as
    // long.
    const Setting name{chosen.preset.c_str(), chosen.tune.c_str(), chosen.threads, chosen.opencvColour};
    std::printf("   b) The recorder's setting, %.0f s per camera, the fast frame path and then the plain one\n",
                seconds);
    PrintLiveHeader();
    for (const Stream &stream : {kHd, kFullHd}) {
        // Created before the two runs and printed after them, so one load figure covers both paths
        // of this camera.
        const PartLoad others;
        // CPU per frame delivered: a path that falls behind the camera gets
        // fewer frames (the simulated camera skips those it could not hand
        // over), so its share of a core alone would flatter it.
        double msPerFrame[2] = {};
        for (const bool plain : {false, true}) {
            const LiveRun run = RunLive(stream, chosen, seconds, dir, plain ? FramePath{true, nullptr} : fast);
            PrintLive(name.name() + (plain ? ", plain path" : ", fast path"), stream, run, AviRecorder::kQueueDepth);
            // The factor 10 is 1000 ms over 100 percent. A share of 150 % over 30 s is 45 s of
            // CPU; spread over 1800 frames, that is 25 ms each.
            msPerFrame[plain ? 1 : 0] =
                run.delivered ? 10.0 * run.cpuShare * run.seconds / static_cast<double>(run.delivered) : 0.0;
        }
        std::printf("   CPU per frame delivered (camera's JPEG decode included): fast %.1f ms, plain %.1f ms;"
                    " plain over fast %.2fx\n",
                    msPerFrame[0], msPerFrame[1], msPerFrame[0] > 0 ? msPerFrame[1] / msPerFrame[0] : 0.0);
        others.print(stream.width == kHd.width ? "the 1280x720 runs" : "the 1920x1080 runs");
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 30.0;
    double probeSeconds = 10.0;
    int frames = 600;
    // Reads options in pairs: a last option without a value is ignored, and so is an unknown name
    // with its value. Text that is not a number reads as 0 and is raised to the minimum, so for
    // --probe-seconds it skips part 3a.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--probe-seconds") == 0)
            probeSeconds = std::max(0.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(60, std::atoi(argv[i + 1]));
    }
    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);
    // libx264 reports its statistics at every close.
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir dir;
    if (!dir.isValid())
        Fail("no temporary folder");

    std::printf("Recording, %u hardware threads, load average at start %s%s\n\n",
                std::thread::hardware_concurrency(), LoadAverage().c_str(), divari::bench::BuildNote());
    // Made once, before any timing, and reused in a cycle by parts 1 and 2: round 16 takes picture
    // 0 again.
    const std::vector<cv::Mat> hdFrames = CameraLikeFrames(cv::Size(1280, 720), 16);
    {
        const PartLoad others;
        BenchConversion(hdFrames, frames);
        BenchEncoder(hdFrames, frames, dir);
        others.print("parts 1 and 2");
    }
    // The fast path's frame helper, as the application makes it.
    HelperThread helper;
    BenchLive(probeSeconds, seconds, dir, helper);
    return 0;
}
