// Whole recordings through the real window, on a quiet machine and under
// other load: the main window on a simulated camera (its stream thread, the
// frame helper, the grabber, the live display and the recorder as the
// program runs them), REC pressed for the given time, and for each run:
// frames offered to the recorder, written and lost, the queue's deepest
// point, CPU per frame, how long the file plays against the time recorded,
// and the scheduling class of every thread of the process halfway through.
//
// Loads: "quiet"; "cpu", one busy process a core at normal priority (as
// stress-ng --cpu N); "disk", a process that writes and syncs a large file
// to the drive of the save folder, over and over.
//
//   bench_recording_load [--seconds S] [--cv-threads N] [--encoder-threads N]
//                        [--loads quiet,cpu,disk] [--paths fast,plain]
//                        [--cameras hd,fullhd] [--cpu-load N] [--mjpeg]
//                        [--kills N]
//
// --kills N: afterwards, for each camera and load, N recordings on the fast
// path in a process of their own, killed with SIGKILL 3 to 6 s after REC:
// the frames offered to the recorder by then against the frames the file
// holds (read as a player reads a file without its index) is what a crash
// costs.
//
// --cv-threads and --encoder-threads give OpenCV's pool and the encoder the
// thread counts of another machine (0: the library's own choice from the
// cores, as before they were sized); without them the program's own. So a
// two-core machine shows the many-core case too. Nothing is asserted.

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "hid/HidDevices.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "platform/ThreadPriority.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "settings/SettingsStore.h"
#include "storage/recording/AviRecorder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <opencv2/core/utility.hpp>

#include <QApplication>
#include <QDir>
#include <QString>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace divari;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_recording_load: %s\n", what);
    std::exit(1);
}

std::vector<std::string> Split(const std::string &text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// ---------------------------------------------------------------------------
// Other load, in processes of its own that end with the run (or with this
// program, should it die).

class OtherProcesses {
public:
    OtherProcesses() = default;
    OtherProcesses(const OtherProcesses &) = delete;
    OtherProcesses &operator=(const OtherProcesses &) = delete;
    ~OtherProcesses()
    {
        for (const pid_t pid : children_)
            kill(pid, SIGKILL);
        for (const pid_t pid : children_)
            waitpid(pid, nullptr, 0);
    }

    // One process a core that never waits, at normal priority.
    void busyCores(int count)
    {
        for (int i = 0; i < count; ++i)
            start([] {
                volatile double x = 1.0;
                for (;;)
                    x = x * 1.000000001 + 1e-9;
            });
    }

    // Writes `megabytes` to `path` in 8 MB pieces, syncs, and starts over.
    void diskWriter(const std::string &path, int megabytes)
    {
        constexpr std::size_t kPiece = 8u << 20;
        // Made before the fork: the child only makes system calls.
        static std::vector<char> piece(kPiece, 'x');
        const int pieces = std::max(1, megabytes / 8);
        start([path, pieces] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                _exit(1);
            for (;;) {
                for (int i = 0; i < pieces; ++i)
                    if (::write(fd, piece.data(), piece.size()) < 0)
                        break;
                ::fdatasync(fd);
                ::ftruncate(fd, 0);
                ::lseek(fd, 0, SEEK_SET);
            }
        });
    }

private:
    template <class Body> void start(Body body)
    {
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0)
            Fail("fork");
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            // Whatever the forking thread had, the load runs at normal priority.
            const sched_param normal{};
            sched_setscheduler(0, SCHED_OTHER, &normal);
            setpriority(PRIO_PROCESS, 0, 0);
            body();
            _exit(0);
        }
        children_.push_back(pid);
    }

    std::vector<pid_t> children_;
};

// "quiet", "cpu" (`cores` busy processes) or "disk" (a writer into `home`).
void StartLoad(OtherProcesses &others, const std::string &load, int cores, const QString &home)
{
    if (load == "cpu")
        others.busyCores(cores);
    else if (load == "disk")
        others.diskWriter(home.toStdString() + "/disk-load.bin", 512);
    else if (load != "quiet")
        Fail("unknown load");
}

// ---------------------------------------------------------------------------
// Threads by scheduling class

