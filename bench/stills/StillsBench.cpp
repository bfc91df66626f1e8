// Still capture latency in the real window, the simulated camera streaming
// MJPEG and the live display painting:
//
//  1. "Capture" with "Freeze button JPG SAVE" on: from the click to the JPEG
//     complete under its final name. Capture wakes the JPEG writer thread,
//     which serves the hold at once; each click lands at a random 0..300 ms
//     after the writer's cool-down has ended (the writer once looked every
//     300 ms, so these figures compare with that).
//  2. A double-click on the main picture: from the click to the JPEG complete
//     under its final name, written on the GUI thread. Beside it the steps of
//     the write repeated alone on the same frame (encode, write, fsync, rename
//     with the folder flushed) and, for comparison, TurboJPEG's encoder.
//
// A name counts from the moment it appears in the save folder (inotify,
// IN_MOVED_TO / IN_CREATE of a visible ".jpg"); the hidden temporary file's
// creation splits each latency into "before the bytes go out" and "bytes,
// fsync and rename". Figures only; nothing is asserted.
//
//   bench_stills [--captures N] [--dir FOLDER] [--seed S]
//
// The save folder is a fresh folder under FOLDER (default: the folder of the
// executable, i.e. the build folder's disk), removed at the end.

#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "bench/support/CameraStream.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "capture/SharedState.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "settings/SettingsStore.h"
#include "storage/StillSaver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using divari::bench::LoadAverage;
using divari::bench::kFullHd;
using divari::bench::kHd;
using divari::bench::RunEventsFor;
using divari::bench::RunEventsUntil;
using divari::bench::Spread;
using divari::bench::Stream;
using divari::bench::Summarise;

using namespace divari;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUpStills = 2;
constexpr int kBreakdownRounds = 30;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_stills: %s\n", what);
    std::exit(1);
}

void PrintRow(const char *name, const Spread &s)
{
    std::printf("   %-46s %8.1f %8.1f %8.1f %5zu\n", name, s.p50, s.p95, s.max, s.count);
}

void PrintHeader()
{
    std::printf("   %-46s %8s %8s %8s %5s\n", "", "p50 ms", "p95 ms", "max ms", "n");
}

std::string FileSystemType(const QString &folder)
{
    struct statfs info {};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0x794c7630:
        return "overlayfs";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "type 0x%lx", static_cast<unsigned long>(info.f_type));
        return text;
    }
    }
}

// Watches the save folder from a thread of its own: when each hidden
// temporary file was created and when each visible still appeared.
class FolderWatch {
public:
    explicit FolderWatch(const QString &folder)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) < 0)
            Fail("cannot watch the save folder");
        thread_ = std::thread([this] { run(); });
    }

    ~FolderWatch()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    struct Still {
        Clock::time_point tempCreated{};
        Clock::time_point appeared{};
        std::string name;
    };

    std::size_t stillCount() const
    {
        std::lock_guard lock(mutex_);
        return stills_.size();
    }

    Still still(std::size_t index) const
    {
        std::lock_guard lock(mutex_);
        return stills_.at(index);
    }

private:
    void run()
    {
        alignas(inotify_event) char buffer[8192];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const Clock::time_point now = Clock::now();
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0)
                    continue;
                const std::string name(event->name);
                std::lock_guard lock(mutex_);
                if (name.rfind(".divari-", 0) == 0 && (event->mask & IN_CREATE)) {
                    lastTemp_ = now;
                } else if (name[0] != '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) {
                    stills_.push_back({lastTemp_, now, name});
                }
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Clock::time_point lastTemp_{};
    std::vector<Still> stills_;
    std::thread thread_;
};

// Samples the frame callback's arrival stamp every millisecond: the longest
// gap between two frames shows a stream held up by the still's lock.
class ArrivalGaps {
public:
    explicit ArrivalGaps(const std::atomic<int64_t> &arrival) : arrival_(arrival)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~ArrivalGaps()
    {
        stop_ = true;
        thread_.join();
    }
    ArrivalGaps(const ArrivalGaps &) = delete;
    ArrivalGaps &operator=(const ArrivalGaps &) = delete;

    // The longest gap since the last call, in ms.
    double takeLongest()
    {
        std::lock_guard lock(mutex_);
        const double longest = longestMs_;
        longestMs_ = 0;
        return longest;
    }

private:
    void run()
    {
        int64_t last = arrival_.load();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int64_t now = arrival_.load();
            if (now != last && last != 0) {
                std::lock_guard lock(mutex_);
                longestMs_ = std::max(longestMs_, static_cast<double>(now - last) * 1e-6);
            }
            last = now;
        }
    }

    const std::atomic<int64_t> &arrival_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    double longestMs_ = 0;
    std::thread thread_;
};

