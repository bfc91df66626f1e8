// Speed of reading a stored recording, the reader before (OpenCV's
// VideoCapture on its FFmpeg back end, used as the playback window used it)
// beside the reader now (RecordingReader on libavformat/libavcodec), in one
// run over the same files:
//
//  1. open and the properties the window asks for (frame count, rate, size);
//  2. the whole recording read in order (the player playing): frames per
//     second and the process's CPU time per frame;
//  3. a seek to a seeded-random position and one frame read (the seek bar),
//     and the same with the paused window's seek back in front of the frame;
//     every frame's stamp is checked against the position asked for;
//  4. steps back one frame at a time from the middle (Left arrow);
//  5. the recording's thumbnail (frame 20);
//  6. a copy cut off before its index, as a crash leaves it: open until the
//     frame count is known, the way the window does it for such a file.
//
// The recording is written by the recorder's own writer (H.264 in AVI, its
// default settings) at 1280 x 720 and 60 fps from the simulated camera's
// tissue picture with sensor grain, each frame carrying its number in the
// simulated camera's frame stamp. The files have just been written, so they
// are read from the page cache. Nothing is asserted.
//
//   bench_playback [--seconds N] [--seeks N]

#include "bench/support/CameraFrames.h"
#include "bench/support/CameraStream.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "library/ThumbnailDecoder.h"
#include "library/playback/RecordingReader.h"
#include "platform/sim/FrameStamp.h"
#include "platform/sim/TissuePicture.h"
#include "storage/recording/AviH264Writer.h"
#include "storage/recording/AviRepair.h"

extern "C" {
#include <libavutil/log.h>
}

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace divari;
using Clock = std::chrono::steady_clock;
using bench::MsSince;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "bench_playback: %s\n", what.c_str());
    std::exit(1);
}

// The reader before: OpenCV's VideoCapture with the FFmpeg back end, as the
// playback window's reader wrapped it (open, properties, read, grab, and
// seeking by setting the frame position).
class ReaderBefore {
public:
    bool open(const std::string &path)
    {
        try {
            return capture_.open(path, cv::CAP_FFMPEG) && capture_.isOpened();
        } catch (const std::exception &) {
            return false;
        }
    }
    void release() { capture_.release(); }
    double property(int id) { return capture_.get(id); }
    bool read(cv::Mat &frame)
    {
        try {
            if (capture_.read(frame) && !frame.empty())
                return true;
        } catch (const std::exception &) {
        }
        frame.release();
        return false;
    }
    bool grab() { return capture_.grab(); }
    bool seek(int position) { return capture_.set(cv::CAP_PROP_POS_FRAMES, position); }

private:
    cv::VideoCapture capture_;
};

// The reader now, behind the same calls.
class ReaderNow {
public:
    bool open(const std::string &path) { return reader_.open(path); }
    void release() { reader_.release(); }
    double property(int id) { return reader_.property(id); }
    bool read(cv::Mat &frame) { return reader_.read(frame); }
    bool grab() { return reader_.grab(); }
    bool seek(int position) { return reader_.seek(position); }

private:
    RecordingReader reader_;
};

// The thumbnail as it was made before: OpenCV opening the file and stepping
// to the thumbnail frame.
QImage ThumbnailBefore(const QString &path, int budgetMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        const std::vector<int> params{cv::CAP_PROP_OPEN_TIMEOUT_MSEC, budgetMs,
                                      cv::CAP_PROP_READ_TIMEOUT_MSEC, budgetMs};
        cv::VideoCapture capture;
        cv::Mat frame;
        if (!capture.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG, params))
            return {};
        const double frames = capture.get(cv::CAP_PROP_FRAME_COUNT);
        if (frames > 0 && frames < kRecordThumbFrame + 1)
            return {};
        for (int i = 0; i < kRecordThumbFrame; ++i)
            if (!capture.grab() || elapsed.elapsed() > budgetMs)
                return {};
        if (!capture.read(frame) || frame.empty())
            return {};
        return ComposeThumbnail(frame);
    } catch (const std::exception &) {
        return {};
    }
}

bool Stamped(const cv::Mat &frame, int position)
{
    const std::optional<uint32_t> stamp = ReadFrameStamp(frame);
    return stamp && *stamp == (uint32_t(position) & 0xFFFF);
}

