// The program's CPU beside the FFmpeg tools doing the same work, both in one
// run (bench/compare-tools starts it under Xvfb):
//
//  a. recording: the recorder (AviRecorder, AviH264Writer's settings) fed
//     1280 x 720 frames at 60 fps, beside the `ffmpeg` command line encoding
//     the same frames with the same settings (libx264 ultrafast, zerolatency,
//     CRF 23, a key frame a second, no B-frames, 4:2:0 BT.601 video range,
//     X264 in AVI), its input read at the same pace (-re);
//  b. live view: the real window showing a 1920 x 1080 MJPEG stream at 30 fps
//     (the frames go through the V4L2 backend's converter as a camera's do,
//     on the fast and on the plain frame path), beside `ffplay` showing the
//     same stream scaled to the window's picture size.
//
// CPU is user plus system time: getrusage for this process, wait4 or
// /proc/<pid>/stat for the tools, over the same number of frames. The display
// server's CPU is given apart when its pid is known. Nothing is asserted.
//
//   bench_compare_tools --work DIR [--frames N] [--rounds N] [--part a|b]
//                       [--x264-params P|none]
//                       [--xserver-pid PID]

#include "app/AllocatorSettings.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "bench/support/CameraFrames.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "capture/SharedState.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "platform/CaptureBackend.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "platform/ThreadPriority.h"
#include "platform/v4l2/V4l2FrameConverter.h"
#include "settings/SettingsStore.h"
#include "storage/recording/AviH264Writer.h"
#include "storage/recording/AviRecorder.h"

#include <linux/videodev2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <QApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace divari;
using divari::bench::LoadAverage;
using divari::bench::PartLoad;
using divari::bench::ProcessCpuSeconds;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "bench_compare_tools: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// User plus system seconds of process `pid` so far; null when it is gone or
// has ended (a zombie not yet waited for).
std::optional<double> ProcessCpuOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    // Fields after the command's closing parenthesis: state is the 3rd field,
    // utime the 14th and stime the 15th.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (fields.size() < 13 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// A tool started with `arguments`; its CPU is read from /proc while it runs
// and from wait4 when it has ended.
class Tool {
public:
    explicit Tool(const std::vector<std::string> &arguments)
    {
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            Fail("cannot start " + arguments[0] + " (bench/compare-tools says what to install)");
    }
    ~Tool()
    {
        if (!ended_) {
            kill(pid_, SIGTERM);
            wait();
        }
    }
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the end; gives its CPU seconds, children's included.
    double wait()
    {
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, 0, &usage) != pid_)
            Fail("lost a tool");
        ended_ = true;
        status_ = status;
        auto seconds = [](const timeval &t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    bool exitedCleanly() const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The display server's CPU between two readings, when its pid is known.
class ServerCpu {
public:
    explicit ServerCpu(pid_t server) : server_(server), start_(Read()) {}
    double seconds() const { return Read() - start_; }

private:
    double Read() const { return server_ > 0 ? ProcessCpuOf(server_).value_or(0.0) : 0.0; }
    pid_t server_;
    double start_;
};

// ---------------------------------------------------------------------------
// a. Recording

struct Figure {
    double cpuSeconds = 0;
    uint64_t frames = 0;
    double wallSeconds = 0;
    double serverSeconds = 0;
    long long bytes = 0;
    double msPerFrame() const { return frames ? 1000.0 * cpuSeconds / static_cast<double>(frames) : 0.0; }
};

constexpr int kRecordWidth = 1280;
constexpr int kRecordHeight = 720;
constexpr double kRecordFps = 60.0;

// --x264-params: libx264's extra settings for both sides instead of the
// recorder's own ("none": without any).
std::optional<std::string> x264ParamsOverride;

AviH264Options RecorderOptions()
{
    AviH264Options options;
    if (x264ParamsOverride)
        options.x264Params = *x264ParamsOverride == "none" ? std::string() : *x264ParamsOverride;
    return options;
}

// The encoder's threads and OpenCV's pool: the program's own, or those a
// machine with many cores gave them before they were sized for the work.
struct Threads {
    const char *name;
    int encoder; // libx264's threads, for the recorder and for ffmpeg alike (0: x264's choice)
    int opencv;  // OpenCV's pool (-1: OpenCV's choice from the cores)
};

Figure RunRecorder(const std::vector<cv::Mat> &frames, int count, const std::string &path,
                   const Threads &threads)
{
    cv::setNumThreads(threads.opencv);
    AviH264Options options = RecorderOptions();
    options.threads = threads.encoder;
    AviRecorder recorder(options);
    AviRecorder::RecordingStart start;
    const QString file = QString::fromStdString(path);
    start.placeFile = [file] { return file; };
    start.fps = kRecordFps;
    start.captureSize = cv::Size(kRecordWidth, kRecordHeight);
    Figure figure;
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    if (!recorder.start(start))
        Fail("the recorder does not start");
    // The grabber's pace: a frame every 1/60 s.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kRecordFps));
    Clock::time_point due = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(due);
        due += interval;
        recorder.offerFrame(frames[static_cast<std::size_t>(i) % frames.size()]);
    }
    recorder.stop();
    recorder.waitFinished();
    figure.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    figure.wallSeconds = Seconds(Clock::now() - wallBefore);
    figure.frames = recorder.framesWritten();
    figure.bytes = QFileInfo(file).size();
    if (recorder.exitCode() != 0 || recorder.framesLost() != 0)
        Fail("the recorder lost frames or its file");
    return figure;
}