struct Latencies {
    std::vector<double> total;
    std::vector<double> beforeBytes; // click to the temporary file
    std::vector<double> bytesOut;    // temporary file to the final name
    std::vector<double> handler;     // double-click handler's own time on the GUI thread
    std::size_t bytes = 0;
    int lost = 0;
};

// Waits for still number `index` and adds its figures, counted from `click`.
bool CollectStill(FolderWatch &watch, std::size_t index, Clock::time_point click, const QString &folder,
                  Latencies *out)
{
    if (!RunEventsUntil([&watch, index] { return watch.stillCount() > index; }, 10.0)) {
        ++out->lost;
        return false;
    }
    const FolderWatch::Still still = watch.still(index);
    out->total.push_back(Milliseconds(still.appeared - click));
    if (still.tempCreated >= click) {
        out->beforeBytes.push_back(Milliseconds(still.tempCreated - click));
        out->bytesOut.push_back(Milliseconds(still.appeared - still.tempCreated));
    }
    out->bytes += static_cast<std::size_t>(QFileInfo(folder + QLatin1Char('/') + QString::fromStdString(still.name)).size());
    return true;
}

// The steps of a still's write repeated alone on `image`, in `folder`.
struct StepTimes {
    std::vector<double> encode;
    std::vector<double> turboEncode;
    std::vector<double> write;
    std::vector<double> fsyncFile;
    std::vector<double> renameAndFolderSync;
    std::size_t bytes = 0;
    std::size_t turboBytes = 0;
};

