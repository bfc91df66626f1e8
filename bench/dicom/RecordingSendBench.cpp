// A recording to the PACS: S seconds of 1280x720 at 60 fps written by the
// program's recorder (AviH264Writer), with grain on the camera-like frames so
// that the file is as large as a busy scene makes it, then sent as one Video
// Endoscopic Image through DcmtkObjectSender to the lab's Orthanc. Prints the
// AVI's and the MP4's size, the seconds from the closed file to "sent", and
// the process's peak memory during the send (VmHWM, reset before it) beside
// its memory before: the MP4 is read from disk as it goes out, never held.
// Nothing is asserted.
//
//   pacslab/run -- bench_dicom_send_recording [--seconds S] [--grain G]
//                                               (defaults 60 and 24)

#include "bench/support/CameraFrames.h"
#include "bench/support/MachineLoad.h"
#include "dicom/DicomUid.h"
#include "dicom/ExaminationStudy.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "storage/recording/AviH264Writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace divari;

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    int seconds = 60;
    int grain = 24;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--grain") == 0)
            grain = std::max(0, std::atoi(argv[++i]));
    }
    bench::TemporaryHome home;
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (qEnvironmentVariableIsEmpty("PACSLAB_DIR")) {
        std::fprintf(stderr, "run inside the PACS lab: pacslab/run -- %s\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    std::printf("DICOM send of a recording: %d s of 1280x720 at 60 fps, grain %d, to Orthanc on loopback%s\n",
                seconds, grain, bench::BuildNote());

    // Grain drawn once per frame of a short loop: the encoder meets new
    // detail every frame, as a moving scope tip gives it.
    std::vector<cv::Mat> frames = bench::CameraLikeFrames(cv::Size(1280, 720), 16);
    cv::RNG random(7);
    for (cv::Mat &frame : frames) {
        cv::Mat noise(frame.size(), frame.type());
        random.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(grain));
        frame += noise;
    }
    const QString avi = dir.filePath(QStringLiteral("recording.avi"));
    {
        AviH264Writer writer;
        std::string error;
        if (!writer.open(avi.toStdString(), 60.0, cv::Size(1280, 720), &error)) {
            std::fprintf(stderr, "the recording does not open: %s\n", error.c_str());
            return 1;
        }
        for (int i = 0; i < seconds * 60; ++i)
            if (!writer.write(frames[std::size_t(i) % frames.size()])) {
                std::fprintf(stderr, "a frame was not written\n");
                return 1;
            }
        if (!writer.close()) {
            std::fprintf(stderr, "the recording does not close\n");
            return 1;
        }
    }
    const qint64 aviBytes = QFileInfo(avi).size();

    OutboxJob job;
    job.id = NewDicomUid();
    job.kind = DicomObjectKind::Recording;
    job.sourcePath = avi;
    job.sopInstanceUid = NewDicomUid();
    job.seriesInstanceUid = NewDicomUid();
    job.seriesNumber = 2;
    job.instanceNumber = 1;
    job.study = StudyForTypedNumber(QStringLiteral("BENCH-2"), QDateTime::currentDateTime());
    job.queuedAt = QDateTime::currentDateTimeUtc();
    DicomSettings settings;
    settings.localAeTitle = QStringLiteral("DIVARI");
    settings.pacs = {QStringLiteral("127.0.0.1"), 4242, QStringLiteral("ORTHANC")};
    DicomObjectOptions objects;
    objects.temporaryFolder = dir.filePath(QStringLiteral("outbox/recordings"));

    // The MP4's size, from the same remux the sender makes.
    qint64 mp4Bytes = 0;
    {
        const DicomObject object = MakeDicomObject(job, QDateTime::currentDateTimeUtc(), objects);
        if (!object.dataset) {
            std::fprintf(stderr, "no object: %s\n", qPrintable(object.error));
            return 1;
        }
        mp4Bytes = QFileInfo(object.temporary->fileName()).size();
    }

    const long before = StatusKib("VmRSS:");
    const bool peakReset = ResetPeak();
    DcmtkObjectSender sender(settings, nullptr, objects);
    SendResult stored;
    QElapsedTimer timer;
    timer.start();
    const SendResult batch = sender.sendBatch({job}, [&](std::size_t, const SendResult &r) { stored = r; });
    const double sendSeconds = double(timer.nsecsElapsed()) / 1e9;
    const long peak = StatusKib("VmHWM:");
    if (batch.outcome != SendOutcome::Stored || stored.outcome != SendOutcome::Stored) {
        std::fprintf(stderr, "not stored: %s %s\n", qPrintable(batch.text), qPrintable(stored.text));
        return 1;
    }
    std::printf("  AVI %.1f MiB, MP4 %.1f MiB (%.1f Mbit/s)\n", double(aviBytes) / 1048576.0,
                double(mp4Bytes) / 1048576.0, double(mp4Bytes) * 8 / 1e6 / seconds);
    std::printf("  closed file to \"sent\" (remux and C-STORE): %.2f s\n", sendSeconds);
    std::printf(
        "  memory: %.1f MiB before the send, peak %.1f MiB during it%s: %.1f MiB more, %.1f %% of the MP4\n",
        before / 1024.0, peak / 1024.0, peakReset ? "" : " (peak not reset: the whole run's)",
        (peak - before) / 1024.0, 100.0 * (peak - before) * 1024.0 / double(mp4Bytes));
    return 0;
}