struct ThreadSummary {
    // "name class" -> count, e.g. "pThread_GetStre RR" 1.
    std::map<std::string, int> byNameAndClass;
    int raisedRealTime = 0;    // real-time and asked for it
    int inheritedRealTime = 0; // real-time without asking: the fault
    int favoured = 0;          // nicer and asked for it
    int total = 0;
};

const char *ClassName(int policy)
{
    switch (policy) {
    case SCHED_RR:
        return "RR";
    case SCHED_FIFO:
        return "FIFO";
    case SCHED_IDLE:
        return "IDLE";
    case SCHED_BATCH:
        return "BATCH";
    default:
        return "OTHER";
    }
}

ThreadSummary SummariseThreads()
{
    ThreadSummary summary;
    const std::vector<pid_t> raisedIds = RaisedThreadIds();
    const std::set<pid_t> raised(raisedIds.begin(), raisedIds.end());
    for (const ThreadScheduling &thread : ThreadsOfThisProcess()) {
        const bool realTime = thread.realTime();
        ++summary.total;
        if (realTime && raised.count(thread.id))
            ++summary.raisedRealTime;
        else if (realTime)
            ++summary.inheritedRealTime;
        else if (thread.nice < 0 && raised.count(thread.id))
            ++summary.favoured;
        std::string key = thread.name + " " + ClassName(thread.policy);
        if (!realTime && thread.nice != 0)
            key += " nice " + std::to_string(thread.nice);
        ++summary.byNameAndClass[key];
    }
    return summary;
}

std::string Describe(const ThreadSummary &summary)
{
    std::string text;
    for (const auto &[key, count] : summary.byNameAndClass)
        text += (text.empty() ? "" : "; ") + key + " x" + std::to_string(count);
    return text;
}

// ---------------------------------------------------------------------------
// One recording

struct Options {
    double seconds = 60.0;
    std::optional<int> cvThreads;
    std::optional<int> encoderThreads;
    std::vector<std::string> loads{"quiet", "cpu", "disk"};
    std::vector<std::string> paths{"fast", "plain"};
    std::vector<std::string> cameras{"hd", "fullhd"};
    int cpuLoad = static_cast<int>(std::thread::hardware_concurrency());
    bool mjpeg = false;
    int kills = 0;
    // The killed child's side: where it reports the frames offered so far.
    std::string crashReport;
    std::string crashCamera;
};

struct Run {
    uint64_t offered = 0;
    uint64_t written = 0;
    uint64_t lost = 0;
    int highWater = 0;
    double recordedSeconds = 0;
    double cpuMsPerFrame = 0;
    ThreadSummary threads;
    QString messages;
};

Run Record(const QString &home, const char *camera, bool plain, const Options &options, HelperThread *helper)
{
    RecordingMessageService messages;
    NoHidDevices hid;
    SimulatedCaptureBackend backend({camera}, options.mjpeg);
    // As the program makes it: frames on time, as a real camera's.
    backend.setRaisesPriority(!plain);
    SettingsStore store(home + QStringLiteral("/DIVARI.conf"), messages);
    MainWindowServices services;
    services.messages = &messages;
    services.settings = &store;
    services.capture = &backend;
    services.hid = &hid;
    services.framePath = FramePath{plain, plain ? nullptr : helper};
    services.cpuInfoPath = home + QStringLiteral("/no-cpuinfo");
    services.recordingEncoderThreads = options.encoderThreads;

    DIVUZAV30Eze window(services);
    window.OnInitDialog();
    window.show();
    const QString save = home + QStringLiteral("/save");
    QDir().mkpath(save);
    window.shared().setSaveDir(save);
    window.OnConnection();
    if (!bench::RunEventsUntil([&] { return window.controls().widget(kIdCapture)->isEnabled(); }, 120.0))
        Fail("the camera does not connect");
    if (!bench::RunEventsUntil([&] { return window.shared().framesProcessed.load() > 30; }, 120.0))
        Fail("no frames");

    Run run;
    const double cpuBefore = bench::ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    window.OnRecord();
    if (!options.crashReport.empty()) {
        // Until it is killed: the frames offered so far, every 10 ms.
        const int fd = ::open(options.crashReport.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (;;) {
            char line[32];
            const int n = std::snprintf(line, sizeof line, "%20llu\n",
                                        static_cast<unsigned long long>(window.recorder().framesOffered()));
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, line, static_cast<std::size_t>(n), 0);
            bench::RunEventsFor(0.01);
        }
    }
    bench::RunEventsFor(options.seconds / 2);
    run.threads = SummariseThreads();
    bench::RunEventsFor(options.seconds / 2);
    window.OnRecord();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!bench::RunEventsUntil([&] { return !window.recorder().busy(); }, 300.0))
        Fail("the recording does not close");
    const double cpu = bench::ProcessCpuSeconds() - cpuBefore;
    AviRecorder &recorder = window.recorder();
    run.offered = recorder.framesOffered();
    run.written = recorder.framesWritten();
    run.lost = recorder.framesLost();
    run.highWater = recorder.queueHighWater();
    run.recordedSeconds = wall;
    run.cpuMsPerFrame = run.written ? 1000.0 * cpu / static_cast<double>(run.written) : 0;
    for (const QString &text : messages.texts())
        run.messages += (run.messages.isEmpty() ? QString() : QStringLiteral(" | ")) + text;
    window.OnClose();
    QDir(save).removeRecursively();
    return run;
}

