// Memory over a long examination: the real window on a simulated camera and
// simulated HID devices takes random commands from a seeded generator for a
// bounded time, as a clinician would give them: Freeze, Capture, REC by the
// button and by the pedal, display-mode and thumbnail tabs, full display,
// playback of a stored file, the camera, strobe and report dialogs, the
// camera unplugged and stalled. Resident memory, threads and open
// descriptors are sampled every few seconds; the summary gives the growth
// per minute after a warm-up. Nothing is asserted.
//
//   bench_memory_soak [--minutes M] [--seed S] [--sample-seconds N] [--warmup-minutes W]
//                     [--glibc-defaults 1] [--held-at-end 1]
//
// The allocator is set up as the program sets it (SetAllocatorForFrames);
// --glibc-defaults 1 leaves glibc's defaults, for the figures beside them.
// --held-at-end 1 ends the process with the window still open, so that
// heaptrack lists what the window holds at the end as leaked (heaptrack_print
// --diff of a short and a long run shows what grew).
//
// Everything it stores goes into a private temporary home, removed at the end.

#include "app/AllocatorSettings.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "camera/widgets/CameraControlDialog.h"
#include "capture/SharedState.h"
#include "hid/sim/SimulatedHidDevices.h"
#include "hid/sim/SimulatedStrobe.h"
#include "library/ThumbnailBrowser.h"
#include "library/ThumbnailModel.h"
#include "library/playback/ThumbNailPopUP.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "report/widgets/CPrint_Review.h"
#include "settings/SettingsStore.h"
#include "storage/recording/AviRecorder.h"
#include "strobe/widgets/CUsbStrobe.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace divari;
using namespace divari::bench;
using Clock = std::chrono::steady_clock;

constexpr char kCamera[] = "QD-410WKS";
// Limit of every wait: only against a hang.
constexpr double kWaitSeconds = 60.0;

// SIGINT or SIGTERM: the run ends after the command under way, and cleans up.
std::atomic<bool> stopRequested{false};
// Sets the flag and nothing more, as little else is allowed in a signal handler. The main loop
// reads it between two commands.
extern "C" void RequestStop(int)
{
    stopRequested = true;
}

// The private home, removed also when the run fails.
QString homeToRemove;

// _Exit runs no destructors, neither the window's nor that of the temporary home, so the folder is
// removed here by hand. Threads still running are ended with the process.
[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_memory_soak: %s\n", what);
    if (!homeToRemove.isEmpty())
        QDir(homeToRemove).removeRecursively();
    std::_Exit(1);
}

// The messages of the run, counted; the texts are printed once each.
class CountingMessages final : public MessageService {
public:
    void showMessage(const QString &text, MessageIcon) override
    {
        // Locked because a message may be shown from another thread than the one that asks for the
        // count.
        std::lock_guard lock(mutex_);
        ++count_;
        // Texts with a file name differ every time; their first line is enough.
        const std::string line = text.left(60).toStdString();
        // emplace leaves an existing entry alone and returns it, so the old value is 0 only the
        // first time a line is seen. Two texts that agree in their first 60 characters count as
        // one line here, but as two in `count_`.
        if (seen_.emplace(line, 0).first->second++ == 0)
            std::printf("   message: %s\n", line.c_str());
    }
    int count() const
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::map<std::string, int> seen_;
};

