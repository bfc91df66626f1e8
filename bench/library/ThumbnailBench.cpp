// Speed of the thumbnail browser over a large folder:
//
//  1. one still's thumbnail by each JPEG decoding method, and one recording's;
//  2. RefreshThumbnails until the list holds its rows (target 300 ms);
//  3. the first screen of thumbnails drawn (target 1 s);
//  4. the whole list scrolled a page per frame (60 Hz) in a real QListView:
//     the longest the GUI thread is busy in one event-loop turn (must stay
//     below 16 ms), and the longest single event;
//  5. the thumbnail cache's memory.
//
// The folder holds 10,000 stills of 1920 x 1080 (copies of one encoded
// picture) and 300 recordings (copies of one short file). The files have just
// been written, so they are read from the page cache. Nothing is asserted.
//
//   bench_thumbnails [--stills N] [--recordings N] [--rows-per-step N]
//
// The window paints offscreen unless QT_QPA_PLATFORM says otherwise.

#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "capture/SharedState.h"
#include "library/ThumbnailBrowser.h"
#include "library/ThumbnailDecoder.h"
#include "platform/MessageService.h"
#include "platform/sim/TissuePicture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace divari {
namespace {

using Clock = std::chrono::steady_clock;
using bench::MsSince;

// Processor time of the calling thread. Two readings can be subtracted from each other only when
// both are taken on the same thread, as ScrollThrough does.
double ThreadCpuMs()
{
    return 1e3 * divari::bench::ThreadCpuSeconds();
}

// Resident memory of this process in KiB, or -1 if the status file cannot be opened or has no
// VmRSS line. It needs Linux's /proc.
long RssKiB()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Files in /proc report a size of zero, so the text is read in one go instead of looping until
    // atEnd(). From "VmRSS:   51200 kB", mid(6) drops the label and the first word left is 51200.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

// Times one event handled at the top of the GUI thread's event loop.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    // Handling one event often sends others, and those come back through here. Timing just the
    // outermost call charges the nested work to the event that caused it and counts it once.
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const Clock::time_point start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const double ms = MsSince(start);
        longestEventMs = std::max(longestEventMs, ms);
        return handled;
    }

    // Grows until someone resets it; Run sets it to zero before each scroll so that each tab gets
    // its own maximum.
    double longestEventMs = 0;

private:
    // Number of notify calls now on the stack; zero means that the next event is an outermost one.
    int depth_ = 0;
};

// Names files one second apart from 09:00:00, so that each index gets its own name. Fields are
// padded with spaces, not zeros: index 0 gives "2020_12_ 1_ 9_ 0_ 0", and index 9999 (42399 s)
// gives "2020_12_ 1_11_46_39". The day moves on at index 54000.
QString StampName(int i, const char *prefix, const char *extension)
{
    const int seconds = 9 * 3600 + i;
    return QString::asprintf("%s2020_12_%2d_%2d_%2d_%2d.%s", prefix, 1 + seconds / 86400,
                             seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, extension);
}

// Stops at the first file that cannot be opened or takes fewer bytes than given, leaving the
// earlier copies in place. Numbering starts at 0, which Run relies on when it picks a file to
// decode.
bool WriteCopies(const QString &folder, const QByteArray &bytes, int count, const char *prefix,
                 const char *extension)
{
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QLatin1Char('/') + StampName(i, prefix, extension));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

// An unreadable file and an empty one both give an empty array; Run treats either as a failure.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short recording as the program writes them (H.264 in AVI), or MJPEG where
// this OpenCV cannot write H.264.
QString WriteRecording(const QString &path, const TissueLoop &loop, int frames)
{
    const std::string file = QFile::encodeName(path).toStdString();
    struct Choice {
        int api;
        int fourcc;
        const char *name;
    };
    // Tried in order of preference. The name of the codec that worked is returned for the report,
    // and an empty string if neither did.
    for (const Choice &c : {Choice{cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', '2', '6', '4'), "H.264"},
                            Choice{cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), "MJPEG"}}) {
        cv::VideoWriter writer(file, c.api, c.fourcc, 30, loop.frameSize);
        if (!writer.isOpened())
            continue;
        for (int i = 0; i < frames; ++i)
            writer.write(loop.frame(TissueLoopPosition(i, loop.frameCount())));
        // The file is complete only after release, which writes out what the encoder and the
        // container still hold. The size must therefore be looked at afterwards.
        writer.release();
        // An encoder may open and still produce nothing. An empty or absent file sends the loop on
        // to the next choice, which writes to the same path.
        if (QFile(path).size() > 0)
            return QString::fromLatin1(c.name);
    }
    return {};
}

