// The clinical report, in the real window with a simulated camera:
//
//  1. Opening a report in "4 Capture" (three pictures frozen, the fourth
//     live) while the camera streams 1920 x 1080 at 30 fps: how long the
//     opening holds the display's pictures (g_DisplayMutex), as a share of
//     the frame interval, and whether the camera lost a frame meanwhile
//     (the frame numbers the simulated camera stamps into its pictures,
//     against the frames the window counted).
//  2. From the output timer to the file written: the page saved as JPEG,
//     PNG and PDF, and printed to the simulated printer (the job accepted:
//     its PDF written), side by side in one run.
//
// Figures only; nothing is asserted.
//
//   bench_report [--openings N] [--outputs N]

#include "app/MainWindow.h"
#include "app/WindowTimers.h"
#include "app/layout/ControlIds.h"
#include "app/layout/MainLayout.h"
#include "bench/support/CameraStream.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "capture/SharedState.h"
#include "hid/HidDevices.h"
#include "platform/MessageService.h"
#include "platform/sim/FrameStamp.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "report/ReportPage.h"
#include "report/widgets/CPrint_Review.h"
#include "report/widgets/ReportOutput.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using divari::bench::kFullHd;
using divari::bench::LoadAverage;
using divari::bench::RunEventsFor;
using divari::bench::RunEventsUntil;
using divari::bench::Spread;
using divari::bench::Summarise;
using namespace divari;

// Ends the run with exit status 1, for a step whose result later figures depend on. The text goes
// to stderr, apart from the table on stdout.
[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "bench_report: %s\n", what);
    std::exit(1);
}

// Prints one row of milliseconds. With a positive `reference`, the median is also given as a
// multiple of it: a p50 of 30 against a reference of 20 prints "1.50 x the first". The default 0
// leaves the ratio out, which also keeps a zero median from being a divisor.
void PrintSpread(const char *name, const Spread &s, double reference = 0)
{
    std::printf("  %-34s p50 %8.2f  p95 %8.2f  max %8.2f ms", name, s.p50, s.p95, s.max);
    if (reference > 0)
        std::printf("   (%.2f x the first)", s.p50 / reference);
    std::printf("\n");
}

// The live slot's frame number, or nothing while it does not read.
std::optional<uint32_t> LiveStamp(SharedState &shared)
{
    // The lock keeps the picture from being exchanged while its stamp is read. The slot number is
    // limited to 3, the last index of the four pictures, in case it has moved past the last slot.
    std::lock_guard lock(shared.g_DisplayMutex);
    const int live = std::min(shared.g_nCaptureSlot.load(), 3);
    return ReadFrameStamp(shared.g_SlotMat[live]);
}