// Memory malloc has handed out and not got back, every arena and mapping.
double AllocatedMb()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps on their own are not part of uordblks, so both are added; a
    // Full HD picture would otherwise be missing from the sum.
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The commands of one kind given, and what they left allocated (summed over
// the command and the pause after it: other threads' work shows in it too).
struct ActionTally {
    int count = 0;
    // Signed: a command after which more was freed than allocated, such as one that drops old
    // pictures, brings the sum down.
    double heldMb = 0;
};

// One row of the table. TakeSample fills all but the two thumbnail fields, which need an open
// window and stay 0 without one. CPU time and page faults run from the start of the process, so
// two samples must be subtracted to get a rate.
struct Sample {
    double minutes = 0;
    double rssMb = 0;
    double anonMb = 0; // of it, not backed by files: what the program's own memory takes
    int threads = 0;
    int descriptors = 0;
    double heapInUseMb = 0; // malloc's blocks in use, every arena
    double heapFreeMb = 0;  // free inside the arenas (not given back)
    double mmappedMb = 0;   // blocks of their own mapping
    int arenas = 0;
    double thumbnailsMb = 0; // the thumbnail cache's pixels
    int thumbnails = 0;      // and its entries
    double cpuSeconds = 0;   // of every thread so far
    long minorFaults = 0;    // so far: what fresh mappings cost
};

// Reads one number from the kernel's status text. "VmRSS:   524288 kB" gives 524288: strtol skips
// the blanks and stops at the unit. The result is -1 when the field is not there.
long StatusField(const char *name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(status, line)) {
        // The colon is checked so that a name which is merely the beginning of a longer field name
        // does not match.
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return -1;
}

// Listing the folder opens a descriptor itself, which shows up in the listing: with three files
// open, four entries are seen and 3 is returned. If the folder cannot be read, the result is -1.
int OpenDescriptors()
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count - 1; // the iterator's own
}

// Arenas in use, from malloc_info's XML ("<heap nr=").
int MallocArenas()
{
    char *buffer = nullptr;
    std::size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    if (!stream)
        return -1;
    malloc_info(0, stream);
    // Closing the stream completes the text and sets `buffer` and `size`; before that, the buffer
    // may not be read. It then belongs to this function, which frees it below.
    std::fclose(stream);
    int heaps = 0;
    // After each hit the search goes on one character further, or it would find the same heap
    // again.
    for (const char *p = buffer; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p)
        ++heaps;
    std::free(buffer);
    return heaps;
}

Sample TakeSample(Clock::time_point start)
{
    Sample s;
    s.minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
    // The kernel gives these in kB, so one division by 1024 makes MB: 524288 kB is 512.0 MB. The
    // malloc figures below are in bytes and need two.
    s.rssMb = static_cast<double>(StatusField("VmRSS")) / 1024.0;
    s.anonMb = static_cast<double>(StatusField("RssAnon")) / 1024.0;
    s.threads = static_cast<int>(StatusField("Threads"));
    s.descriptors = OpenDescriptors();
    const struct mallinfo2 info = mallinfo2();
    constexpr double kMb = 1024.0 * 1024.0;
    s.heapInUseMb = static_cast<double>(info.uordblks) / kMb;
    s.heapFreeMb = static_cast<double>(info.fordblks) / kMb;
    s.mmappedMb = static_cast<double>(info.hblkhd) / kMb;
    // Taken after mallinfo2, so the text buffer it needs for counting is not in the heap figures
    // of this sample.
    s.arenas = MallocArenas();
    s.cpuSeconds = ProcessCpuSeconds();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    s.minorFaults = usage.ru_minflt;
    return s;
}

// The column widths must match those in PrintSample, which prints its values with the same
// sequence of fields.
void PrintHeader()
{
    std::printf("%8s %9s %8s %8s %6s %11s %10s %9s %7s %9s %7s %8s %7s  %s\n", "minute", "RSS MB", "anon MB",
                "threads", "fds", "heap use MB", "heap free", "mmap MB", "arenas", "thumbs MB", "thumbs",
                "actions", "files", "note");
}

void PrintSample(const Sample &s, int actions, int files, const char *note)
{
    std::printf("%8.1f %9.1f %8.1f %8d %6d %11.1f %10.1f %9.1f %7d %9.1f %7d %8d %7d  %s\n", s.minutes,
                s.rssMb, s.anonMb, s.threads, s.descriptors, s.heapInUseMb, s.heapFreeMb, s.mmappedMb,
                s.arenas, s.thumbnailsMb, s.thumbnails, actions, files, note);
    // Flushed row by row, so that a long run can be followed through a pipe and no row is lost
    // when the process ends with _Exit.
    std::fflush(stdout);
}