// Frames (non-empty video chunks) in a recording, read in order as a player
// reads a file whose index was never written.
uint64_t FramesInFile(const std::string &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    uint64_t frames = 0;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->size > 0)
            ++frames;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return frames;
}

struct Kill {
    uint64_t offered = 0;
    uint64_t inFile = 0;
};

// One recording in a child process of this program, killed 3 to 6 s after
// its REC.
Kill KillRecording(const QString &home, const char *camera, int round)
{
    const std::string report = home.toStdString() + "/offered";
    std::remove(report.c_str());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string childHome = home.toStdString() + "/killed";
    std::filesystem::remove_all(childHome);
    std::filesystem::create_directories(childHome);
    const pid_t child = fork();
    if (child < 0)
        Fail("fork");
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execl(self.c_str(), self.c_str(), "--crash-child", report.c_str(), "--crash-camera", camera,
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // From its first report on it records.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(report) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000 + (round * 1237) % 3000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    Kill kill;
    std::ifstream(report) >> kill.offered;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(childHome))
        if (entry.path().extension() == ".avi")
            kill.inFile += FramesInFile(entry.path().string());
    std::filesystem::remove_all(childHome);
    return kill;
}

struct Camera {
    const char *key;
    const char *model;
    const char *label;
    double fps;
};