long StampOf(const cv::Mat &frame)
{
    const std::optional<uint32_t> stamp = ReadFrameStamp(frame);
    return frame.empty() ? -2 : stamp ? long(*stamp) : -1;
}

// The recording as the recorder writes it, and a copy of the same file taken
// after a flush and before close(): what a crash leaves, without an index.
void WriteRecordings(const std::string &path, const std::string &cutOff, int frames)
{
    const std::vector<cv::Mat> loop =
        bench::CameraLikeFrames(cv::Size(bench::kHd.width, bench::kHd.height), kTissueLoopFrames);
    AviH264Writer writer;
    std::string error;
    if (!writer.open(path, bench::kHd.fps, loop[0].size(), &error))
        Fail("cannot record: " + error);
    cv::Mat frame;
    for (int i = 0; i < frames; ++i) {
        loop[size_t(TissueLoopPosition(i, int(loop.size())))].copyTo(frame);
        WriteFrameStamp(frame, uint32_t(i));
        if (!writer.write(frame))
            Fail("cannot write frame " + std::to_string(i));
    }
    if (!writer.flush() || !QFile::copy(QString::fromStdString(path), QString::fromStdString(cutOff)))
        Fail("cannot copy the recording before its index");
    if (!writer.close())
        Fail("cannot close the recording");
}

struct Row {
    std::string figure;
    double before;
    double now;
};

std::vector<Row> table;

void Add(const std::string &figure, double before, double now)
{
    table.push_back({figure, before, now});
}

// What the window asks of a reader it has just opened.
struct Declared {
    double frameCount = 0;
    double fps = 0;
    double width = 0;
    double height = 0;
};

template <typename Reader> Declared OpenWithProperties(Reader &reader, const std::string &path)
{
    if (!reader.open(path))
        Fail("cannot open " + path);
    return {reader.property(cv::CAP_PROP_FRAME_COUNT), reader.property(cv::CAP_PROP_FPS),
            reader.property(cv::CAP_PROP_FRAME_WIDTH), reader.property(cv::CAP_PROP_FRAME_HEIGHT)};
}

// 1. Open and properties.
template <typename Reader> bench::Spread OpenTimes(const std::string &path, int repeats, double *frameCount)
{
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        Reader reader;
        const Clock::time_point start = Clock::now();
        const Declared declared = OpenWithProperties(reader, path);
        ms.push_back(MsSince(start));
        *frameCount = declared.frameCount;
        if (declared.fps <= 0 || declared.width <= 0 || declared.height <= 0)
            Fail("the reader declares no rate or size");
    }
    return bench::Summarise(ms);
}

// 2. The whole recording in order.
struct PlayRun {
    int frames = 0;
    int wrongStamps = 0;
    double seconds = 0;
    double cpuMsPerFrame = 0;
    double fps() const { return seconds > 0 ? frames / seconds : 0; }
};

template <typename Reader> PlayRun Play(const std::string &path)
{
    Reader reader;
    if (!reader.open(path))
        Fail("cannot open " + path);
    PlayRun run;
    cv::Mat frame;
    const double cpu = bench::ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    while (reader.read(frame)) {
        run.wrongStamps += !Stamped(frame, run.frames);
        ++run.frames;
    }
    run.seconds = MsSince(start) / 1000.0;
    run.cpuMsPerFrame = run.frames ? 1000.0 * (bench::ProcessCpuSeconds() - cpu) / run.frames : 0;
    return run;
}

// 3, 4. Seeks: each one timed, and whether it landed on the frame asked for.
struct SeekRun {
    std::vector<double> ms;
    int right = 0;
    std::vector<std::string> wrong;
};

void Check(SeekRun &run, int position, bool sought, bool read, const cv::Mat &frame)
{
    if (sought && read && Stamped(frame, position)) {
        ++run.right;
        return;
    }
    char line[128];
    std::snprintf(line, sizeof line, "asked %d: %s, stamp %ld", position,
                  !sought ? "seek failed"
                  : !read ? "no frame read"
                          : "another frame",
                  StampOf(frame));
    run.wrong.push_back(line);
}

