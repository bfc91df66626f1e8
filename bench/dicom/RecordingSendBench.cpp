// A recording to the PACS while the live picture runs, all figures from one
// run, inside the PACS lab:
//
//  - S seconds of 1280x720 at 60 fps written by the program's recorder
//    (AviH264Writer), with grain on the camera-like frames so that the file
//    is as large as a busy scene makes it;
//  - from REC's stop (the writer closed) the file queued as auto send queues
//    it, through the program's Outbox with DcmtkNetwork's sender, committer
//    and listening port (as the window wires them) to the lab's Orthanc:
//    seconds to "sent" and to "committed";
//  - the process's peak memory while sending (VmHWM, reset at REC's stop)
//    beside its memory before and the recording's size: the MP4 is read from
//    disk as it goes out, never held;
//  - the frame callback (BufferCB with hue shift, the still's and the
//    recorder's copies and the display of mode 0, the consumers the window
//    registers) on a simulated 1280x720 60 fps camera's streaming thread,
//    p50 / p99 while nothing is sent and while the recording is sent, and
//    the ratios.
//
// Each round makes a recording of its own, new instances. Nothing is
// asserted.
//
//   pacslab/run -- bench_dicom_send_recording [--seconds S] [--grain G] [--rounds R]
//                                             [--quiet-seconds Q] [--plain-frame-path]
//                                             [--cv-threads N]
//
// Defaults 60 s, grain 24, 1 round, 10 s quiet. --plain-frame-path runs the
// live picture on the plain frame path (no frame helper, no raised
// priority); --cv-threads sizes OpenCV's pool (the program's: 1).

#include "bench/support/CameraFrames.h"
#include "bench/support/CameraStream.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "bench/support/livepath/LivePath.h"
#include "bench/support/livepath/PhaseTimes.h"
#include "dicom/DicomExamination.h"
#include "dicom/dcmtk/DcmtkNetwork.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "dicom/outbox/Outbox.h"
#include "examination/DisplayMode.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "storage/recording/AviH264Writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace divari;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Fail(const QString &what)
{
    std::fprintf(stderr, "bench_dicom_send_recording: %s\n", qPrintable(what));
    std::exit(1);
}

// A field of /proc/self/status in KiB.
long StatusKib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts the peak (VmHWM) afresh from the memory in use now.
bool ResetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

double SecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// What the frame callback is timed during.
enum Phase { kQuiet, kSending, kPhases };
constexpr int kNone = bench::PhaseTimes::kNone;
constexpr std::array<const char *, kPhases> kPhaseNames = {"nothing sent", "the recording sent"};

// The outbox's word on the one recording of a round, on the thread that owns
// the outbox, with the peak memory when it was sent.
class RecordingEnds final : public OutboxObserver {
public:
    QString path;
    std::optional<Clock::time_point> sent;
    std::optional<Clock::time_point> committed;
    long peakAtSentKib = -1;
    QString failure;
    QString stopped;

    void outboxStateChanged(const QString &sourcePath, OutboxState state, const QString &text) override
    {
        if (sourcePath != path)
            return;
        if (state == OutboxState::Sent && !sent) {
            sent = Clock::now();
            peakAtSentKib = StatusKib("VmHWM:");
        } else if (state == OutboxState::Committed) {
            committed = Clock::now();
        } else if (state == OutboxState::Failed || !text.isEmpty()) {
            // Failed, or queued again after a temporary failure or a failed
            // commitment: the times would mean nothing.
            failure = text.isEmpty() ? QStringLiteral("failed") : text;
        }
    }
    void outboxStopped(const QString &message) override { stopped = message; }
};

struct Options {
    int seconds = 60;
    int grain = 24;
    int rounds = 1;
    double quietSeconds = 10.0;
    bool plain = false;
    int cvThreads = 1;
};

Options ParseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            options.seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--grain") == 0 && hasValue)
            options.grain = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && hasValue)
            options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--quiet-seconds") == 0 && hasValue)
            options.quietSeconds = std::max(1.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--cv-threads") == 0 && hasValue)
            options.cvThreads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--plain-frame-path") == 0)
            options.plain = true;
        else
            Fail(QStringLiteral("unknown argument %1").arg(QString::fromLocal8Bit(argv[i])));
    }
    return options;
}