// Plain mean over all calls, the first included, so a slow first use is part of the figure.
// `repeats` must be above zero.
template <typename Fn> double MeanMs(int repeats, Fn fn)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < repeats; ++i)
        fn();
    return MsSince(start) / repeats;
}

// The window owns the child widgets through Qt's parent links, and `widgets` merely points at
// them. The pointers are good for as long as the Panel lives.
struct Panel {
    QWidget window;
    ThumbnailWidgets widgets;

    Panel()
    {
        // The panel as the window places it at 1366 x 768.
        constexpr int W = 1366;
        constexpr int H = 768;
        window.resize(W, H);
        widgets.fileName = new QLabel(&window);
        widgets.fileName->setGeometry(W - 231, 0, 233, 25);
        widgets.tabs = new QTabWidget(&window);
        widgets.tabs->setGeometry(W - 231, 25, 246, H - 25);
        // The order fixes the indexes Run switches by: 0 for stills, 1 for recordings.
        widgets.tabs->addTab(new QWidget, QStringLiteral("Picture"));
        widgets.tabs->addTab(new QWidget, QStringLiteral("Record"));
        // Made after the tabs as their sibling, so it is stacked above them and covers the page
        // area from y = 50 down.
        widgets.list = new QListView(&window);
        widgets.list->setGeometry(W - 231, 50, 233, H - 35);
        widgets.hideButton = new QPushButton(QStringLiteral("ThumbNail Hide"), &window);
        widgets.deleteButton = new QPushButton(QStringLiteral("Delete"), &window);
        widgets.saveFolder = new QLabel(&window);
    }
};

// Runs the event loop until `done` holds; false after `timeoutMs`. Looks
// often: the first screen's time is measured by it.
bool SpinUntil(const std::function<bool()> &done, double timeoutMs)
{
    // RunEventsUntil takes its limit in seconds.
    return bench::RunEventsUntil(done, timeoutMs / 1000.0, std::chrono::microseconds(200));
}

// An inclusive range; the default 0 to -1 is empty, since last - first + 1 is 0.
struct VisibleRows {
    int first = 0;
    int last = -1;
};

// Finds the rows under the viewport's top and bottom pixels, so a row cut by either edge counts as
// visible. When the rows end above the bottom edge there is no item there, and the last row of the
// model is taken. An empty model gives 0 to -1.
VisibleRows Visible(QListView *list)
{
    const int rows = list->model()->rowCount();
    const QModelIndex top = list->indexAt(QPoint(0, 0));
    const QModelIndex bottom = list->indexAt(QPoint(0, list->viewport()->height() - 1));
    VisibleRows v;
    v.first = top.isValid() ? top.row() : 0;
    v.last = bottom.isValid() ? bottom.row() : rows - 1;
    return v;
}

struct ScreenResult {
    // Set even when the wait for the rows ran out; `rows` then shows how many there were.
    double listedMs = -1;
    // Stays at -1 if the screen was not complete in time.
    double drawnMs = -1;
    int rows = 0;
};