StepTimes TimeSteps(const cv::Mat &image, const QString &folder, int rounds)
{
    StepTimes times;
    const QByteArray dirPath = QFile::encodeName(folder);
    const int dir = ::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        Fail("cannot open the save folder");
    tjhandle turbo = tjInitCompress();
    if (!turbo)
        Fail("no TurboJPEG encoder");
    for (int round = 0; round < rounds; ++round) {
        std::vector<unsigned char> jpeg;
        Clock::time_point t = Clock::now();
        if (!cv::imencode(".jpg", image, jpeg))
            Fail("encoding failed");
        times.encode.push_back(Milliseconds(Clock::now() - t));
        times.bytes += jpeg.size();

        // OpenCV's defaults: quality 95, 4:2:0.
        unsigned char *turboJpeg = nullptr;
        unsigned long turboSize = 0;
        t = Clock::now();
        if (tjCompress2(turbo, image.data, image.cols, static_cast<int>(image.step), image.rows, TJPF_BGR, &turboJpeg,
                        &turboSize, TJSAMP_420, 95, 0)
            != 0)
            Fail("TurboJPEG encoding failed");
        times.turboEncode.push_back(Milliseconds(Clock::now() - t));
        times.turboBytes += turboSize;
        tjFree(turboJpeg);

        const std::string temp = ".step-" + std::to_string(round) + ".part";
        const std::string final = "step-" + std::to_string(round) + ".jpeg";
        t = Clock::now();
        const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            Fail("cannot create a file in the save folder");
        std::size_t done = 0;
        while (done < jpeg.size()) {
            const ssize_t n = ::write(fd, jpeg.data() + done, jpeg.size() - done);
            if (n <= 0)
                Fail("write failed");
            done += static_cast<std::size_t>(n);
        }
        Clock::time_point u = Clock::now();
        times.write.push_back(Milliseconds(u - t));
        if (::fsync(fd) != 0)
            Fail("fsync failed");
        ::close(fd);
        t = Clock::now();
        times.fsyncFile.push_back(Milliseconds(t - u));
        if (::renameat(dir, temp.c_str(), dir, final.c_str()) != 0)
            Fail("rename failed");
        ::fsync(dir);
        times.renameAndFolderSync.push_back(Milliseconds(Clock::now() - t));
        ::unlinkat(dir, final.c_str(), 0);
        // Spaced like the double-clicks, so the disk is not busier than there.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    tjDestroy(turbo);
    ::close(dir);
    return times;
}

void RunStream(const Stream &stream, int captures, const QString &parent, std::mt19937 &random)
{
    QTemporaryDir dir(parent + QStringLiteral("/bench-stills-XXXXXX"));
    if (!dir.isValid())
        Fail("no save folder");
    const QString folder = dir.filePath(QStringLiteral("stills"));
    if (!QDir().mkpath(folder))
        Fail("cannot make the save folder");

    RecordingMessageService messages;
    NoHidDevices hid;
    SimulatedCaptureBackend backend({stream.model}, true);
    SettingsStore store(dir.filePath(QStringLiteral("DIVARI.conf")), messages);
    MainWindowServices services;
    services.messages = &messages;
    services.settings = &store;
    services.capture = &backend;
    services.hid = &hid;
    // An Intel processor, so that no start-up message counts as a failure.
    services.cpuInfoPath = dir.filePath(QStringLiteral("cpuinfo"));
    QFile cpuInfo(services.cpuInfoPath);
    if (!cpuInfo.open(QIODevice::WriteOnly) || cpuInfo.write("vendor_id\t: GenuineIntel\n") < 0)
        Fail("cannot write the processor file");
    cpuInfo.close();

    DIVUZAV30Eze window(services);
    window.OnInitDialog();
    window.show();
    window.shared().setSaveDir(folder);
    // Stills go to the save folder itself, not to a folder of the day.
    auto *autoDate = window.controls().get<QCheckBox>(kIdAutoDateFolderCheck);
    if (autoDate->isChecked())
        autoDate->click();
    window.OnConnection();
    SharedState &shared = window.shared();
    auto slotFilled = [&shared, &window, &stream] {
        std::lock_guard lock(shared.g_DisplayMutex);
        return !shared.g_SlotMat[0].empty() && window.captureSize() == QSize(stream.width, stream.height);
    };
    if (!RunEventsUntil(slotFilled, 60.0))
        Fail("the window never showed a frame");
    if (window.captureSize() != QSize(stream.width, stream.height)) {
        std::fprintf(stderr, "%s streams %dx%d\n", stream.model, window.captureSize().width(),
                     window.captureSize().height());
        Fail("the camera streams another size");
    }
    RunEventsFor(1.5);

    auto *capture = window.controls().get<QPushButton>(kIdCapture);
    auto *jpgSave = window.controls().get<QCheckBox>(kIdFreezeJpgSave);
    if (!jpgSave->isChecked())
        jpgSave->click();
    if (store.readNumber(QString(), QStringLiteral("JPG_SAVE")) == 0)
        Fail("\"Freeze button JPG SAVE\" does not turn on");
    auto *view = qobject_cast<PictureView *>(window.controls().widget(kIdMainPicture));
    if (!view)
        Fail("control 1003 is no picture view");

    FolderWatch watch(folder);
    ArrivalGaps gaps(shared.frameArrival);
    std::size_t stills = 0;

    // 1. Capture through the JPEG writer thread.
    std::uniform_real_distribution<double> phase(0.0, 300.0);
    Latencies held;
    RunEventsFor(0.5);
    gaps.takeLongest();
    for (int i = -kWarmUpStills; i < captures; ++i) {
        // The cool-down re-enables Capture; the click lands at a random point
        // of the 300 ms after it.
        if (!RunEventsUntil([capture, &shared, &window] {
                return capture->isEnabled() && shared.g_bJpgHold.load() == 0 && window.stillSaver().request() == 0;
            }, 10.0))
            Fail("Capture never comes back");
        RunEventsFor(phase(random) / 1000.0);
        const Clock::time_point click = Clock::now();
        capture->click();
        if (shared.g_bJpgHold.load() == 0)
            Fail("Capture set no hold");
        Latencies warmUp;
        if (!CollectStill(watch, stills, click, folder, i < 0 ? &warmUp : &held))
            continue;
        const Clock::time_point appeared = watch.still(stills).appeared;
        ++stills;
        // Past the start of the cool-down, so that the enabled button seen
        // next is the one the cool-down's end gives back.
        RunEventsUntil([appeared] { return Clock::now() - appeared > std::chrono::milliseconds(1050); }, 10.0);
    }
    const double heldGap = gaps.takeLongest();

    // 2. Double-click on the main picture, on the GUI thread.
    std::uniform_real_distribution<double> pause(150.0, 400.0);
    Latencies clicked;
    const QPointF centre(view->width() / 2.0, view->height() / 2.0);
    RunEventsFor(1.5);
    gaps.takeLongest();
    for (int i = -kWarmUpStills; i < captures; ++i) {
        RunEventsFor(pause(random) / 1000.0);
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, centre, view->mapToGlobal(centre), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
        const Clock::time_point click = Clock::now();
        QApplication::sendEvent(view, &doubleClick);
        const double handlerMs = Milliseconds(Clock::now() - click);
        Latencies warmUp;
        Latencies &out = i < 0 ? warmUp : clicked;
        if (!CollectStill(watch, stills, click, folder, &out))
            continue;
        out.handler.push_back(handlerMs);
        ++stills;
    }
    const double clickGap = gaps.takeLongest();

    // The write's steps alone on the frame now shown.
    cv::Mat frame;
    {
        std::lock_guard lock(shared.g_DisplayMutex);
        frame = shared.g_SlotMat[0].clone();
    }
    const StepTimes steps = TimeSteps(frame, folder, kBreakdownRounds);
    const double stepsGap = gaps.takeLongest();
    const int fps = window.fpsAverage();
    window.OnClose();

    const std::size_t failures = messages.entries().size();
    std::printf("\n %s %dx%d, %.0f fps nominal (window counted %d fps), MJPEG from the simulated camera; load average %s\n",
                stream.model, stream.width, stream.height, stream.fps, fps, LoadAverage().c_str());
    PrintHeader();
    PrintRow("Capture (1029 on) -> JPEG on disk", Summarise(held.total));
    PrintRow("  click -> temporary file (writer wake + encode)", Summarise(held.beforeBytes));
    PrintRow("  temporary file -> name (write, fsync, rename)", Summarise(held.bytesOut));
    std::printf("   %-46s %8s %8s   target p95 <= 350 ms\n", "", "", "");
    PrintRow("double-click -> JPEG on disk", Summarise(clicked.total));
    PrintRow("  click -> temporary file (encode)", Summarise(clicked.beforeBytes));
    PrintRow("  temporary file -> name (write, fsync, rename)", Summarise(clicked.bytesOut));
    PrintRow("  handler on the GUI thread (with thumbnails)", Summarise(clicked.handler));
    std::printf("   %-46s %8s %8s   target p95 <= 50 ms\n", "", "", "");
    std::printf("   steps alone on a %dx%d frame, %d rounds:\n", frame.cols, frame.rows, kBreakdownRounds);
    PrintRow("  cv::imencode(\".jpg\") (quality 95, 4:2:0)", Summarise(steps.encode));
    PrintRow("  write to a new temporary file", Summarise(steps.write));
    PrintRow("  fsync of the file", Summarise(steps.fsyncFile));
    PrintRow("  rename + fsync of the folder", Summarise(steps.renameAndFolderSync));
    PrintRow("  for comparison: tjCompress2 q95 4:2:0", Summarise(steps.turboEncode));
    std::printf("   JPEG size: %zu KiB (imencode), %zu KiB (tjCompress2); stills written %zu, lost %d, "
                "messages %zu\n",
                steps.bytes / 1024 / kBreakdownRounds, steps.turboBytes / 1024 / kBreakdownRounds, stills,
                held.lost + clicked.lost, failures);
    for (const RecordingMessageService::Entry &entry : messages.entries())
        std::printf("   message shown: \"%s\"\n", qPrintable(entry.text.simplified()));
    std::printf("   longest gap between camera frames: %.0f ms during Captures, %.0f ms during double-clicks, "
                "%.0f ms during the steps alone (interval %.1f ms)\n",
                heldGap, clickGap, stepsGap, 1000.0 / stream.fps);
}

} // namespace

int main(int argc, char **argv)
{
    int captures = 40;
    unsigned seed = 1;
    QString parent;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--captures") == 0)
            captures = std::max(30, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dir") == 0)
            parent = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }

    // The window writes settings and makes its default save folder: never in
    // the user's own home.
    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);
    if (parent.isEmpty())
        parent = QCoreApplication::applicationDirPath();

    std::printf(
        "Still capture latency, real window (platform \"%s\"), %u hardware threads, OpenCV threads %d,\n"
        "%d stills per path after %d warm-up, save folder under %s (%s); load average %s%s\n",
        qPrintable(QGuiApplication::platformName()), std::thread::hardware_concurrency(), cv::getNumThreads(),
        captures, kWarmUpStills, qPrintable(parent), FileSystemType(parent).c_str(), LoadAverage().c_str(),
        divari::bench::BuildNote());
    std::mt19937 random(seed);
    for (const Stream &stream : {kFullHd, kHd})
        RunStream(stream, captures, parent, random);
    std::printf("\n load average at the end %s\n", LoadAverage().c_str());
    return 0;
}