// Sets up one window on a streaming camera, then measures each opening beside a plain copy of all
// four pictures, so that both figures come from the same load.
void Openings(int openings, const QString &folder)
{
    // The window gets plain pointers to these objects, so they are declared before it and
    // destroyed after it.
    RecordingMessageService messages;
    NoHidDevices hid;
    SimulatedCaptureBackend backend({kFullHd.model}, false);
    SettingsStore store(QDir(folder).filePath(QStringLiteral("DIVARI.conf")), messages);
    MainWindowServices services;
    services.messages = &messages;
    services.settings = &store;
    services.capture = &backend;
    services.hid = &hid;
    services.cpuInfoPath = QDir(folder).filePath(QStringLiteral("cpuinfo"));
    services.report.screenHeight = [](QWidget *) { return 1080; };
    DIVUZAV30Eze window(services);
    window.OnInitDialog();
    window.show();
    window.OnConnection();
    SharedState &shared = window.shared();
    const QSize full(kFullHd.width, kFullHd.height);
    // Waiting for a readable stamp as well as the size matters: the loss count below compares
    // stamps, and without them it would stay at 0 whatever happened.
    if (!RunEventsUntil([&] { return LiveStamp(shared).has_value() && window.captureSize() == full; }, 60.0))
        Fail("the window never showed a stamped frame");
    if (window.captureSize() != QSize(kFullHd.width, kFullHd.height))
        Fail("the camera streams another size");
    // Three freezes, with a pause before each for new frames to arrive, bring the window to the
    // state to be measured: slots 0 to 2 hold still pictures and slot 3 is live.
    window.OnSelchangeModeTabs(kModeFourCapture);
    for (int k = 0; k < 3; ++k) {
        RunEventsFor(0.1);
        window.OnFreeze();
    }
    RunEventsFor(0.5);
    // The frame count is the window's alone from here: the status timer would reset it.
    window.timers().stop(WindowTimers::kStatus);

    std::vector<double> holds;
    std::vector<double> plainHolds;
    std::vector<double> opens;
    int64_t lost = 0;
    for (int i = 0; i < openings; ++i) {
        {
            // The plain way beside it: every picture copied under the lock.
            std::array<cv::Mat, 4> copies;
            // The clock starts once the lock is held, so waiting for it is not counted. `copies`
            // is new in each round, so the time includes allocating the four pictures, and it is
            // released after the lock because it was declared first.
            std::lock_guard lock(shared.g_DisplayMutex);
            QElapsedTimer held;
            held.start();
            for (int k = 0; k < 4; ++k)
                shared.g_SlotMat[k].copyTo(copies[static_cast<std::size_t>(k)]);
            plainHolds.push_back(held.nsecsElapsed() / 1e6);
        }
        RunEventsFor(0.1);
        // Stamp and counter are read as a pair before the opening and again 0.3 s after it, so
        // frames held up by the opening still have time to be counted.
        const auto before = LiveStamp(shared);
        const int countBefore = shared.g_nFrameCount.load();
        QElapsedTimer timer;
        timer.start();
        window.OnReportPrint();
        opens.push_back(timer.nsecsElapsed() / 1e6);
        // The window's own measurement of the opening just made; it has to be read before the next
        // one.
        holds.push_back(std::chrono::duration<double, std::milli>(window.reportPictureHold()).count());
        RunEventsFor(0.3);
        const auto after = LiveStamp(shared);
        const int countAfter = shared.g_nFrameCount.load();
        if (before && after) {
            // The mask keeps the difference right when the 16-bit frame number wraps: from 65530
            // to 4 gives 10. If the window counted 9 frames meanwhile, one was lost. Stamp and
            // counter are not read at the same instant, so the count can be one ahead; the lower
            // limit of 0 stops that from cancelling real losses.
            const int64_t stamped = int64_t((*after - *before) & 0xffff);
            lost += std::max<int64_t>(0, stamped - (countAfter - countBefore));
        }
        if (CPrint_Review *report = window.reportDialog())
            report->close();
        // The next round must open a new report, so the closing is waited for, at most 10 s.
        RunEventsUntil([&] { return !window.reportOpen(); }, 10.0);
    }
    const Spread hold = Summarise(holds);
    std::printf("\n1. Opening a report in \"4 Capture\", %dx%d at %.0f fps streaming, %d openings\n",
                kFullHd.width, kFullHd.height, kFullHd.fps, openings);
    const Spread plain = Summarise(plainHolds);
    PrintSpread("held, all 4 copied under the lock", plain);
    PrintSpread("held, the live one copied (program)", hold, plain.p50);
    PrintSpread("whole opening (dialog built)", Summarise(opens));
    // The longest hold is set against the frame interval, not the median, since a single long hold
    // is enough to delay a frame. At 30 fps the interval is 33.3 ms, so a hold of 5 ms is 15 %.
    std::printf(
        "  longest hold %.2f ms = %.1f %% of the %.1f ms frame interval (all under the lock: %.1f %%);\n"
        "  frames lost during the openings: %lld\n",
        hold.max, 100.0 * hold.max / kFullHd.intervalMs(), kFullHd.intervalMs(),
        100.0 * plain.max / kFullHd.intervalMs(), static_cast<long long>(lost));
}