// RefreshThumbnails, then the first screen's thumbnails delivered and painted.
ScreenResult FirstScreen(ThumbnailBrowser &browser, QListView *list, int expectedRows)
{
    ScreenResult result;
    int painted = 0;
    std::vector<int> readyRows;
    // Connected before the refresh so that no early thumbnail is missed.
    const auto readyConnection = QObject::connect(&browser.model(), &ThumbnailModel::thumbnailReady,
                                                  [&](int row) { readyRows.push_back(row); });
    const Clock::time_point start = Clock::now();
    browser.RefreshThumbnails();
    SpinUntil([&] { return list->model()->rowCount() == expectedRows; }, 10000);
    result.listedMs = MsSince(start);
    result.rows = list->model()->rowCount();

    // Drawn: every row on screen has its thumbnail and the viewport has
    // painted after the last one arrived.
    struct PaintWatch final : QObject {
        int *count;
        explicit PaintWatch(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Counts the paint before the viewport handles it; returning false lets the event
            // carry on to the viewport.
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } watch(&painted);
    list->viewport()->installEventFilter(&watch);
    int paintedAtLastReady = -1;
    size_t seenReady = 0;
    const bool drawn = SpinUntil(
        [&] {
            // New thumbnails since the last look move the mark to the present paint count, so a
            // later paint is needed. If the last one is noticed with 3 paints counted, the screen
            // is done at the 4th.
            if (readyRows.size() != seenReady) {
                seenReady = readyRows.size();
                paintedAtLastReady = painted;
            }
            const VisibleRows v = Visible(list);
            int ready = 0;
            // Adds one per signal for a row on screen, so the comparison below relies on a row
            // being reported once. Rows 0 to 9 need ten.
            for (int row : readyRows)
                ready += row >= v.first && row <= v.last;
            return ready >= v.last - v.first + 1 && painted > paintedAtLastReady;
        },
        20000);
    result.drawnMs = drawn ? MsSince(start) : -1;
    list->viewport()->removeEventFilter(&watch);
    // The lambda holds references to locals of this function, while the model lives on; left
    // connected, it would write to a dead vector.
    QObject::disconnect(readyConnection);
    return result;
}

struct ScrollResult {
    // Number of turns recorded, including the longer ones handled while waiting for a frame, not
    // just the scrolls.
    int steps = 0;
    double longestTurnMs = 0;
    double p99TurnMs = 0;
    // The GUI thread's own CPU time in a turn: the turn without the time
    // other processes held the cores.
    double longestTurnCpuMs = 0;
    double p99TurnCpuMs = 0;
    double seconds = 0;
};

// A page further every 16.7 ms until the end; each turn is the scroll and
// the events it brings.
ScrollResult ScrollThrough(QListView *list, int rowsPerStep)
{
    ScrollResult result;
    std::vector<double> turns;
    std::vector<double> cpu;
    QScrollBar *bar = list->verticalScrollBar();
    // The jump to the top is handled before the clock starts and is not recorded as a turn.
    bar->setValue(0);
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    const auto frame = std::chrono::microseconds(16667);
    Clock::time_point next = Clock::now();
    for (;;) {
        const Clock::time_point turn = Clock::now();
        const double turnCpu = ThreadCpuMs();
        // Read before the bar moves, so one more turn is measured at the bottom. With a maximum of
        // 100 and steps of 40 the bar goes to 40, 80 and 100, and the fourth turn ends the loop. A
        // list that fits its viewport gives a single turn.
        const bool atEnd = bar->value() >= bar->maximum();
        // The floor of 1 keeps the bar moving if its single step is zero; otherwise the end would
        // never be reached.
        bar->setValue(bar->value() + rowsPerStep * std::max(1, bar->singleStep()));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        turns.push_back(MsSince(turn));
        cpu.push_back(ThreadCpuMs() - turnCpu);
        if (atEnd)
            break;
        // Deadlines follow a fixed schedule, not the end of the last turn. After a 40 ms turn the
        // next scrolls run without waiting until the schedule is caught up.
        next += frame;
        // Wait for the next frame, handling what arrives meanwhile.
        while (Clock::now() < next) {
            const Clock::time_point t = Clock::now();
            const double tCpu = ThreadCpuMs();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = MsSince(t);
            // Passes that found next to nothing to do are left out. There can be some 30 of them
            // in a frame, and they would pull the 99th percentile down to idle time.
            if (ms > 0.5) {
                turns.push_back(ms);
                cpu.push_back(ThreadCpuMs() - tCpu);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    result.seconds = MsSince(start) / 1000.0;
    result.steps = static_cast<int>(turns.size());
    // Wall and CPU figures are summarised separately, so the two maxima may come from different
    // turns.
    const bench::Spread wall = bench::Summarise(turns);
    const bench::Spread own = bench::Summarise(cpu);
    result.longestTurnMs = wall.max;
    result.p99TurnMs = wall.p99;
    result.longestTurnCpuMs = own.max;
    result.p99TurnCpuMs = own.p99;
    return result;
}

int Run(TimedApplication &app, int stills, int recordings, int rowsPerStep)
{
    std::printf("load at start: %s\n", bench::LoadAverage().c_str());
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString folder = dir.path();

    // One still as the program writes them (imencode, default quality).
    const auto loop = MakeTissueLoop(cv::Size(1920, 1080), 7, 2);
    std::vector<uchar> encoded;
    cv::imencode(".jpg", loop->frame(0), encoded);
    const QByteArray still(reinterpret_cast<const char *>(encoded.data()),
                           static_cast<qsizetype>(encoded.size()));
    const auto recordingLoop = MakeTissueLoop(cv::Size(1280, 720), 7, 48);
    // The source recording stays out of the measured folder: FirstScreen waits for an exact row
    // count, and one file more would break it.
    QTemporaryDir scratch;
    const QString recordingPath = scratch.filePath(QStringLiteral("source.avi"));
    const QString codec = WriteRecording(recordingPath, *recordingLoop, 60);
    const QByteArray recording = ReadAll(recordingPath);
    if (codec.isEmpty() || recording.isEmpty()) {
        std::fprintf(stderr, "cannot write a recording\n");
        return 1;
    }
    const Clock::time_point writing = Clock::now();
    // Stills and recordings share the same time stamps; prefix and extension keep them apart.
    if (!WriteCopies(folder, still, stills, "[]", "jpg")
        || !WriteCopies(folder, recording, recordings, "", "avi")) {
        std::fprintf(stderr, "cannot write the folder\n");
        return 1;
    }
    std::printf("folder: %d stills 1920x1080 (%lld KiB each), %d recordings 1280x720 %s, "
                "60 frames (%lld KiB each); written in %.1f s\n",
                stills, static_cast<long long>(still.size() / 1024), recordings,
                codec.toLatin1().constData(), static_cast<long long>(recording.size() / 1024),
                MsSince(writing) / 1000.0);

    // 1. Decoding one file.
    const QString aStill = folder + QLatin1Char('/') + StampName(0, "[]", "jpg");
    const QString aRecording = folder + QLatin1Char('/') + StampName(0, "", "avi");
    const double turbo = MeanMs(40, [&] { JpegThumbnail(aStill, JpegDecodeMethod::TurboReduced); });
    const double reduced8 = MeanMs(40, [&] { JpegThumbnail(aStill, JpegDecodeMethod::OpenCvReduced); });
    const double full = MeanMs(10, [&] {
        const cv::Mat picture = cv::imread(QFile::encodeName(aStill).toStdString(), cv::IMREAD_COLOR);
        ComposeThumbnail(picture);
    });
    // Reaching frame 20 means going through frames 0 to 20, hence the 21 in the report; the 60
    // frames written are enough for that.
    const double video = MeanMs(5, [&] { VideoThumbnail(aRecording); });
    std::printf("\none thumbnail (decoding thread, mean):\n"
                "  still, libjpeg-turbo reduced scale : %7.2f ms   <- used\n"
                "  still, imread REDUCED_COLOR_8      : %7.2f ms\n"
                "  still, full imread + nearest       : %7.2f ms\n"
                "  recording, 21 frames %-13s : %7.2f ms\n",
                turbo, reduced8, full, codec.toLatin1().constData(), video);

    // The browser in a panel of the real size.
    Panel panel;
    // Hidden widgets get no paint events, and FirstScreen waits for one.
    panel.window.show();
    SharedState shared;
    shared.setSaveDir(folder);
    RecordingMessageService messages;
    ThumbnailHooks hooks;
    hooks.currentFolder = [folder] { return folder; };
    // Does nothing, so the run opens no folder on the desktop.
    hooks.openFolder = [](const QString &) {};
    // Declared after the panel, shared state and message service it is given, and so destroyed
    // before them.
    ThumbnailBrowser browser(panel.widgets, hooks, shared, messages);
    // Handles the events from showing the window now, so that they fall outside the first
    // measurement and the memory baseline.
    QCoreApplication::processEvents();
    const long rssBefore = RssKiB();

    // 2, 3. Listing and the first screen, stills then recordings.
    const ScreenResult stillScreen = FirstScreen(browser, panel.widgets.list, stills);
    panel.widgets.tabs->setCurrentIndex(1);
    const ScreenResult recordScreen = FirstScreen(browser, panel.widgets.list, recordings);
    std::printf("\nRefreshThumbnails until the list holds its rows (target <= 300 ms):\n"
                "  Picture, %5d rows : %7.1f ms\n  Record,  %5d rows : %7.1f ms\n",
                stillScreen.rows, stillScreen.listedMs, recordScreen.rows, recordScreen.listedMs);
    std::printf("first screen of thumbnails drawn, from RefreshThumbnails (target <= 1000 ms):\n"
                "  Picture : %7.1f ms\n  Record  : %7.1f ms\n",
                stillScreen.drawnMs, recordScreen.drawnMs);

    // One repaint of the list with a screen of thumbnails.
    std::vector<double> repaints;
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point t = Clock::now();
        // repaint() paints before it returns, unlike update(), so the time covers the painting
        // itself. The Record tab is the one showing.
        panel.widgets.list->viewport()->repaint();
        repaints.push_back(MsSince(t));
    }
    const bench::Spread repaint = bench::Summarise(repaints);
    std::printf("one repaint of the list (a screen of thumbnails): median %.2f ms, 99th "
                "percentile %.2f ms\n",
                repaint.p50, repaint.p99);

    // 4. Scrolling.
    app.longestEventMs = 0;
    // Recordings are scrolled first because their tab is already open.
    const ScrollResult recordScroll = ScrollThrough(panel.widgets.list, rowsPerStep);
    const double recordLongestEvent = app.longestEventMs;
    // No RefreshThumbnails follows; the wait below relies on the tab change to list the stills
    // again.
    panel.widgets.tabs->setCurrentIndex(0);
    SpinUntil([&] { return panel.widgets.list->model()->rowCount() == stills; }, 10000);
    // Reset after the wait, so the events of the tab change and the new listing are not counted as
    // scrolling.
    app.longestEventMs = 0;
    const ScrollResult stillScroll = ScrollThrough(panel.widgets.list, rowsPerStep);
    const double stillLongestEvent = app.longestEventMs;
    std::printf("\nscrolling the whole list, %d rows per 16.7 ms frame; GUI thread busy per "
                "event-loop turn (must stay < 16 ms), wall time and the thread's own CPU time:\n",
                rowsPerStep);
    const auto printScroll = [](const char *tab, const ScrollResult &r, double longestEvent) {
        std::printf("  %-7s: %5d turns in %5.1f s; wall longest %6.2f ms, 99th %6.2f ms; "
                    "CPU longest %6.2f ms, 99th %6.2f ms; longest single event %6.2f ms\n",
                    tab, r.steps, r.seconds, r.longestTurnMs, r.p99TurnMs, r.longestTurnCpuMs,
                    r.p99TurnCpuMs, longestEvent);
    };
    printScroll("Picture", stillScroll, stillLongestEvent);
    printScroll("Record", recordScroll, recordLongestEvent);

    // 5. Memory.
    const ThumbnailCache &cache = browser.model().cache();
    std::printf("\nthumbnail cache: %zu of %zu entries, %.1f MiB of pixels; process RSS %+.1f MiB "
                "since the browser was made\n",
                cache.size(), cache.capacity(), cache.bytes() / 1048576.0,
                (RssKiB() - rssBefore) / 1024.0);
    std::printf("load at end: %s (2 cores; figures taken under load are distorted)\n",
                bench::LoadAverage().c_str());
    return 0;
}

} // namespace
} // namespace divari

int main(int argc, char **argv)
{
    // Must come before the application object is made, because its constructor loads the platform
    // plugin.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int stills = 10000;
    int recordings = 300;
    int rowsPerStep = 5;
    // Options come in pairs of name and value. An unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--stills"))
            stills = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--recordings"))
            recordings = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rows-per-step"))
            rowsPerStep = std::atoi(argv[i + 1]);
    }
    divari::TimedApplication app(argc, argv);
    // A step of zero or less would never bring ScrollThrough to the end of the list. Run's widgets
    // are gone when it returns, before the application object is destroyed.
    return divari::Run(app, stills, recordings, std::max(1, rowsPerStep));
}
