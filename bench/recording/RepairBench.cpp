// Start-up repair of recordings cut off by a crash, over a save folder of
// 300 recordings of which 3 (1 GiB each) have no index:
//   1. the window's start (shown, then live with a simulated camera) with the
//      repair held back (no time budget) and with it running, side by side,
//      and the time the repair took in the background;
//   2. the repair of one such file per GiB beside `ffmpeg -c copy`, which
//      remuxes the same file into an indexed one (skipped when ffmpeg is not
//      installed).
//
//   bench_recording_repair [--gib G]   (size of each cut-off file, default 1)

#include "app/MainWindow.h"
#include "app/NoticeLine.h"
#include "app/layout/ControlIds.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "capture/display/PictureSurface.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "settings/SettingsStore.h"
#include "storage/recording/AviH264Writer.h"
#include "storage/recording/AviRepair.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <opencv2/core.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace divari;
using Clock = std::chrono::steady_clock;

constexpr int kRecordings = 300;
constexpr int kCutOff = 3;
constexpr int kPacketBytes = 4 << 20;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "bench_recording_repair: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string Name(int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "2026_11_%2d_%2d_%2d_ 0.avi", 1 + i / 24 % 28, i % 24, i / 672);
    return name;
}

void SetAge(const std::string &path, int hoursAgo)
{
    const time_t t = time(nullptr) - time_t(hoursAgo) * 3600;
    const utimbuf times{t, t};
    utime(path.c_str(), &times);
}

// A short closed recording, as most of a save folder holds.
void WriteSmall(const std::string &path)
{
    AviH264Writer writer;
    if (!writer.open(path, 30.0, cv::Size(640, 480), nullptr))
        Fail("cannot record " + path);
    cv::Mat frame(480, 640, CV_8UC3);
    for (int i = 0; i < 60; ++i) {
        cv::randu(frame, 0, 64);
        writer.write(frame);
    }
    writer.close();
}

// A recording of `bytes` cut off before its index: key frames of the
// program's writer padded to 4 MiB, through the same AVI muxer, no trailer.
void WriteCutOff(const std::string &path, const std::string &scratch, uint64_t bytes)
{
    AviH264Options options;
    options.keyIntervalSeconds = 0.01;
    AviH264Writer writer(options);
    if (!writer.open(scratch, 30.0, cv::Size(640, 480), nullptr))
        Fail("cannot record " + scratch);
    cv::Mat frame(480, 640, CV_8UC3);
    for (int i = 0; i < 8; ++i) {
        cv::randu(frame, 0, 255);
        writer.write(frame);
    }
    writer.close();
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, scratch.c_str(), nullptr, nullptr) < 0)
        Fail("cannot read " + scratch);
    avformat_find_stream_info(in, nullptr);
    std::vector<std::vector<uint8_t>> packets;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }

    AVFormatContext *out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str());
    AVStream *stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar);
    stream->codecpar->codec_tag = MKTAG('X', '2', '6', '4');
    stream->time_base = AVRational{1, 30};
    avformat_close_input(&in);
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
        Fail("cannot write " + path);
    const int frames = int((bytes + kPacketBytes - 1) / kPacketBytes);
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> &data = packets[size_t(i) % packets.size()];
        av_new_packet(packet, kPacketBytes);
        std::memset(packet->data, 0, kPacketBytes);
        std::memcpy(packet->data, data.data(), data.size());
        packet->pts = packet->dts = i;
        packet->flags = AV_PKT_FLAG_KEY;
        if (av_write_frame(out, packet) < 0)
            Fail("cannot write " + path);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // What a kill leaves: everything flushed, no trailer.
    avio_flush(out->pb);
    avio_closep(&out->pb);
    avformat_free_context(out);
    std::remove(scratch.c_str());
}

struct StartRun {
    double shownMs = 0;
    double liveMs = 0;
    double repairDoneS = 0;
    QString notice;
};