// Least squares slope of RSS over minutes.
double SlopePerMinute(const std::vector<Sample> &samples, double fromMinute, double Sample::*field)
{
    // The sums of an ordinary line fit, for whichever field is asked for, over samples from
    // `fromMinute` on. Samples of 500, 502 and 504 MB at minutes 6, 7 and 8 give n = 3, sx = 21,
    // sy = 1506, sxx = 149, sxy = 10546, hence (31638 - 31626) / (447 - 441) = 2 MB per minute.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample &s : samples) {
        if (s.minutes < fromMinute)
            continue;
        n += 1;
        sx += s.minutes;
        sy += s.*field;
        sxx += s.minutes * s.minutes;
        sxy += s.minutes * (s.*field);
    }
    const double d = n * sxx - sx * sx;
    // A single sample, or several at the same minute, have no slope; 0 is returned instead of
    // dividing by zero.
    return n < 2 || d == 0 ? 0.0 : (n * sxy - sx * sy) / d;
}

// Counts regular files in all subfolders. An error ends the walk without an exception, and what
// was counted so far is returned; a missing folder gives 0.
int CountFiles(const QString &folder)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder.toStdString(), error), end;
         !error && it != end; it.increment(error))
        count += it->is_regular_file(error) ? 1 : 0;
    return count;
}