// The seek bar: seek, read the frame; `seekBack` adds what the paused window
// does next, a seek back in front of the frame so that playing on starts with
// it.
template <typename Reader>
SeekRun Seeks(const std::string &path, const std::vector<int> &positions, bool seekBack)
{
    Reader reader;
    if (!reader.open(path))
        Fail("cannot open " + path);
    SeekRun run;
    cv::Mat frame;
    for (int position : positions) {
        const Clock::time_point start = Clock::now();
        const bool sought = reader.seek(position);
        const bool read = reader.read(frame);
        if (seekBack)
            reader.seek(position);
        run.ms.push_back(MsSince(start));
        Check(run, position, sought, read, frame);
    }
    return run;
}

// Left arrow held from the middle: each step seeks to the frame before the
// one on screen and reads it.
template <typename Reader> SeekRun StepsBack(const std::string &path, int middle, int steps)
{
    Reader reader;
    if (!reader.open(path))
        Fail("cannot open " + path);
    SeekRun run;
    cv::Mat frame;
    reader.seek(middle);
    reader.read(frame);
    for (int shown = middle; shown > middle - steps; --shown) {
        const Clock::time_point start = Clock::now();
        const bool sought = reader.seek(shown - 1);
        const bool read = reader.read(frame);
        run.ms.push_back(MsSince(start));
        Check(run, shown - 1, sought, read, frame);
    }
    return run;
}

// 6. The window with a recording cut off before its index: it opens the
// reader, asks for the properties, finds the index missing and counts the
// frames itself (on the player's thread).
template <typename Reader>
bench::Spread CountTimes(const std::string &path, int repeats, double *declared, int64_t *counted)
{
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        Reader reader;
        const Clock::time_point start = Clock::now();
        *declared = OpenWithProperties(reader, path).frameCount;
        if (CheckAviIndex(path) != AviIndexState::Missing)
            Fail("the cut-off copy has an index");
        *counted = CountAviFrames(path);
        ms.push_back(MsSince(start));
    }
    return bench::Summarise(ms);
}

void PrintSpreads(const char *what, const bench::Spread &before, const bench::Spread &now)
{
    std::printf(
        "   %-34s before p50 %8.2f  p95 %8.2f  max %8.2f ms   now p50 %8.2f  p95 %8.2f  max %8.2f ms\n", what,
        before.p50, before.p95, before.max, now.p50, now.p95, now.max);
}