// The window as the program starts it, then a simulated camera connected:
// "live" is its first painted frame.
StartRun RunStart(const QString &home, std::chrono::milliseconds budget)
{
    RecordingMessageService messages;
    NoHidDevices hid;
    SimulatedCaptureBackend backend({"QD-470WKS"}, true);
    SettingsStore store(home + QStringLiteral("/DIVARI.conf"), messages);
    MainWindowServices services;
    services.messages = &messages;
    services.settings = &store;
    services.capture = &backend;
    services.hid = &hid;
    services.cpuInfoPath = home + QStringLiteral("/no-cpuinfo");
    services.recordingRepairBudget = budget;

    StartRun run;
    const Clock::time_point start = Clock::now();
    DIVUZAV30Eze window(services);
    window.OnInitDialog();
    window.show();
    run.shownMs = Seconds(start) * 1000;
    // Live: the first camera frame painted in the main picture.
    auto *picture = qobject_cast<PictureView *>(window.controls().widget(kIdMainPicture));
    if (!picture)
        Fail("control 1003 is no picture view");
    int paints = 0;
    struct Counter : QObject {
        PictureView *view;
        int *n;
        Counter(PictureView *v, int *count) : view(v), n(count) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && view->surface().shownFrameArrival() != 0)
                ++*n;
            return false;
        }
    } counter(picture, &paints);
    picture->installEventFilter(&counter);
    window.OnConnection();
    if (!bench::RunEventsUntil([&] { return paints > 0; }, 120.0))
        Fail("the window never went live");
    run.liveMs = Seconds(start) * 1000;
    if (!bench::RunEventsUntil([&] { return window.recordingRepairDone(); }, 3600.0,
                               std::chrono::milliseconds(5)))
        Fail("the repair never ended");
    run.repairDoneS = Seconds(start);
    // The line may carry other notices too (a refused real-time priority).
    for (const QString &notice : window.noticeLine().notices())
        if (notice.startsWith(QStringLiteral("Repaired")))
            run.notice = notice;
    picture->removeEventFilter(&counter);
    window.OnClose();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    double gib = 1.0;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--gib") == 0)
            gib = std::max(0.01, std::atof(argv[i + 1]));
    const uint64_t bytes = uint64_t(gib * double(uint64_t(1) << 30));

    const divari::bench::TemporaryHome home;
    QApplication app(argc, argv);

    std::printf("Start-up repair of cut-off recordings: %d recordings, %d of them cut off (%.2f GiB each); "
                "load average %s%s\n\n",
                kRecordings, kCutOff, gib, bench::LoadAverage().c_str(), divari::bench::BuildNote());

    const std::string save = home.path().toStdString() + "/DIVARI";
    std::filesystem::create_directories(save);
    const Clock::time_point making = Clock::now();
    WriteSmall(save + "/small.tmp");
    std::vector<std::string> cutOff;
    for (int i = 0; i < kRecordings; ++i) {
        const std::string path = save + "/" + Name(i);
        // The cut-off ones among the newest, in the middle and the oldest.
        if (i == 0 || i == kRecordings / 2 || i == kRecordings - 1) {
            if (cutOff.empty())
                WriteCutOff(path, save + "/scratch.tmp", bytes);
            else
                std::filesystem::copy_file(cutOff.front(), path);
            cutOff.push_back(path);
        } else {
            std::filesystem::copy_file(save + "/small.tmp", path);
        }
        SetAge(path, i);
    }
    std::filesystem::remove(save + "/small.tmp");
    // A spare for part 2.
    const std::string spare = home.path().toStdString() + "/spare.avi";
    std::filesystem::copy_file(cutOff.front(), spare);
    std::printf("Folder made in %.1f s\n\n", Seconds(making));

    std::printf("1. Window start, save folder as above\n");
    const bench::PartLoad others1;
    // A first start pays for fonts and caches: not counted. The start without
    // repair runs before and after the one with it (which leaves nothing to
    // repair), so the spread between those two shows the noise.
    RunStart(home.path(), std::chrono::milliseconds(0));
    const StartRun plain = RunStart(home.path(), std::chrono::milliseconds(0));
    const StartRun repairing = RunStart(home.path(), std::chrono::seconds(3600));
    const StartRun plainAfter = RunStart(home.path(), std::chrono::milliseconds(0));
    int repaired = 0;
    for (const std::string &path : cutOff)
        repaired += CheckAviIndex(path) == AviIndexState::Complete;
    std::printf("   %-28s shown %7.1f ms   live %7.1f ms\n", "no repair (before):", plain.shownMs,
                plain.liveMs);
    std::printf("   %-28s shown %7.1f ms   live %7.1f ms\n", "no repair (after):", plainAfter.shownMs,
                plainAfter.liveMs);
    const double plainLive = std::min(plain.liveMs, plainAfter.liveMs);
    std::printf("   %-28s shown %7.1f ms   live %7.1f ms   ratio live %.2f (to the faster run without)\n",
                "repair at start:", repairing.shownMs, repairing.liveMs, repairing.liveMs / plainLive);
    std::printf("   repair finished %.1f s after the start, in the background; %d of %d repaired\n",
                repairing.repairDoneS, repaired, kCutOff);
    std::printf("   notice: %s\n", qPrintable(repairing.notice));
    others1.print("part 1");

    std::printf("\n2. One cut-off file of %.2f GiB\n", gib);
    const bench::PartLoad others2;
    const std::string ours = home.path().toStdString() + "/ours.avi";
    std::filesystem::copy_file(spare, ours);
    const Clock::time_point repairStart = Clock::now();
    const AviRepairResult result = RepairAvi(ours);
    const double repairS = Seconds(repairStart);
    if (result.outcome != AviRepairOutcome::Repaired)
        Fail("the repair failed: " + result.reason);
    std::printf("   %-34s %6.2f s   %6.2f s/GiB (write, sync, read back and compare)\n",
                "RepairAvi:", repairS, repairS / gib);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::printf("   ffmpeg -c copy: not installed, figure skipped\n");
    } else {
        const QString out = home.path() + QStringLiteral("/remuxed.avi");
        QProcess process;
        const Clock::time_point remuxStart = Clock::now();
        process.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                               QStringLiteral("-i"), QString::fromStdString(spare), QStringLiteral("-c"),
                               QStringLiteral("copy"), out});
        process.waitForFinished(-1);
        const double remuxS = Seconds(remuxStart);
        if (process.exitCode() != 0)
            std::printf("   ffmpeg -c copy: failed (%s)\n", process.readAllStandardError().constData());
        else
            std::printf("   %-34s %6.2f s   %6.2f s/GiB (write, no sync)   ratio repair/ffmpeg %.2f\n",
                        "ffmpeg -c copy (installed):", remuxS, remuxS / gib, repairS / remuxS);
    }
    others2.print("part 2");
    return 0;
}