Figure RunFfmpeg(const std::string &rawFrames, int count, const std::string &path, const Threads &threads)
{
    AviH264Options settings = RecorderOptions();
    settings.threads = threads.encoder;
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", kRecordWidth, kRecordHeight);
    const std::string fps = std::to_string(static_cast<int>(kRecordFps));
    const std::string keyInterval = std::to_string(static_cast<int>(kRecordFps * settings.keyIntervalSeconds));
    std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
                                          "-f", "rawvideo", "-pix_fmt", "bgr24", "-video_size", size,
                                          "-framerate", fps, "-stream_loop", "-1", "-i", rawFrames,
                                          "-frames:v", std::to_string(count), "-c:v", "libx264",
                                          "-preset", settings.preset, "-crf", std::to_string(settings.crf),
                                          "-g", keyInterval, "-bf", "0", "-threads", std::to_string(settings.threads),
                                          "-pix_fmt", "yuv420p", "-colorspace", "smpte170m", "-color_range", "tv",
                                          "-vtag", "X264", "-y", path};
    if (!settings.tune.empty()) {
        arguments.insert(arguments.end() - 2, {"-tune", settings.tune});
    }
    if (!settings.x264Params.empty())
        arguments.insert(arguments.end() - 2, {"-x264-params", settings.x264Params});
    Figure figure;
    const Clock::time_point wallBefore = Clock::now();
    Tool ffmpeg(arguments);
    figure.cpuSeconds = ffmpeg.wait();
    figure.wallSeconds = Seconds(Clock::now() - wallBefore);
    if (!ffmpeg.exitedCleanly())
        Fail("ffmpeg failed");
    figure.frames = static_cast<uint64_t>(count);
    figure.bytes = QFileInfo(QString::fromStdString(path)).size();
    return figure;
}

