// Stills to the PACS while the live picture runs, all figures from one run:
//
//  - N 720p JPEG stills written by the program's own writer
//    (WriteJpegNoReplace), queued at once through the program's Outbox (a job
//    file each, its worker thread, batches of kOutboxBatchSize over one
//    association each) with DcmtkObjectSender to the lab's Orthanc: stills
//    per second from the first enqueue to the last "sent" the outbox tells;
//  - storescu sending the same stills, written out as DICOM files, on one
//    association, its start included: stills per second and the ratio;
//  - the frame callback (BufferCB with hue shift, the still's and the
//    recorder's copies and the display of mode 0, the consumers the window
//    registers) on a simulated 1280x720 60 fps camera's streaming thread,
//    p50 / p99 while nothing is sent, while the outbox sends and while
//    storescu sends, and the ratios to the quiet figures.
//
// Each round makes new instances (SOP Instance UIDs of its own on both
// sides), so neither side meets Orthanc's resend path; the two senders take
// turns in going first. Nothing is asserted.
//
//   pacslab/run -- bench_dicom_send [--stills N] [--rounds R] [--quiet-seconds S]
//                                   [--plain-frame-path] [--cv-threads N]
//
// --plain-frame-path runs the live picture on the plain frame path (no frame
// helper, no raised priority); --cv-threads sizes OpenCV's pool (the
// program's: 1).

#include "bench/support/CameraFrames.h"
#include "bench/support/CameraStream.h"
#include "bench/support/EventLoop.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "bench/support/livepath/LivePath.h"
#include "bench/support/livepath/PhaseTimes.h"
#include "dicom/DicomUid.h"
#include "dicom/ExaminationStudy.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "dicom/outbox/Outbox.h"
#include "examination/DisplayMode.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "storage/SaveFiles.h"

#include <opencv2/core.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace divari;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void Fail(const QString &what)
{
    std::fprintf(stderr, "bench_dicom_send: %s\n", qPrintable(what));
    std::exit(1);
}

OutboxJob JobFor(const QString &path, const ExaminationStudy &study, const QString &series, int instance)
{
    OutboxJob job;
    job.id = NewDicomUid();
    job.kind = DicomObjectKind::Still;
    job.sourcePath = path;
    job.sopInstanceUid = NewDicomUid();
    job.seriesInstanceUid = series;
    job.seriesNumber = 1;
    job.instanceNumber = instance;
    job.study = study;
    job.queuedAt = QDateTime::currentDateTimeUtc();
    return job;
}

// What the frame callback is timed during.
enum Phase { kQuiet, kOutbox, kStorescu, kPhases };
constexpr int kNone = bench::PhaseTimes::kNone;
constexpr std::array<const char *, kPhases> kPhaseNames = {"nothing sent", "the outbox sending",
                                                           "storescu sending"};

// Counts the outbox's ends, on the thread that owns it.
class SentCounter final : public OutboxObserver {
public:
    int sent = 0;
    int failed = 0;
    QString stopped;
    QString lastFailure;
    Clock::time_point lastSent;

    void outboxStateChanged(const QString &, OutboxState state, const QString &text) override
    {
        if (state == OutboxState::Sent) {
            ++sent;
            lastSent = Clock::now();
        } else if (state == OutboxState::Failed) {
            ++failed;
            lastFailure = text;
        } else if (!text.isEmpty()) {
            // Queued again after a temporary failure: the rate would mean nothing.
            ++failed;
            lastFailure = text;
        }
    }
    void outboxStopped(const QString &message) override { stopped = message; }
};

struct Options {
    int stills = 200;
    int rounds = 2;
    double quietSeconds = 5.0;
    bool plain = false;
    int cvThreads = 1;
};

Options ParseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--stills") == 0 && hasValue)
            options.stills = std::max(1, std::atoi(argv[++i]));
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

} // namespace