// Drives the report dialog alone, without window or camera, so that nothing else competes with
// rendering and writing the page.
void Outputs(int outputs, const QString &folder)
{
    RecordingMessageService messages;
    ReportServices services;
    // No delay before the output, so the figures hold the work and not a fixed wait.
    services.outputDelay = std::chrono::milliseconds(0);
    services.screenHeight = [](QWidget *) { return 1080; };
    QString name;
    // Stands in for the file chooser. It captures `name` by reference, so each save goes to
    // whatever path the loop below has set last.
    services.savePage = [&name](QWidget *, const QString &) { return name; };
    // Stands in for the printer chooser. Job numbers start at 1 and rise with each print; the
    // print loop below finds its file by the same number, i + 1, so the two must stay in step.
    services.choosePrinter = [&folder](QWidget *) {
        static int job = 0;
        auto pdf =
            std::make_unique<QPdfWriter>(QDir(folder).filePath(QStringLiteral("IMAGE-%1.pdf").arg(++job)));
        pdf->setTitle(QStringLiteral("IMAGE"));
        ReportPrintTarget target;
        target.device = std::move(pdf);
        target.name = QStringLiteral("bench");
        return target;
    };
    ReportOpening opening;
    opening.layout = kReportLayoutFour;
    opening.shown = 3;
    for (auto &picture : opening.pictures) {
        // Random pixels hardly compress, which puts the encoders at the costly end of their range.
        picture = cv::Mat(1080, 1920, CV_8UC3);
        cv::randu(picture, 0, 255);
    }
    CPrint_Review dialog(opening, messages, services, nullptr);
    dialog.show();
    RunEventsFor(0.2);

    std::printf("\n2. From the output timer to the file written (%d each, the page %dx%d)\n", outputs,
                kReportPageWidth, kReportPageHeight);
    double first = 0;
    for (const char *suffix : {"jpg", "png", "pdf"}) {
        std::vector<double> times;
        for (int i = 0; i < outputs; ++i) {
            name = QDir(folder).filePath(QStringLiteral("page-%1.%2").arg(i).arg(QLatin1String(suffix)));
            // Emptied before each save, so that the first message found afterwards belongs to this
            // save.
            messages.clear();
            QElapsedTimer timer;
            timer.start();
            // The same command serves all three formats; what differs is the suffix of `name`.
            dialog.OnReportSaveJpg();
            if (!RunEventsUntil([&] { return !messages.texts().empty(); }, 30.0,
                                std::chrono::microseconds(50)))
                Fail("no save message");
            times.push_back(timer.nsecsElapsed() / 1e6);
            // Looked at after the time is taken. A failed save ends the run, as its time would say
            // nothing about writing a file.
            if (!messages.texts().front().startsWith(QStringLiteral("Save OK")))
                Fail("a save failed");
        }
        const Spread s = Summarise(times);
        // The JPEG median, from the first round of the loop, becomes the reference for every later
        // row, so its own row shows 1.00.
        if (first == 0)
            first = s.p50;
        PrintSpread(qPrintable(QStringLiteral("saved as .%1").arg(QLatin1String(suffix))), s, first);
    }
    std::vector<double> jobs;
    for (int i = 0; i < outputs; ++i) {
        const QString file = QDir(folder).filePath(QStringLiteral("IMAGE-%1.pdf").arg(i + 1));
        QElapsedTimer timer;
        timer.start();
        dialog.OnReportPrintPage();
        // A file that has begun to grow is not enough: the dialog's print timer must have stopped
        // too.
        if (!RunEventsUntil([&] { return QFile(file).size() > 0 && !dialog.printTimerActive(); }, 30.0,
                            std::chrono::microseconds(50)))
            Fail("no printed page");
        jobs.push_back(timer.nsecsElapsed() / 1e6);
    }
    PrintSpread("printed (PDF printer, job done)", Summarise(jobs), first);
}

} // namespace

int main(int argc, char **argv)
{
    int openings = 20;
    int outputs = 20;
    // Options are read in pairs of name and value; a last name without a value is ignored. Counts
    // below 5, or text that is no number, become 5, so the percentiles have something to work on.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--openings") == 0)
            openings = std::max(5, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--outputs") == 0)
            outputs = std::max(5, std::atoi(argv[i + 1]));
    }
    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid())
        Fail("no work folder");
    std::printf("Report benchmark (platform \"%s\"), %u hardware threads, load average %s%s\n",
                qPrintable(QGuiApplication::platformName()), std::thread::hardware_concurrency(),
                LoadAverage().c_str(), divari::bench::BuildNote());
    Openings(openings, work.path());
    Outputs(outputs, work.path());
    std::printf("\n load average at the end %s\n", LoadAverage().c_str());
    return 0;
}