void CompareRecording(const std::string &work, int count, int rounds, int manyCoreThreads)
{
    std::printf(
        "a. Recording 1280x720 at 60 fps, %d frames per run, %d rounds, the two in turns: the recorder\n"
        "   (AviRecorder: queue, writer thread, OpenCV BGR to I420, libx264 through libavcodec, AVI,\n"
        "   flushed four times a second) against ffmpeg reading the same raw BGR frames from a file at\n"
        "   the same pace (-re) with the recorder's settings (libswscale converts there), the encoder's\n"
        "   threads the same on both sides: the program's own, and those of a many-core machine.\n\n",
        count, rounds);
    const std::vector<cv::Mat> frames = divari::bench::CameraLikeFrames(cv::Size(kRecordWidth, kRecordHeight), 16);
    const std::string raw = work + "/frames.bgr";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const cv::Mat &frame : frames)
            out.write(reinterpret_cast<const char *>(frame.data),
                      static_cast<std::streamsize>(frame.total() * frame.elemSize()));
        if (!out)
            Fail("cannot write " + raw);
    }
    char manyCore[96];
    if (manyCoreThreads == 0)
        std::snprintf(manyCore, sizeof manyCore,
                      "as before: encoder x264's choice, OpenCV's pool a thread a core");
    else
        std::snprintf(manyCore, sizeof manyCore, "many-core: encoder and OpenCV's pool %d threads",
                      manyCoreThreads);
    const Threads settings[] = {
        {"the program's: encoder 1 thread, no OpenCV pool", kRecordingEncoderThreads, 1},
        {manyCore, manyCoreThreads, manyCoreThreads > 0 ? manyCoreThreads : -1},
    };
    for (const Threads &threads : settings) {
        const PartLoad load;
        std::printf("   %s\n", threads.name);
        std::printf("   %-22s %5s %8s %10s %12s %9s\n", "", "round", "frames", "CPU s", "CPU ms/frame",
                    "kbit/s");
        double recorder = 0, tool = 0;
        for (int round = 1; round <= rounds; ++round) {
            const Figure ours = RunRecorder(frames, count, work + "/recorder.avi", threads);
            const Figure theirs = RunFfmpeg(raw, count, work + "/ffmpeg.avi", threads);
            for (const auto &[name, f] : {std::pair{"recorder", ours}, std::pair{"ffmpeg", theirs}})
                std::printf("   %-22s %5d %8llu %10.2f %12.2f %9.0f\n", name, round,
                            static_cast<unsigned long long>(f.frames), f.cpuSeconds, f.msPerFrame(),
                            double(f.bytes) * 8.0 / 1000.0 / (double(f.frames) / kRecordFps));
            recorder += ours.msPerFrame();
            tool += theirs.msPerFrame();
        }
        std::printf(
            "\n   CPU per frame, mean of the rounds: recorder %.2f ms, ffmpeg %.2f ms; recorder over ffmpeg "
            "%.2fx\n",
            recorder / rounds, tool / rounds, recorder / tool);
        load.print("these rounds");
        std::printf("\n");
    }
    cv::setNumThreads(1);
    std::remove(raw.c_str());
}

// ---------------------------------------------------------------------------
// b. Live view

constexpr int kLiveWidth = 1920;
constexpr int kLiveHeight = 1080;
constexpr double kLiveFps = 30.0;
constexpr const char *kLiveModel = "QD-410WKS";

// A camera that sends prepared MJPEG frames at its rate, converted by the
// V4L2 backend's converter on a thread of its own, as V4l2CaptureDevice
// does with the driver's buffers (everything of that device but its ioctls).
class ReplayDevice final : public CaptureDevice {
public:
    ReplayDevice(const std::vector<std::vector<uint8_t>> &jpegs, FramePath path, std::atomic<uint64_t> &frames)
        : jpegs_(jpegs), path_(path), frames_(frames), info_{kLiveModel, "replay:0"}
    {
    }
    ~ReplayDevice() override { stop(); }

    const CaptureDeviceInfo &info() const override { return info_; }
    std::vector<CaptureFormat> formats() override { return {format()}; }
    bool setFormat(const CaptureFormat &format) override { return format == this->format(); }
    CaptureFormat currentFormat() override { return format(); }
    bool start(FrameCallback onFrame, StillCallback) override
    {
        stop_ = false;
        thread_ = std::thread([this, onFrame = std::move(onFrame)] { run(onFrame); });
        return true;
    }
    void stop() override
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool unplugged() const override { return false; }
    bool setProperty(CameraProperty, int32_t, PropertyMode) override { return false; }
    std::optional<int32_t> getProperty(CameraProperty) override { return std::nullopt; }

private:
    static CaptureFormat format() { return {V4L2_PIX_FMT_MJPEG, kLiveWidth, kLiveHeight}; }

    void run(const FrameCallback &onFrame)
    {
        if (path_.raisesPriority())
            RaiseThreadPriority();
        V4l2FrameConverter converter(path_);
        if (!converter.configure({V4L2_PIX_FMT_MJPEG, kLiveWidth, kLiveHeight, 0}))
            Fail("the converter refuses the stream");
        std::vector<uint8_t> buffer;
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kLiveFps));
        Clock::time_point due = Clock::now();
        for (std::size_t n = 0; !stop_; ++n) {
            std::this_thread::sleep_until(due);
            due += interval;
            // The driver's buffer holds the frame the camera sent.
            const std::vector<uint8_t> &jpeg = jpegs_[n % jpegs_.size()];
            buffer.assign(jpeg.begin(), jpeg.end());
            if (converter.convert(buffer.data(), buffer.size())) {
                onFrame(converter.frame());
                ++frames_;
            }
        }
    }

    const std::vector<std::vector<uint8_t>> &jpegs_;
    FramePath path_;
    std::atomic<uint64_t> &frames_;
    CaptureDeviceInfo info_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ReplayBackend final : public CaptureBackend {
public:
    ReplayBackend(const std::vector<std::vector<uint8_t>> &jpegs, FramePath path) : jpegs_(jpegs), path_(path) {}
    std::vector<CaptureDeviceInfo> listDevices() override { return {{kLiveModel, "replay:0"}}; }
    std::unique_ptr<CaptureDevice> open(const CaptureDeviceInfo &) override
    {
        return std::make_unique<ReplayDevice>(jpegs_, path_, frames);
    }
    bool isSimulated() const override { return false; }
    std::atomic<uint64_t> frames{0};

private:
    const std::vector<std::vector<uint8_t>> &jpegs_;
    FramePath path_;
};