int main(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    bench::TemporaryHome home;
    QGuiApplication app(argc, argv);
    // The outbox's and the sender's line per store would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (qEnvironmentVariableIsEmpty("PACSLAB_DIR")) {
        std::fprintf(stderr, "run inside the PACS lab: pacslab/run -- %s\n", argv[0]);
        return 2;
    }
    const QString storescu = QStandardPaths::findExecutable(QStringLiteral("storescu"));
    if (storescu.isEmpty()) {
        std::fprintf(stderr, "storescu is missing (pacslab/install-deps)\n");
        return 2;
    }
    // As the program sizes them at its start, unless asked otherwise.
    cv::setNumThreads(options.cvThreads);
    std::unique_ptr<HelperThread> helper = options.plain ? nullptr : std::make_unique<HelperThread>();
    const FramePath path{options.plain, helper.get()};
    const bench::Stream &stream = bench::kHd;

    QTemporaryDir dir;
    std::printf(
        "DICOM send: %d stills of 1280x720 to Orthanc on loopback, %d round(s), while a simulated\n"
        "%s camera streams %dx%d at %.0f fps into the frame callback (%s frame path, OpenCV threads %d)%s\n",
        options.stills, options.rounds, stream.model, stream.width, stream.height, stream.fps,
        options.plain ? "plain" : "fast", cv::getNumThreads(), bench::BuildNote());

    const std::vector<cv::Mat> frames = bench::CameraLikeFrames(cv::Size(stream.width, stream.height), 8);
    const QString stillFolder = dir.filePath(QStringLiteral("stills"));
    QDir().mkpath(stillFolder);
    QStringList paths;
    qint64 bytes = 0;
    for (int i = 0; i < options.stills; ++i) {
        const StillWriteResult written =
            WriteJpegNoReplace(frames[std::size_t(i) % frames.size()], stillFolder,
                               QStringLiteral("still_%1").arg(i, 4, 10, QLatin1Char('0')));
        if (!written.ok)
            Fail(QStringLiteral("still not written: %1").arg(written.error));
        paths << written.path;
        bytes += QFileInfo(written.path).size();
    }
    std::printf("  stills: %.0f KiB each on average\n", double(bytes) / options.stills / 1024.0);

    const ExaminationStudy study =
        StudyForTypedNumber(QStringLiteral("BENCH-1"), QDateTime::currentDateTime());
    DicomSettings settings;
    settings.localAeTitle = QStringLiteral("DIVARI");
    settings.pacs = {QStringLiteral("127.0.0.1"), 4242, QStringLiteral("ORTHANC")};

    // The live picture: the window's frame path on the camera's streaming
    // thread, with every step of a frame on (hue shift, the still's held
    // copy, a recording's copy, the display of mode 0).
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

    std::array<std::vector<double>, 2> rates; // outbox, storescu
    const bench::PartLoad others;
    for (int round = 0; round < options.rounds; ++round) {
        std::printf("\n  round %d\n", round + 1);
        std::array<std::size_t, kPhases> from{};
        for (int phase = 0; phase < kPhases; ++phase)
            from[phase] = times.count(Phase(phase));
        const double secondsBefore[kPhases] = {times.seconds(kQuiet), times.seconds(kOutbox),
                                               times.seconds(kStorescu)};

        times.setPhase(kQuiet);
        bench::RunEventsFor(options.quietSeconds);
        times.setPhase(kNone);

        // This round's storescu files, new instances, made before either side sends.
        const QString files = dir.filePath(QStringLiteral("dicom-%1").arg(round));
        QDir().mkpath(files);
        QStringList arguments{QStringLiteral("-aet"), QStringLiteral("DIVARI"),
                              QStringLiteral("-aec"), QStringLiteral("ORTHANC"),
                              QStringLiteral("-xy"),  QStringLiteral("127.0.0.1"),
                              QStringLiteral("4242")};
        const QString storescuSeries = NewDicomUid();
        for (int i = 0; i < options.stills; ++i) {
            const DicomObject object = MakeDicomObject(JobFor(paths[i], study, storescuSeries, i + 1),
                                                       QDateTime::currentDateTimeUtc());
            const QString file = QStringLiteral("%1/%2.dcm").arg(files).arg(i, 4, 10, QLatin1Char('0'));
            QString error;
            if (!WriteDicomFile(object, file, &error))
                Fail(QStringLiteral("DICOM file not written: %1").arg(error));
            arguments << file;
        }

        auto sendByOutbox = [&] {
            // An outbox of its own each round: the jobs of earlier rounds
            // would send the same instances again.
            RecordingMessageService messages;
            Outbox outbox(dir.filePath(QStringLiteral("outbox-%1").arg(round)), messages);
            SentCounter counter;
            outbox.setObserver(&counter);
            outbox.setSender(std::make_unique<DcmtkObjectSender>(settings));
            const QString series = NewDicomUid();
            times.setPhase(kOutbox);
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < options.stills; ++i) {
                if (!outbox.enqueue(JobFor(paths[i], study, series, i + 1)))
                    Fail(QStringLiteral("a still was not queued"));
            }
            const bool ended = bench::RunEventsUntil(
                [&] {
                    return counter.sent == options.stills || counter.failed > 0 || !counter.stopped.isEmpty();
                },
                600.0);
            times.setPhase(kNone);
            if (!ended || counter.sent != options.stills)
                Fail(QStringLiteral("the outbox sent %1 of %2: %3")
                         .arg(counter.sent)
                         .arg(options.stills)
                         .arg(counter.stopped.isEmpty() ? counter.lastFailure : counter.stopped));
            const double seconds = std::chrono::duration<double>(counter.lastSent - start).count();
            rates[0].push_back(options.stills / seconds);
            std::printf(
                "    Outbox + DcmtkObjectSender: %6.1f stills/s (%.2f s, first enqueue to last sent)\n",
                options.stills / seconds, seconds);
        };
        auto sendByStorescu = [&] {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            times.setPhase(kStorescu);
            QElapsedTimer timer;
            timer.start();
            process.start(storescu, arguments);
            const bool ran = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
                             process.exitCode() == 0;
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            times.setPhase(kNone);
            if (!ran)
                Fail(QStringLiteral("storescu failed (exit %1)").arg(process.exitCode()));
            rates[1].push_back(options.stills / seconds);
            std::printf("    storescu:                   %6.1f stills/s (%.2f s, one association, its start "
                        "included)\n",
                        options.stills / seconds, seconds);
        };
        // Turns in going first, so that neither always meets the fuller database.
        if (round % 2 == 0) {
            sendByOutbox();
            sendByStorescu();
        } else {
            sendByStorescu();
            sendByOutbox();
        }
        std::printf("    ratio outbox/storescu: %.2f\n", rates[0].back() / rates[1].back());
        const bench::Spread quiet = bench::Summarise(times.since(kQuiet, from[kQuiet]));
        for (int phase = 0; phase < kPhases; ++phase)
            bench::PrintCallback(kPhaseNames[phase], times.since(Phase(phase), from[phase]),
                                 times.seconds(Phase(phase)) - secondsBefore[phase],
                                 phase == kQuiet ? nullptr : &quiet);
        std::printf("    load average: %s\n", bench::LoadAverage().c_str());
    }

    std::printf("\n  all rounds\n");
    auto mean = [](const std::vector<double> &values) {
        double sum = 0;
        for (const double v : values)
            sum += v;
        return sum / double(values.size());
    };
    std::printf("    Outbox + DcmtkObjectSender: %6.1f stills/s (mean of the rounds)\n", mean(rates[0]));
    std::printf("    storescu:                   %6.1f stills/s\n", mean(rates[1]));
    std::printf("    ratio outbox/storescu: %.2f\n", mean(rates[0]) / mean(rates[1]));
    const bench::Spread quiet = bench::Summarise(times.all(kQuiet));
    for (int phase = 0; phase < kPhases; ++phase)
        bench::PrintCallback(kPhaseNames[phase], times.all(Phase(phase)), times.seconds(Phase(phase)),
                             phase == kQuiet ? nullptr : &quiet);
    std::printf("    frame interval %.1f ms; frames dropped by the grabber: %llu\n", stream.intervalMs(),
                static_cast<unsigned long long>(rig.droppedFrames()));
    others.print("the rounds");
    return 0;
}
