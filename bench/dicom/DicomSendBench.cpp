// Stills to the PACS: N 720p JPEG stills written by the program's own writer
// (WriteJpegNoReplace) sent as one batch through DcmtkObjectSender (one
// association) to the lab's Orthanc, beside storescu sending the same objects
// written out as DICOM files, on one association too. Each side stores new
// instances (its own SOP Instance UIDs), so neither meets Orthanc's resend
// path. Prints stills per second for both and their ratio; nothing is
// asserted.
//
//   pacslab/run -- bench_dicom_send [--stills N]     (default 200)

#include "bench/support/CameraFrames.h"
#include "bench/support/MachineLoad.h"
#include "dicom/DicomUid.h"
#include "dicom/ExaminationStudy.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/dcmtk/DicomObjects.h"
#include "storage/SaveFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace divari;

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    int stills = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stills") == 0 && i + 1 < argc)
            stills = std::max(1, std::atoi(argv[++i]));
    }
    bench::TemporaryHome home;
    QCoreApplication app(argc, argv);
    // The sender's line per store would drown the figures.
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
    QTemporaryDir dir;
    std::printf("DICOM send: %d stills of 1280x720 to Orthanc on loopback, one association each side%s\n",
                stills, bench::BuildNote());

    const std::vector<cv::Mat> frames = bench::CameraLikeFrames(cv::Size(1280, 720), 8);
    const QString stillFolder = dir.filePath(QStringLiteral("stills"));
    QDir().mkpath(stillFolder);
    QStringList paths;
    qint64 bytes = 0;
    for (int i = 0; i < stills; ++i) {
        const StillWriteResult written =
            WriteJpegNoReplace(frames[std::size_t(i) % frames.size()], stillFolder,
                               QStringLiteral("still_%1").arg(i, 4, 10, QLatin1Char('0')));
        if (!written.ok) {
            std::fprintf(stderr, "still not written: %s\n", qPrintable(written.error));
            return 1;
        }
        paths << written.path;
        bytes += QFileInfo(written.path).size();
    }
    std::printf("  stills: %.0f KiB each on average\n", double(bytes) / stills / 1024.0);

    const ExaminationStudy study =
        StudyForTypedNumber(QStringLiteral("BENCH-1"), QDateTime::currentDateTime());
    DicomSettings settings;
    settings.localAeTitle = QStringLiteral("DIVARI");
    settings.pacs = {QStringLiteral("127.0.0.1"), 4242, QStringLiteral("ORTHANC")};

    // The program's sender.
    std::vector<OutboxJob> jobs;
    const QString series = NewDicomUid();
    for (int i = 0; i < stills; ++i)
        jobs.push_back(JobFor(paths[i], study, series, i + 1));
    int stored = 0;
    DcmtkObjectSender sender(settings);
    QElapsedTimer timer;
    timer.start();
    const SendResult batch = sender.sendBatch(jobs, [&](std::size_t, const SendResult &result) {
        stored += result.outcome == SendOutcome::Stored ? 1 : 0;
    });
    const double senderSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (batch.outcome != SendOutcome::Stored || stored != stills) {
        std::fprintf(stderr, "the sender stored %d of %d: %s\n", stored, stills, qPrintable(batch.text));
        return 1;
    }

    // The same stills as DICOM files with UIDs of their own, through storescu.
    const QString files = dir.filePath(QStringLiteral("dicom"));
    QDir().mkpath(files);
    QStringList arguments{QStringLiteral("-aet"),    QStringLiteral("DIVARI"), QStringLiteral("-aec"),
                          QStringLiteral("ORTHANC"), QStringLiteral("-xy"),    QStringLiteral("127.0.0.1"),
                          QStringLiteral("4242")};
    const QString storescuSeries = NewDicomUid();
    for (int i = 0; i < stills; ++i) {
        const DicomObject object =
            MakeDicomObject(JobFor(paths[i], study, storescuSeries, i + 1), QDateTime::currentDateTimeUtc());
        const QString file = QStringLiteral("%1/%2.dcm").arg(files).arg(i, 4, 10, QLatin1Char('0'));
        QString error;
        if (!WriteDicomFile(object, file, &error)) {
            std::fprintf(stderr, "DICOM file not written: %s\n", qPrintable(error));
            return 1;
        }
        arguments << file;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    timer.restart();
    process.start(storescu, arguments);
    const bool ran = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
                     process.exitCode() == 0;
    const double storescuSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!ran) {
        std::fprintf(stderr, "storescu failed (exit %d)\n", process.exitCode());
        return 1;
    }

    const double senderRate = stills / senderSeconds;
    const double storescuRate = stills / storescuSeconds;
    std::printf("  DcmtkObjectSender: %6.1f stills/s (%.2f s)\n", senderRate, senderSeconds);
    std::printf("  storescu:          %6.1f stills/s (%.2f s, its start included)\n", storescuRate,
                storescuSeconds);
    std::printf("  ratio sender/storescu: %.2f\n", senderRate / storescuRate);
    std::printf("  load average: %s\n", bench::LoadAverage().c_str());
    return 0;
}