// The real window showing the stream for `count` frames after `warmUp`
// seconds; the picture's size in `pictureSize`.
Figure RunWindow(const std::vector<std::vector<uint8_t>> &jpegs, FramePath path, int count, double warmUp,
                 pid_t server, const std::string &work, QSize *pictureSize)
{
    RecordingMessageService messages;
    NoHidDevices hid;
    ReplayBackend backend(jpegs, path);
    SettingsStore store(QString::fromStdString(work + "/DIVARI.conf"), messages);
    MainWindowServices services;
    services.messages = &messages;
    services.settings = &store;
    services.capture = &backend;
    services.hid = &hid;
    services.framePath = path;
    services.cpuInfoPath = QString::fromStdString(work + "/no-cpuinfo");
    DIVUZAV30Eze window(services);
    window.OnInitDialog();
    window.show();
    window.OnConnection();
    if (!bench::RunEventsUntil([&backend] { return backend.frames.load() > 0; }, 60.0))
        Fail("the window's camera sends nothing");
    bench::RunEventsFor(warmUp);
    Figure figure;
    const uint64_t framesBefore = backend.frames.load();
    const ServerCpu serverCpu(server);
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    if (!bench::RunEventsUntil([&] { return backend.frames.load() >= framesBefore + uint64_t(count); }, 600.0))
        Fail("the stream stopped");
    figure.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    figure.wallSeconds = Seconds(Clock::now() - wallBefore);
    figure.serverSeconds = serverCpu.seconds();
    figure.frames = backend.frames.load() - framesBefore;
    *pictureSize = window.controls().widget(kIdMainPicture)->size();
    window.OnClose();
    return figure;
}

// ffplay showing the stream file at its rate, scaled to `picture`, drawn by
// SDL's software renderer as the window's picture is drawn by Qt's raster
// engine; CPU over `count` frames' time after `warmUp` seconds.
Figure RunFfplay(const std::string &stream, QSize picture, int count, double warmUp, pid_t server)
{
    setenv("SDL_RENDER_DRIVER", "software", 1);
    Tool ffplay({"ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-sn", "-f", "mjpeg",
                 "-framerate", std::to_string(static_cast<int>(kLiveFps)), "-x", std::to_string(picture.width()),
                 "-y", std::to_string(picture.height()), "-window_title", "ffplay", "-autoexit", stream});
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
    Figure figure;
    const std::optional<double> before = ProcessCpuOf(ffplay.pid());
    const ServerCpu serverCpu(server);
    const Clock::time_point wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(count / kLiveFps));
    const std::optional<double> after = ProcessCpuOf(ffplay.pid());
    figure.wallSeconds = Seconds(Clock::now() - wallBefore);
    figure.serverSeconds = serverCpu.seconds();
    if (!before || !after)
        Fail("ffplay ended early (is there a display?)");
    figure.cpuSeconds = *after - *before;
    // It shows the file's frames at their rate: as many as the time holds.
    figure.frames = static_cast<uint64_t>(count);
    return figure;
}