constexpr Camera kCameras[] = {
    {"hd", "QD-470WKS", "1280x720@60", 60.0},
    {"fullhd", "QD-410WKS", "1920x1080@30->720p", 30.0},
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue)
            options.seconds = std::max(2.0, std::atof(argv[++i]));
        else if (arg == "--cv-threads" && hasValue)
            options.cvThreads = std::atoi(argv[++i]);
        else if (arg == "--encoder-threads" && hasValue)
            options.encoderThreads = std::atoi(argv[++i]);
        else if (arg == "--loads" && hasValue)
            options.loads = Split(argv[++i]);
        else if (arg == "--paths" && hasValue)
            options.paths = Split(argv[++i]);
        else if (arg == "--cameras" && hasValue)
            options.cameras = Split(argv[++i]);
        else if (arg == "--cpu-load" && hasValue)
            options.cpuLoad = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--mjpeg")
            options.mjpeg = true;
        else if (arg == "--kills" && hasValue)
            options.kills = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--crash-child" && hasValue)
            options.crashReport = argv[++i];
        else if (arg == "--crash-camera" && hasValue)
            options.crashCamera = argv[++i];
        else {
            std::fprintf(stderr, "bench_recording_load: unknown option '%s'\n", arg.c_str());
            return 2;
        }
    }

    if (!options.crashReport.empty()) {
        // The child to be killed: its home is the parent's folder for it.
        const std::string killedHome =
            std::filesystem::path(options.crashReport).parent_path().string() + "/killed";
        bench::UsePrivateHome(killedHome);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        cv::setNumThreads(1);
        HelperThread helper;
        Record(QString::fromStdString(killedHome), options.crashCamera.c_str(), false, options, &helper);
        return 0;
    }
    const bench::TemporaryHome home;
    QApplication app(argc, argv);
    // As the program sizes it, unless another machine's count is asked for.
    cv::setNumThreads(options.cvThreads.value_or(1));
    if (options.cvThreads && *options.cvThreads == 0)
        cv::setNumThreads(-1);
    HelperThread helper;

    std::printf("Whole recordings through the window, %.0f s each; %u hardware threads; OpenCV threads %d; "
                "encoder threads %s; simulated camera %s; load average at start %s%s\n",
                options.seconds, std::thread::hardware_concurrency(), cv::getNumThreads(),
                options.encoderThreads
                    ? (*options.encoderThreads == 0 ? "x264's choice"
                                                    : std::to_string(*options.encoderThreads).c_str())
                    : std::to_string(kRecordingEncoderThreads).c_str(),
                options.mjpeg ? "MJPEG" : "BGR", bench::LoadAverage().c_str(), bench::BuildNote());
    std::printf(
        "Loads: cpu = %d busy processes at normal priority; disk = one process writing and syncing 512 MB "
        "to the save folder's drive over and over.\n\n",
        options.cpuLoad);
    std::printf("%-20s %-6s %-6s %9s %9s %6s %11s %9s %9s %s\n", "camera", "path", "load", "offered",
                "written", "lost", "queue max", "CPU/frame", "plays / recorded",
                "threads: real-time asked / inherited / nicer");
    for (const Camera &camera : kCameras) {
        if (std::find(options.cameras.begin(), options.cameras.end(), camera.key) == options.cameras.end())
            continue;
        for (const std::string &path : options.paths) {
            for (const std::string &load : options.loads) {
                OtherProcesses others;
                StartLoad(others, load, options.cpuLoad, home.path());
                const Run run = Record(home.path(), camera.model, path == "plain", options, &helper);
                const int depth = AviRecorder::QueueDepthFor(camera.fps);
                std::printf(
                    "%-20s %-6s %-6s %9llu %9llu %6llu %5d of %-3d %6.2f ms %6.1f / %5.1f s   %d / %d / %d\n",
                    camera.label, path.c_str(), load.c_str(), static_cast<unsigned long long>(run.offered),
                    static_cast<unsigned long long>(run.written), static_cast<unsigned long long>(run.lost),
                    run.highWater, depth, run.cpuMsPerFrame, static_cast<double>(run.written) / camera.fps,
                    run.recordedSeconds, run.threads.raisedRealTime, run.threads.inheritedRealTime,
                    run.threads.favoured);
                std::printf("     threads halfway (%d): %s\n", run.threads.total,
                            Describe(run.threads).c_str());
                if (!run.messages.isEmpty())
                    std::printf("     the window said: %s\n", run.messages.toUtf8().constData());
                std::fflush(stdout);
                std::remove((home.path().toStdString() + "/disk-load.bin").c_str());
            }
        }
    }
    if (options.kills > 0) {
        std::printf(
            "\nKilled with SIGKILL 3 to 6 s after REC, fast path, %d times each: frames offered by then "
            "against frames in the file (the offered count is read every 10 ms).\n",
            options.kills);
        std::printf("%-20s %-6s %s\n", "camera", "load",
                    "lost at the kill, seconds of the recording (each run)");
        for (const Camera &camera : kCameras) {
            if (std::find(options.cameras.begin(), options.cameras.end(), camera.key) ==
                options.cameras.end())
                continue;
            for (const std::string &load : options.loads) {
                OtherProcesses others;
                StartLoad(others, load, options.cpuLoad, home.path());
                std::string losses;
                double worst = 0;
                for (int round = 0; round < options.kills; ++round) {
                    const Kill kill = KillRecording(home.path(), camera.model, round);
                    const double lost =
                        (static_cast<double>(kill.offered) - static_cast<double>(kill.inFile)) / camera.fps;
                    worst = std::max(worst, lost);
                    char text[64];
                    std::snprintf(
                        text, sizeof text, "%s%.2f (%llu of %llu)", losses.empty() ? "" : ", ", lost,
                        static_cast<unsigned long long>(kill.offered - std::min(kill.offered, kill.inFile)),
                        static_cast<unsigned long long>(kill.offered));
                    losses += text;
                }
                std::printf("%-20s %-6s worst %.2f s: %s\n", camera.label, load.c_str(), worst,
                            losses.c_str());
                std::fflush(stdout);
                std::remove((home.path().toStdString() + "/disk-load.bin").c_str());
            }
        }
    }
    std::printf("\nLoad average at the end %s\n", bench::LoadAverage().c_str());
    return 0;
}