void PrintWrong(const char *reader, const SeekRun &run)
{
    for (const std::string &line : run.wrong)
        std::printf("      %s landed wrong: %s\n", reader, line.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 60.0;
    int seekCount = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(2.0, std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seeks") == 0)
            seekCount = std::max(1, std::atoi(argv[i + 1]));
    }
    // libx264 reports its statistics at every close.
    av_log_set_level(AV_LOG_ERROR);
    QTemporaryDir dir;
    if (!dir.isValid())
        Fail("no temporary folder");
    const std::string path = dir.filePath(QStringLiteral("recording.avi")).toStdString();
    const std::string cutOff = dir.filePath(QStringLiteral("cut-off.avi")).toStdString();
    const int frames = int(std::lround(seconds * bench::kHd.fps));

    std::printf(
        "Playback: the reader before (OpenCV VideoCapture, FFmpeg back end) and now (RecordingReader, "
        "libavformat/libavcodec);\nload average at start %s%s\n\n",
        bench::LoadAverage().c_str(), bench::BuildNote());
    if (!cv::videoio_registry::hasBackend(cv::CAP_FFMPEG))
        Fail("this OpenCV has no FFmpeg back end: the reader before cannot be measured");

    const Clock::time_point writing = Clock::now();
    WriteRecordings(path, cutOff, frames);
    std::printf("Recording: %d frames 1280x720 at %.0f fps (%.0f s), H.264 in AVI by the recorder's writer, "
                "%.1f MiB; cut-off copy without index %.1f MiB; written in %.1f s\n\n",
                frames, bench::kHd.fps, seconds, QFileInfo(QString::fromStdString(path)).size() / 1048576.0,
                QFileInfo(QString::fromStdString(cutOff)).size() / 1048576.0, MsSince(writing) / 1000.0);

    {
        std::printf("1. Open + properties (frame count, rate, size), 30 opens each\n");
        const bench::PartLoad others;
        double countBefore = 0;
        double countNow = 0;
        // One open each first: the libraries' first use is not counted.
        OpenTimes<ReaderBefore>(path, 1, &countBefore);
        OpenTimes<ReaderNow>(path, 1, &countNow);
        const bench::Spread before = OpenTimes<ReaderBefore>(path, 30, &countBefore);
        const bench::Spread now = OpenTimes<ReaderNow>(path, 30, &countNow);
        PrintSpreads("open + properties:", before, now);
        std::printf("   frame count declared: before %.0f, now %.0f (written %d)\n", countBefore, countNow,
                    frames);
        others.print("part 1");
        Add("open + properties p50 (ms)", before.p50, now.p50);
        Add("open + properties p95 (ms)", before.p95, now.p95);
    }
    {
        std::printf("\n2. The whole recording read in order (decode + conversion to BGR), this thread\n");
        const bench::PartLoad others;
        const PlayRun before = Play<ReaderBefore>(path);
        const PlayRun now = Play<ReaderNow>(path);
        for (const auto &[name, run] : {std::pair{"before", before}, std::pair{"now", now}})
            std::printf(
                "   %-7s %5d frames in %6.2f s: %6.1f fps (%.2f x the recording's %.0f fps), CPU %.2f ms per "
                "frame (%.2f cores); frames with another stamp than their place: %d\n",
                name, run.frames, run.seconds, run.fps(), run.fps() / bench::kHd.fps, bench::kHd.fps,
                run.cpuMsPerFrame,
                run.seconds > 0 ? run.cpuMsPerFrame * run.frames / 1000.0 / run.seconds : 0, run.wrongStamps);
        others.print("part 2");
        Add("play: frames per second", before.fps(), now.fps());
        Add("play: CPU ms per frame", before.cpuMsPerFrame, now.cpuMsPerFrame);
    }
    {
        std::printf(
            "\n3. Seek bar: seek to a random position, read one frame; %d seeded positions, the same for "
            "both\n",
            seekCount);
        const bench::PartLoad others;
        std::mt19937 random(20261216);
        std::uniform_int_distribution<int> place(0, frames - 1);
        std::vector<int> positions(static_cast<size_t>(seekCount));
        for (int &p : positions)
            p = place(random);
        const SeekRun before = Seeks<ReaderBefore>(path, positions, false);
        const SeekRun now = Seeks<ReaderNow>(path, positions, false);
        const bench::Spread b = bench::Summarise(before.ms);
        const bench::Spread n = bench::Summarise(now.ms);
        PrintSpreads("seek + read:", b, n);
        std::printf("   landed on the frame asked for: before %d of %d, now %d of %d\n", before.right,
                    seekCount, now.right, seekCount);
        PrintWrong("before", before);
        PrintWrong("now", now);
        // Where a seek most easily lands a frame off: the first frames, each
        // side of the second key frame, the last frames.
        const int key = int(std::lround(AviH264Options().keyIntervalSeconds * bench::kHd.fps));
        const std::vector<int> edges{0, 1, key - 1, key, key + 1, frames - 2, frames - 1};
        const SeekRun beforeEdges = Seeks<ReaderBefore>(path, edges, false);
        const SeekRun nowEdges = Seeks<ReaderNow>(path, edges, false);
        std::printf(
            "   edges (0, 1, %d, %d, %d, %d, %d): before %d of %zu, now %d of %zu on the frame asked for\n",
            key - 1, key, key + 1, frames - 2, frames - 1, beforeEdges.right, edges.size(), nowEdges.right,
            edges.size());
        PrintWrong("before", beforeEdges);
        PrintWrong("now", nowEdges);
        const SeekRun beforePaused = Seeks<ReaderBefore>(path, positions, true);
        const SeekRun nowPaused = Seeks<ReaderNow>(path, positions, true);
        const bench::Spread bp = bench::Summarise(beforePaused.ms);
        const bench::Spread np = bench::Summarise(nowPaused.ms);
        PrintSpreads("paused window (seek, read, seek):", bp, np);
        others.print("part 3");
        Add("seek + read p50 (ms)", b.p50, n.p50);
        Add("seek + read p95 (ms)", b.p95, n.p95);
        Add("seek + read max (ms)", b.max, n.max);
        Add("seeks on the right frame (of " + std::to_string(seekCount) + ")", before.right, now.right);
        Add("paused window seek p95 (ms)", bp.p95, np.p95);
    }
    {
        constexpr int kSteps = 60;
        const int middle = frames / 2;
        std::printf(
            "\n4. Left arrow from the middle: %d steps back from frame %d, each a seek to the frame before "
            "and a read\n",
            kSteps, middle);
        const bench::PartLoad others;
        const SeekRun before = StepsBack<ReaderBefore>(path, middle, kSteps);
        const SeekRun now = StepsBack<ReaderNow>(path, middle, kSteps);
        const bench::Spread b = bench::Summarise(before.ms);
        const bench::Spread n = bench::Summarise(now.ms);
        PrintSpreads("step back:", b, n);
        std::printf("   landed on the frame before: before %d of %d, now %d of %d\n", before.right, kSteps,
                    now.right, kSteps);
        PrintWrong("before", before);
        PrintWrong("now", now);
        others.print("part 4");
        Add("step back p50 (ms)", b.p50, n.p50);
        Add("step back p95 (ms)", b.p95, n.p95);
    }
    {
        constexpr int kRepeats = 30;
        std::printf("\n5. The recording's thumbnail (frame %d), %d each\n", kRecordThumbFrame, kRepeats);
        const bench::PartLoad others;
        const QString file = QString::fromStdString(path);
        std::vector<double> before;
        std::vector<double> now;
        bool madeBefore = true;
        bool madeNow = true;
        for (int i = 0; i < kRepeats; ++i) {
            Clock::time_point start = Clock::now();
            madeBefore = !ThumbnailBefore(file, kRecordThumbBudgetMs).isNull() && madeBefore;
            before.push_back(MsSince(start));
            start = Clock::now();
            madeNow = !VideoThumbnail(file).isNull() && madeNow;
            now.push_back(MsSince(start));
        }
        const bench::Spread b = bench::Summarise(before);
        const bench::Spread n = bench::Summarise(now);
        PrintSpreads("thumbnail:", b, n);
        std::printf("   every thumbnail made: before %s, now %s\n", madeBefore ? "yes" : "NO",
                    madeNow ? "yes" : "NO");
        others.print("part 5");
        Add("thumbnail p50 (ms)", b.p50, n.p50);
        Add("thumbnail p95 (ms)", b.p95, n.p95);
    }
    {
        constexpr int kRepeats = 10;
        std::printf(
            "\n6. Cut-off copy without index: open, properties, index looked for, frames counted (the "
            "window's path for such a file), %d each\n",
            kRepeats);
        const bench::PartLoad others;
        double declaredBefore = 0;
        double declaredNow = 0;
        int64_t countedBefore = 0;
        int64_t countedNow = 0;
        const bench::Spread b = CountTimes<ReaderBefore>(cutOff, kRepeats, &declaredBefore, &countedBefore);
        const bench::Spread n = CountTimes<ReaderNow>(cutOff, kRepeats, &declaredNow, &countedNow);
        PrintSpreads("open to known frame count:", b, n);
        std::printf("   declared by the reader: before %.0f, now %.0f; counted %lld (written %d)\n",
                    declaredBefore, declaredNow, static_cast<long long>(countedNow), frames);
        if (countedBefore != countedNow)
            std::printf("   the counts differ between the runs: %lld and %lld\n",
                        static_cast<long long>(countedBefore), static_cast<long long>(countedNow));
        others.print("part 6");
        Add("cut-off: open to frame count p50 (ms)", b.p50, n.p50);
        Add("cut-off: open to frame count p95 (ms)", b.p95, n.p95);
    }

    std::printf("\n%-42s %10s %10s %10s\n", "figure", "before", "now", "now/before");
    for (const Row &row : table)
        std::printf("%-42s %10.2f %10.2f %10.2f\n", row.figure.c_str(), row.before, row.now,
                    row.before > 0 ? row.now / row.before : 0.0);
    std::printf("\nload average at end %s (2 cores; figures taken under load are distorted)\n",
                bench::LoadAverage().c_str());
    return 0;
}