// One Full HD screen, the workstation's, unless another platform was asked
// for: on the offscreen platform's own 800 x 600 the thumbnail panel has no
// room and nothing would be listed or played back.
void UseFullHdScreen(const QString &home)
{
    // Only the bare value is replaced, so a caller who names a configuration file of his own keeps
    // it. Must run before QApplication is constructed, which is when Qt reads the variable.
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return;
    const QString config = QDir(home).filePath(QStringLiteral("offscreen.json"));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable points to it.
    std::ofstream(config.toStdString())
        << R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true, "screens": [{"name": )"
        << R"("OffscreenScreen", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, )"
        << R"("logicalBaseDpi": 96, "dpr": 1}]})" << '\n';
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
}

// The window connected to a simulated camera, with a foot switch, the camera
// head's key and a strobe light, storing into a private folder.
class SoakWindow {
public:
    explicit SoakWindow(const QString &home)
        : saveDir_(QDir(home).filePath(QStringLiteral("save"))),
          hid_({HidRole::FootSwitch, HidRole::CameraKey, HidRole::Strobe}, messages_, hidLog_)
    {
        QDir().mkpath(saveDir_);
        store_ =
            std::make_unique<SettingsStore>(QDir(home).filePath(QStringLiteral("DIVARI.conf")), messages_);
        // With the plain frame path no helper thread is made, and the window is given a null
        // pointer for it.
        const bool plain = PlainFramePathRequested(qgetenv(kPlainFramePathVariable));
        if (!plain)
            frameHelper_ = std::make_unique<HelperThread>();
        MainWindowServices services;
        services.messages = &messages_;
        services.settings = store_.get();
        services.capture = &backend_;
        services.hid = &hid_;
        services.framePath = {plain, frameHelper_.get()};
        services.cpuInfoPath = QDir(home).filePath(QStringLiteral("no-cpuinfo"));
        // Nothing of the desktop: no chooser, no file manager.
        services.folderChooser = [] { return QString(); };
        services.openFolder = [](const QString &) {};
        services.report.screenHeight = [](QWidget *) { return 1080; };
        services.report.outputDelay = std::chrono::milliseconds(0);
        services.report.findProgram = [](const QString &) { return QString(); };
        services.report.startDetached = [](const QString &, const QStringList &) { return false; };
        window_ = std::make_unique<DIVUZAV30Eze>(services);
        window_->OnInitDialog();
        window_->show();
        // Set before the camera is connected, so that no picture or recording can go to another
        // folder.
        window_->shared().setSaveDir(saveDir_);
        window_->OnConnection();
        // An enabled Capture button shows that the connection is made; the wait for three
        // processed frames after it shows that pictures really arrive.
        if (!RunEventsUntil([&] { return button(kIdCapture)->isEnabled(); }, kWaitSeconds))
            Fail("the camera did not connect");
        if (!moreFrames(3))
            Fail("no frames");
        // The thumbnail panel shown, as the workstation keeps it.
        if (!window_->controls().widget(kIdThumbnailList)->isVisible())
            button(kIdThumbnailHide)->click();
        if (!window_->controls().widget(kIdThumbnailList)->isVisible())
            Fail("no thumbnail panel");
    }

    // A running recording is ended, and its file waited for, while the window can still handle
    // events. The window then goes before the services it points to.
    ~SoakWindow()
    {
        if (recording())
            stopRecording();
        window_.reset();
    }

    const QString &saveDir() const { return saveDir_; }
    int messages() const { return messages_.count(); }
    bool recording() const { return window_->shared().g_bRecording.load() != 0; }
    // Kept apart from TakeSample because the cache exists only as long as the window does, while
    // samples are also taken before and after it.
    void addThumbnails(Sample &s) const
    {
        const ThumbnailCache &cache = window_->thumbnails().model().cache();
        s.thumbnailsMb = static_cast<double>(cache.bytes()) / (1024.0 * 1024.0);
        s.thumbnails = static_cast<int>(cache.size());
    }

    // One random command; `rng` also chooses how long the window runs on.
    void act(std::mt19937 &rng, std::map<std::string, ActionTally> &done)
    {
        // A command is a member function with a weight. Each takes the generator, whether it draws
        // from it or not, so that all fit one table.
        struct Action {
            const char *name;
            int weight;
            void (SoakWindow::*run)(std::mt19937 &);
        };
        // The weights add up to 89: Capture is picked about 18 times in 89, one in five, and the
        // thumbnail panel once in 89. A new command needs only a row here, but it shifts the share
        // of all others and the sequence a given seed produces.
        static const Action kActions[] = {
            {"freeze", 14, &SoakWindow::freeze},
            {"capture", 18, &SoakWindow::capture},
            {"rec button", 6, &SoakWindow::recButton},
            {"rec pedal", 4, &SoakWindow::recPedal},
            {"freeze pedal/key", 4, &SoakWindow::freezeDevice},
            {"mode tab", 10, &SoakWindow::modeTab},
            {"thumbnail tab", 8, &SoakWindow::thumbnailTab},
            {"full display", 4, &SoakWindow::fullDisplay},
            {"thumbnail panel", 1, &SoakWindow::thumbnailPanel},
            {"playback", 6, &SoakWindow::playback},
            {"camera dialog", 3, &SoakWindow::cameraDialog},
            {"strobe dialog", 3, &SoakWindow::strobeDialog},
            {"report", 3, &SoakWindow::report},
            {"unplug camera", 2, &SoakWindow::unplugCamera},
            {"stall camera", 2, &SoakWindow::stallCamera},
            {"unplug foot switch", 1, &SoakWindow::unplugFootSwitch},
        };
        std::vector<int> weights;
        for (const Action &a : kActions)
            weights.push_back(a.weight);
        // The same seed does not promise the same run: some commands draw further numbers only
        // under certain conditions, as playback does when files are listed, and that depends on
        // timing.
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        const Action &action = kActions[pick(rng)];
        const double before = AllocatedMb();
        (this->*action.run)(rng);
        // A recording is stopped by one of the REC commands, or at the latest
        // after half a minute.
        if (recording() && Clock::now() - recordStart_ > std::chrono::seconds(30))
            stopRecording();
        // Inside the measured stretch on purpose, so that deferred deletions and work handed to
        // other threads can finish before the second reading.
        RunEventsFor(std::uniform_real_distribution<double>(0.5, 3.0)(rng));
        // The first use of a name creates its entry, so every entry in the map has a count of at
        // least 1 and the summary can divide by it.
        ActionTally &tally = done[action.name];
        ++tally.count;
        tally.heldMb += AllocatedMb() - before;
    }

private:
    QPushButton *button(int id) { return window_->controls().get<QPushButton>(id); }

    bool moreFrames(uint64_t frames)
    {
        // Counted from now, so frames processed before the call do not satisfy the wait. False
        // means that the limit passed first.
        const uint64_t target = window_->shared().framesProcessed.load() + frames;
        return RunEventsUntil([&] { return window_->shared().framesProcessed.load() >= target; },
                              kWaitSeconds);
    }

    void note(const char *what) { std::printf("   note: %s\n", what); }

    void freeze(std::mt19937 &) { button(kIdFreeze)->click(); }

    void capture(std::mt19937 &)
    {
        // A command that finds its button disabled does nothing, but still counts in its tally.
        if (button(kIdCapture)->isEnabled())
            button(kIdCapture)->click();
    }

    void recButton(std::mt19937 &)
    {
        if (!button(kIdRec)->isEnabled())
            return;
        // Read before the click, since the same button starts and stops; afterRecordCommand tells
        // from it which of the two this was.
        const bool was = recording();
        button(kIdRec)->click();
        afterRecordCommand(was);
    }

    void recPedal(std::mt19937 &)
    {
        const bool was = recording();
        SimulatedHidKernel &kernel = *hid_.simulatedKernel();
        if (!kernel.send(HidRole::FootSwitch, {kPedal2Report, 1}))
            return;
        // The pedal's report reaches the window through the event loop, so the pedal is held until
        // the recording state changes, at most 2 s, and released in either case.
        RunEventsUntil([&] { return recording() != was; }, 2.0);
        kernel.send(HidRole::FootSwitch, {kPedal2Report, 0});
        afterRecordCommand(was);
    }

    // Shared end of the REC commands; `was` is the state before the command. After a start it
    // notes the time for the half-minute limit in act. After a stop it waits until the recorder is
    // no longer busy, so that the next command does not meet a file still being finished.
    void afterRecordCommand(bool was)
    {
        if (!was && recording())
            recordStart_ = Clock::now();
        if (was && !RunEventsUntil([&] { return !window_->recorder().busy(); }, kWaitSeconds))
            note("the recording did not end");
    }

    // To be called only while a recording runs: the button is the one that also starts it, and the
    // state before is passed on as true without being looked at.
    void stopRecording()
    {
        button(kIdRec)->click();
        afterRecordCommand(true);
    }

    void freezeDevice(std::mt19937 &rng)
    {
        SimulatedHidKernel &kernel = *hid_.simulatedKernel();
        // Half the time the first pedal, otherwise the camera head's key. Both are pressed, held
        // for 0.1 s and released, as separate reports.
        if (rng() % 2) {
            kernel.send(HidRole::FootSwitch, {kPedal1Report, 1});
            RunEventsFor(0.1);
            kernel.send(HidRole::FootSwitch, {kPedal1Report, 0});
        } else {
            kernel.send(HidRole::CameraKey, {kCameraKeyReport, 1});
            RunEventsFor(0.1);
            kernel.send(HidRole::CameraKey, {kCameraKeyReport, 0});
        }
    }

    void modeTab(std::mt19937 &rng)
    {
        auto *tabs = window_->controls().get<QTabBar>(kIdModeTabs);
        // The remainder keeps the index within the tabs: a draw of 10 with 4 tabs gives 2. It may
        // be the tab already shown, in which case nothing changes.
        tabs->setCurrentIndex(static_cast<int>(rng() % static_cast<unsigned>(tabs->count())));
    }

    void thumbnailTab(std::mt19937 &rng)
    {
        auto *tabs = window_->controls().get<QTabWidget>(kIdThumbnailTabs);
        tabs->setCurrentIndex(static_cast<int>(rng() % static_cast<unsigned>(tabs->count())));
    }

    void fullDisplay(std::mt19937 &rng)
    {
        window_->OnFullDisplay();
        RunEventsFor(std::uniform_real_distribution<double>(1.0, 4.0)(rng));
        // The command toggles, so it is given again only if the full display is still on;
        // otherwise it would switch it back on.
        if (window_->fullDisplay())
            window_->OnFullDisplay();
    }

    void thumbnailPanel(std::mt19937 &rng)
    {
        button(kIdThumbnailHide)->click();
        RunEventsFor(std::uniform_real_distribution<double>(0.5, 2.0)(rng));
        // Leaves the panel shown whatever state it was found in, because playback picks from the
        // list in it.
        if (!window_->controls().widget(kIdThumbnailList)->isVisible())
            button(kIdThumbnailHide)->click();
    }

    // A stored file of the shown list in the playback window, played for a
    // few seconds and closed.
    void playback(std::mt19937 &rng)
    {
        ThumbnailBrowser &thumbnails = window_->thumbnails();
        const int rows = thumbnails.model().rowCount();
        // Without files in the shown list there is no row to draw, and a remainder by 0 must be
        // avoided. An open player is left alone.
        if (rows == 0 || window_->playerOpen())
            return;
        thumbnails.OnRowDoubleClicked(static_cast<int>(rng() % static_cast<unsigned>(rows)));
        const QList<CThumbNailPopUP *> popups = window_->findChildren<CThumbNailPopUP *>();
        if (popups.isEmpty())
            return;
        // A guarded pointer, as the window may be closed and deleted while events run; it then
        // turns null and the closing below is left out.
        QPointer<CThumbNailPopUP> player = popups.front();
        RunEventsFor(std::uniform_real_distribution<double>(1.0, 5.0)(rng));
        if (player) {
            player->close();
            // Waits for the deletion, not just the closing, so that the player's memory is not
            // counted against the next command.
            if (!RunEventsUntil([&] { return player.isNull(); }, kWaitSeconds))
                note("the playback window was not deleted");
        }
    }

    void cameraDialog(std::mt19937 &rng)
    {
        window_->OnCameraControl();
        RunEventsFor(std::uniform_real_distribution<double>(0.5, 2.0)(rng));
        if (QPointer<QWidget> dialog = window_->cameraDialog()) {
            dialog->close();
            // Opening it again before the window has noted the closing would not exercise a new
            // dialog, so the window's own flag is waited for.
            if (!RunEventsUntil([&] { return !window_->cameraDialogOpen(); }, kWaitSeconds))
                note("the camera dialog did not close");
        }
    }

    void strobeDialog(std::mt19937 &rng)
    {
        if (!window_->strobePresent())
            return;
        window_->OnStrobeControl();
        RunEventsFor(std::uniform_real_distribution<double>(0.5, 2.0)(rng));
        // Not waited for, unlike the other dialogs; the pause at the end of act gives it time to
        // go.
        if (QPointer<QWidget> dialog = window_->strobeDialog())
            dialog->close();
    }

    void report(std::mt19937 &rng)
    {
        window_->OnReportPrint();
        RunEventsFor(std::uniform_real_distribution<double>(0.5, 2.0)(rng));
        if (QPointer<QWidget> dialog = window_->reportDialog()) {
            dialog->close();
            if (!RunEventsUntil([&] { return !window_->reportOpen(); }, kWaitSeconds))
                note("the report did not close");
        }
    }

    void unplugCamera(std::mt19937 &rng)
    {
        // Read before the unplug, so that a change handled at once is not missed by the
        // comparison.
        const int handled = window_->deviceChangesHandled();
        backend_.unplug(0);
        if (!RunEventsUntil([&] { return window_->deviceChangesHandled() > handled; }, kWaitSeconds))
            note("the unplug was not heard");
        RunEventsFor(std::uniform_real_distribution<double>(0.5, 3.0)(rng));
        backend_.replug(0);
        // Pictures must come back after every replug. Without them the rest of the run would
        // measure an idle window, so this ends it instead of leaving a note.
        if (!moreFrames(3))
            Fail("no picture after the replug");
    }

    void stallCamera(std::mt19937 &rng)
    {
        // The count before the stall, against which a rebuild of the connection is recognised.
        const int reconnections = window_->reconnections();
        backend_.stall(0, true);
        // Long enough, now and then, for the stall rule's rebuild (5 s).
        const bool rebuild = rng() % 2;
        // Half the stalls last until the window has reconnected; the others end after 2 s, short
        // of the 5 s rule, so both ways back to a picture are taken.
        if (rebuild)
            RunEventsUntil([&] { return window_->reconnections() > reconnections; }, kWaitSeconds);
        else
            RunEventsFor(2.0);
        backend_.stall(0, false);
        if (!moreFrames(3))
            Fail("no picture after the stall");
    }

    void unplugFootSwitch(std::mt19937 &rng)
    {
        SimulatedHidKernel &kernel = *hid_.simulatedKernel();
        kernel.unplug(HidRole::FootSwitch);
        RunEventsFor(std::uniform_real_distribution<double>(0.5, 2.0)(rng));
        kernel.plug(HidRole::FootSwitch);
    }

    // The order of these members matters. `hid_` is built from `messages_` and `hidLog_`, and the
    // window holds pointers to nearly everything above it, so it comes after them and is destroyed
    // before them.
    QString saveDir_;
    CountingMessages messages_;
    std::ostringstream hidLog_;
    SimulatedCaptureBackend backend_{{kCamera}};
    SimulatedHidDevices hid_;
    std::unique_ptr<HelperThread> frameHelper_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<DIVUZAV30Eze> window_;
    // Meaningful only while a recording runs; afterRecordCommand sets it at each start.
    Clock::time_point recordStart_;
};

} // namespace