// The recorder's file of `seconds`, left open: closing it is REC's stop.
std::unique_ptr<AviH264Writer> Record(const QString &avi, const std::vector<cv::Mat> &frames, int seconds)
{
    auto writer = std::make_unique<AviH264Writer>();
    std::string error;
    if (!writer->open(avi.toStdString(), 60.0, cv::Size(1280, 720), &error))
        Fail(QStringLiteral("the recording does not open: %1").arg(QString::fromStdString(error)));
    for (int i = 0; i < seconds * 60; ++i)
        if (!writer->write(frames[std::size_t(i) % frames.size()]))
            Fail(QStringLiteral("a frame was not written"));
    return writer;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    bench::TemporaryHome home;
    QGuiApplication app(argc, argv);
    // The outbox's and the sender's lines per store would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (qEnvironmentVariableIsEmpty("PACSLAB_DIR")) {
        std::fprintf(stderr, "run inside the PACS lab: pacslab/run -- %s\n", argv[0]);
        return 2;
    }
    // As the program sizes them at its start, unless asked otherwise.
    cv::setNumThreads(options.cvThreads);
    std::unique_ptr<HelperThread> helper = options.plain ? nullptr : std::make_unique<HelperThread>();
    const FramePath path{options.plain, helper.get()};
    const bench::Stream &stream = bench::kHd;

    QTemporaryDir dir;
    std::printf(
        "DICOM send of a recording: %d s of 1280x720 at 60 fps, grain %d, to Orthanc on loopback with\n"
        "storage commitment, %d round(s), while a simulated %s camera streams %dx%d at %.0f fps into\n"
        "the frame callback (%s frame path, OpenCV threads %d)%s\n",
        options.seconds, options.grain, options.rounds, stream.model, stream.width, stream.height, stream.fps,
        options.plain ? "plain" : "fast", cv::getNumThreads(), bench::BuildNote());

    // Grain drawn once per frame of a short loop: the encoder meets new
    // detail every frame, as a moving scope tip gives it.
    std::vector<cv::Mat> frames = bench::CameraLikeFrames(cv::Size(1280, 720), 16);
    cv::RNG random(7);
    for (cv::Mat &frame : frames) {
        cv::Mat noise(frame.size(), frame.type());
        random.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(options.grain));
        frame += noise;
    }

    // The window's DICOM wiring with auto send and commitment on.
    DicomSettings settings;
    settings.localAeTitle = QStringLiteral("DIVARI");
    settings.pacs = {QStringLiteral("127.0.0.1"), 4242, QStringLiteral("ORTHANC")};
    settings.autoSend = true;
    settings.commit = true;
    settings.localPort = 11113;
    const QString recordings = dir.filePath(QStringLiteral("outbox-recordings"));
    DcmtkNetwork network(recordings);
    RecordingMessageService messages;
    RecordingEnds ends; // outlives the outbox that tells it
    Outbox outbox(dir.filePath(QStringLiteral("outbox")), messages);
    outbox.setObserver(&ends);
    outbox.setSender(network.makeSender(settings));
    outbox.setCommitter(network.makeCommitter(settings));
    QObject context;
    QString error;
    const std::unique_ptr<CommitListener> listener = network.listenForCommitments(
        settings, &context, [&outbox](const CommitReport &report) { outbox.commitReported(report); }, &error);
    if (!listener)
        Fail(QStringLiteral("the listening port does not open: %1").arg(error));
    DicomExamination examination;
    examination.beginForTypedNumber(QStringLiteral("BENCH-2"), QDateTime::currentDateTime());

    // The live picture: the window's frame path on the camera's streaming
    // thread, with every step of a frame on (hue shift, the still's held
    // copy, a recording's copy as when the next recording is under way, the
    // display of mode 0).
    bench::GrabberRig rig(stream.width, stream.height, path);
    rig.setSteps(true, true);
    FrameBuffer none;
    rig.setMode(kModeNormal, 0, none);
    bench::PhaseTimes times(kPhases);
    bench::SimulatedStream camera(
        stream, true,
        [&rig, &times](FrameBuffer &frame) {
            const Clock::time_point start = Clock::now();
            rig.call(frame);
            times.add(bench::MsSince(start));
        },
        path.raisesPriority());
    if (!bench::RunEventsUntil([&camera] { return camera.frames() > 0; }, 60.0,
                               std::chrono::milliseconds(10)))
        Fail(QStringLiteral("the simulated camera sends nothing"));
    bench::RunEventsFor(1.0);

    std::vector<double> toSent;
    std::vector<double> toCommitted;
    const bench::PartLoad others;
    for (int round = 0; round < options.rounds; ++round) {
        std::printf("\n  round %d\n", round + 1);
        std::array<std::size_t, kPhases> from{};
        std::array<double, kPhases> secondsBefore{};
        for (int phase = 0; phase < kPhases; ++phase) {
            from[phase] = times.count(phase);
            secondsBefore[phase] = times.seconds(phase);
        }

        const QString avi = QDir(dir.path()).absoluteFilePath(QStringLiteral("recording-%1.avi").arg(round));
        const Clock::time_point recordStart = Clock::now();
        std::unique_ptr<AviH264Writer> writer = Record(avi, frames, options.seconds);
        std::printf("    recorded in %.1f s (not timed for the callback)\n",
                    SecondsBetween(recordStart, Clock::now()));

        times.setPhase(kQuiet);
        bench::RunEventsFor(options.quietSeconds);
        times.setPhase(kNone);

        // REC's stop: the writer closes, then the closed file is queued.
        const Clock::time_point closeStart = Clock::now();
        if (!writer->close())
            Fail(QStringLiteral("the recording does not close"));
        const Clock::time_point closed = Clock::now();
        writer.reset();
        const qint64 aviBytes = QFileInfo(avi).size();
        const long before = StatusKib("VmRSS:");
        const bool peakReset = ResetPeak();
        ends = RecordingEnds{};
        ends.path = avi;
        times.setPhase(kSending);
        std::optional<OutboxJob> job =
            examination.jobFor(DicomObjectKind::Recording, avi, QDateTime::currentDateTime());
        if (!job || !outbox.enqueue(std::move(*job)))
            Fail(QStringLiteral("the recording was not queued"));
        const bool ended = bench::RunEventsUntil(
            [&] { return ends.committed || !ends.failure.isEmpty() || !ends.stopped.isEmpty(); }, 600.0);
        times.setPhase(kNone);
        const long peakAtCommitted = StatusKib("VmHWM:");
        if (!ended || !ends.sent || !ends.committed)
            Fail(QStringLiteral("the recording was not committed: %1")
                     .arg(!ends.stopped.isEmpty()   ? ends.stopped
                          : !ends.failure.isEmpty() ? ends.failure
                                                    : QStringLiteral("no answer within 600 s")));
        toSent.push_back(SecondsBetween(closed, *ends.sent));
        toCommitted.push_back(SecondsBetween(closed, *ends.committed));

        // The MP4's size, from the same remux the sender made (after the
        // timed send, so that it does not warm anything for it).
        qint64 mp4Bytes = 0;
        {
            DicomObjectOptions objects;
            objects.temporaryFolder = recordings;
            const DicomObject object = MakeDicomObject(outbox.jobOf(avi).value_or(OutboxJob{}),
                                                       QDateTime::currentDateTimeUtc(), objects);
            if (!object.dataset)
                Fail(QStringLiteral("no object: %1").arg(object.error));
            mp4Bytes = QFileInfo(object.temporary->fileName()).size();
        }
        std::printf("    AVI %.1f MiB, MP4 %.1f MiB (%.1f Mbit/s)\n", double(aviBytes) / 1048576.0,
                    double(mp4Bytes) / 1048576.0, double(mp4Bytes) * 8 / 1e6 / options.seconds);
        std::printf("    REC's stop: the writer closed in %.2f s\n", SecondsBetween(closeStart, closed));
        std::printf("    closed file to \"sent\" (queued, remux, C-STORE): %6.2f s\n", toSent.back());
        std::printf("    closed file to \"committed\" (N-ACTION, report on the listening port): %6.2f s\n",
                    toCommitted.back());
        const long peak = ends.peakAtSentKib;
        std::printf(
            "    memory: %.1f MiB before the send, peak %.1f MiB until sent%s: %.1f MiB more, %.1f %% of "
            "the MP4\n",
            before / 1024.0, peak / 1024.0, peakReset ? "" : " (peak not reset: the whole run's)",
            (peak - before) / 1024.0, 100.0 * double(peak - before) * 1024.0 / double(mp4Bytes));
        std::printf("    peak until committed %.1f MiB\n", peakAtCommitted / 1024.0);
        const bench::Spread quiet = bench::Summarise(times.since(kQuiet, from[kQuiet]));
        for (int phase = 0; phase < kPhases; ++phase)
            bench::PrintCallback(kPhaseNames[phase], times.since(phase, from[phase]),
                                 times.seconds(phase) - secondsBefore[phase],
                                 phase == kQuiet ? nullptr : &quiet);
        std::printf("    load average: %s\n", bench::LoadAverage().c_str());

        // Committed: the file may go, and with it the disk the next round needs.
        outbox.forget(avi);
        QFile::remove(avi);
    }

    auto mean = [](const std::vector<double> &values) {
        double sum = 0;
        for (const double v : values)
            sum += v;
        return sum / double(values.size());
    };
    std::printf("\n  all rounds\n");
    std::printf("    closed file to \"sent\" %.2f s, to \"committed\" %.2f s (means of the rounds)\n",
                mean(toSent), mean(toCommitted));
    const bench::Spread quiet = bench::Summarise(times.all(kQuiet));
    for (int phase = 0; phase < kPhases; ++phase)
        bench::PrintCallback(kPhaseNames[phase], times.all(phase), times.seconds(phase),
                             phase == kQuiet ? nullptr : &quiet);
    std::printf("    frame interval %.1f ms; frames dropped by the grabber: %llu\n", stream.intervalMs(),
                static_cast<unsigned long long>(rig.droppedFrames()));
    others.print("the rounds");
    return 0;
}