void CompareLiveView(const std::string &work, int count, int rounds, pid_t server)
{
    constexpr double kWarmUp = 2.0;
    std::printf("\nb. Live view of a 1920x1080 MJPEG stream at 30 fps (4:2:2 q90, a restart marker every MCU row),\n"
                "   %d frames per run after %.0f s, %d rounds, in turns: the window (mode 0, the picture scaled into\n"
                "   control 1003, decoded by the V4L2 converter as a camera's frames are) on the fast and the\n"
                "   plain frame path, against ffplay showing the same stream at the same picture size\n"
                "   (SDL_RENDER_DRIVER=software). Platform \"%s\".\n\n",
                count, kWarmUp, rounds, qPrintable(QGuiApplication::platformName()));
    const std::vector<std::vector<uint8_t>> jpegs =
        divari::bench::CameraMjpeg(divari::bench::CameraLikeFrames(cv::Size(kLiveWidth, kLiveHeight), 8), true);
    // The stream as a file of JPEGs one after another, long enough for the
    // warm-up, the frames counted and a margin.
    const std::string stream = work + "/stream.mjpeg";
    {
        std::ofstream out(stream, std::ios::binary);
        const int total = count + static_cast<int>(2 * kWarmUp * kLiveFps) + 60;
        for (int i = 0; i < total; ++i) {
            const std::vector<uint8_t> &jpeg = jpegs[static_cast<std::size_t>(i) % jpegs.size()];
            out.write(reinterpret_cast<const char *>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        }
        if (!out)
            Fail("cannot write " + stream);
    }
    HelperThread helper;
    const PartLoad load;
    std::printf("   %-24s %5s %8s %8s %12s %14s\n", "", "round", "frames", "CPU s", "CPU ms/frame",
                server > 0 ? "X server ms/fr" : "");
    double sums[3] = {};
    QSize picture;
    for (int round = 1; round <= rounds; ++round) {
        const Figure fast = RunWindow(jpegs, FramePath{false, &helper}, count, kWarmUp, server, work, &picture);
        const Figure plain = RunWindow(jpegs, FramePath{true, nullptr}, count, kWarmUp, server, work, &picture);
        const Figure tool = RunFfplay(stream, picture, count, kWarmUp, server);
        const std::pair<const char *, Figure> rows[] = {
            {"window, fast path", fast}, {"window, plain path", plain}, {"ffplay", tool}};
        for (std::size_t i = 0; i < 3; ++i) {
            const Figure &f = rows[i].second;
            std::printf("   %-24s %5d %8llu %8.2f %12.2f", rows[i].first, round, static_cast<unsigned long long>(f.frames),
                        f.cpuSeconds, f.msPerFrame());
            if (server > 0)
                std::printf(" %14.2f", 1000.0 * f.serverSeconds / static_cast<double>(f.frames));
            std::printf("\n");
            sums[i] += f.msPerFrame();
        }
    }
    std::printf("\n   picture %dx%d; CPU per frame, mean of the rounds: window fast %.2f ms, plain %.2f ms, ffplay\n"
                "   %.2f ms; window over ffplay: fast %.2fx, plain %.2fx\n",
                picture.width(), picture.height(), sums[0] / rounds, sums[1] / rounds, sums[2] / rounds,
                sums[0] / sums[2], sums[1] / sums[2]);
    load.print("part b");
    std::remove(stream.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    int frames = 600;
    int rounds = 2;
    std::string part;
    std::string work;
    pid_t server = 0;
    // x264's choice of threads on a 15-core machine, for the many-core rows
    // on a smaller one; 0: x264's choice from this machine's cores.
    int manyCoreThreads = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max(60, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--part") == 0)
            part = argv[i + 1];
        else if (std::strcmp(argv[i], "--work") == 0)
            work = argv[i + 1];
        else if (std::strcmp(argv[i], "--many-core-threads") == 0)
            manyCoreThreads = std::max(0, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--x264-params") == 0)
            x264ParamsOverride = argv[i + 1];
        else if (std::strcmp(argv[i], "--xserver-pid") == 0)
            server = static_cast<pid_t>(std::atoi(argv[i + 1]));
    }
    if (work.empty())
        Fail("--work DIR is needed (a folder for the frames and files)");
    // The recorder allocates as it does in the program.
    divari::SetAllocatorForFrames();
    // This program's settings and the tools' caches go into the work folder.
    std::filesystem::create_directories(work + "/home/.cache");
    std::filesystem::create_directories(work + "/home/.config");
    divari::bench::UsePrivateHome(work + "/home");
    QApplication app(argc, argv);
    // As the program sizes it.
    cv::setNumThreads(1);
    std::printf("The program beside the FFmpeg tools, %u hardware threads, load average %s%s\n\n",
                std::thread::hardware_concurrency(), LoadAverage().c_str(), divari::bench::BuildNote());
    if (part.empty() || part == "a")
        CompareRecording(work, frames, rounds, manyCoreThreads);
    if (part.empty() || part == "b")
        CompareLiveView(work, frames / 2, rounds, server);
    return 0;
}