int main(int argc, char **argv)
{
    double minutes = 15.0;
    unsigned seed = 1;
    double sampleSeconds = 60.0;
    double warmupMinutes = 6.0;
    bool glibcDefaults = false;
    bool heldAtEnd = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::max(0.1, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--sample-seconds") == 0)
            sampleSeconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--warmup-minutes") == 0)
            warmupMinutes = std::max(0.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--glibc-defaults") == 0)
            glibcDefaults = std::atoi(argv[i + 1]) != 0;
        else if (std::strcmp(argv[i], "--held-at-end") == 0)
            heldAtEnd = std::atoi(argv[i + 1]) != 0;
    }
    // At least half of the run is left for measuring growth: with --minutes 4 the default warm-up
    // of 6 becomes 2, while in the default 15 minutes it stays 6.
    warmupMinutes = std::min(warmupMinutes, minutes / 2);
    // Before the application and its threads exist, so that their allocations already follow these
    // settings.
    if (!glibcDefaults)
        SetAllocatorForFrames();
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    const TemporaryHome home;
    // A copy of the path for Fail, which ends the process without running the destructor of
    // `home`.
    homeToRemove = home.path();
    UseFullHdScreen(home.path());
    QApplication app(argc, argv);
    std::printf("Memory over a long examination: seed %u, %.1f minutes, a sample every %.0f s, "
                "warm-up %.1f minutes, %s frame path, %s allocator, load average %s%s\n\n",
                seed, minutes, sampleSeconds, warmupMinutes,
                PlainFramePathRequested(qgetenv(kPlainFramePathVariable)) ? "plain" : "fast",
                glibcDefaults ? "glibc's default" : "the program's", LoadAverage().c_str(), BuildNote());
    PrintHeader();

    const Clock::time_point start = Clock::now();
    std::vector<Sample> samples;
    // The order of the first two samples is relied on below: index 0 is the process before the
    // window, index 1 the connected window, from which the summary starts.
    samples.push_back(TakeSample(start));
    PrintSample(samples.back(), 0, 0, "before the window");

    std::mt19937 rng(seed);
    std::map<std::string, ActionTally> done;
    int actions = 0;
    Sample atWarmup;
    {
        // Lives in a block of its own, so that it is gone when the sample "window closed" is
        // taken.
        SoakWindow window(home.path());
        samples.push_back(TakeSample(start));
        window.addThumbnails(samples.back());
        PrintSample(samples.back(), 0, 0, "connected");
        const auto end =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
        auto nextSample = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(sampleSeconds));
        bool warmedUp = false;
        // Checked between commands, so the run can outlast its time by the command under way.
        while (Clock::now() < end && !stopRequested.load()) {
            window.act(rng, done);
            ++actions;
            if (Clock::now() >= nextSample) {
                // Advanced by a fixed step from the last due time and not from now, so that long
                // commands do not make the samples drift apart. After a very long one, the overdue
                // samples follow the next commands one by one.
                nextSample +=
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sampleSeconds));
                samples.push_back(TakeSample(start));
                window.addThumbnails(samples.back());
                const char *mark = "";
                // The first sample at or after the warm-up time becomes the reference, so its
                // minute can lie somewhat later than the one asked for.
                if (!warmedUp && samples.back().minutes >= warmupMinutes) {
                    warmedUp = true;
                    atWarmup = samples.back();
                    mark = "after warm-up";
                }
                PrintSample(samples.back(), actions, CountFiles(window.saveDir()), mark);
            }
        }
        samples.push_back(TakeSample(start));
        window.addThumbnails(samples.back());
        PrintSample(samples.back(), actions, CountFiles(window.saveDir()), "end, window open");
        // A run stopped before the warm-up was over has no reference; the last sample takes its
        // place and the growth figures come out as 0.
        if (!warmedUp)
            atWarmup = samples.back();
        std::printf("\n%d actions, %d messages; what each kind of command left allocated:", actions,
                    window.messages());
        std::printf("\n   %-20s %6s %12s %14s\n", "command", "given", "MB left", "MB per command");
        for (const auto &[name, tally] : done)
            std::printf("   %-20s %6d %12.1f %14.2f\n", name.c_str(), tally.count, tally.heldMb,
                        tally.heldMb / tally.count);
        if (heldAtEnd) {
            // _Exit neither flushes the output nor runs destructors, so both the table and the
            // temporary home are seen to here.
            std::fflush(stdout);
            QDir(home.path()).removeRecursively();
            std::_Exit(0);
        }
    }
    // Not added to `samples`: the memory given back by closing the window would bend the fitted
    // slopes.
    const Sample closed = TakeSample(start);
    PrintSample(closed, actions, 0, "window closed");

    const Sample &last = samples.back();
    std::printf("\nRSS %.1f MB at the start, %.1f MB after warm-up (minute %.1f), %.1f MB at the end "
                "(minute %.1f)\n",
                samples[1].rssMb, atWarmup.rssMb, atWarmup.minutes, last.rssMb, last.minutes);
    // Two views of the same growth. The first uses just the two end points: 520 MB at minute 6 and
    // 538 MB at minute 15 give 2.00. The fit uses every sample between, so one unusual reading at
    // either end weighs less.
    std::printf("growth after warm-up: %.2f MB per minute (end - warm-up), %.2f MB per minute (fit); "
                "heap in use %.2f MB per minute (fit)\n",
                last.minutes > atWarmup.minutes
                    ? (last.rssMb - atWarmup.rssMb) / (last.minutes - atWarmup.minutes)
                    : 0.0,
                SlopePerMinute(samples, atWarmup.minutes, &Sample::rssMb),
                SlopePerMinute(samples, atWarmup.minutes, &Sample::heapInUseMb));
    std::printf("anonymous memory (RSS without file pages, which the kernel takes back under pressure): "
                "%.2f MB per minute after warm-up (fit)\n",
                SlopePerMinute(samples, atWarmup.minutes, &Sample::anonMb));
    std::printf("threads %d -> %d, descriptors %d -> %d (after warm-up -> end)\n", atWarmup.threads,
                last.threads, atWarmup.descriptors, last.descriptors);
    // Rates are taken from the connection on, which leaves out start-up. Minutes are turned into
    // seconds for the page faults only: 36000 faults in 10 minutes are 60 per second.
    const double span = last.minutes - samples[1].minutes;
    if (span > 0)
        std::printf(
            "from the connection to the end: CPU %.1f s per minute, %.0f minor page faults per second\n",
            (last.cpuSeconds - samples[1].cpuSeconds) / span,
            static_cast<double>(last.minorFaults - samples[1].minorFaults) / (span * 60.0));
    return 0;
}
