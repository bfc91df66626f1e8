#pragma once

// Stored files and jobs as the program makes them, for the DICOM tests: a
// still through the program's own JPEG writer, a small PDF report, and a job
// with its UIDs made once.

#include "dicom/DicomUid.h"
#include "dicom/OutboxJob.h"
#include "storage/SaveFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <opencv2/core.hpp>

#include <optional>

namespace divari::test {

inline QString WriteTestStill(const QString &folder, const QString &baseName, int width = 640,
                              int height = 480)
{
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y), uchar(x + y));
    QDir().mkpath(folder);
    const StillWriteResult written = WriteJpegNoReplace(picture, folder, baseName);
    return written.ok ? written.path : QString();
}

inline QString WriteTestPdf(const QString &folder, const QString &baseName)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + baseName + QStringLiteral(".pdf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // A whole one-page PDF with an odd length, so padding is exercised.
    file.write("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
               "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
               "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
               "trailer<</Root 1 0 R>>\n%%EOF\n");
    return path;
}

inline ExaminationStudy TestStudy(bool fromWorklist)
{
    ExaminationStudy study;
    study.patientId = QStringLiteral("P-1001");
    study.patientName = QStringLiteral("HONG^GILDONG=홍^길동");
    study.patientBirthDate = QStringLiteral("19700101");
    study.patientSex = QStringLiteral("M");
    study.studyInstanceUid = NewDicomUid();
    study.studyDate = QStringLiteral("20270104");
    study.studyTime = QStringLiteral("093000");
    study.accessionNumber = QStringLiteral("ACC-77");
    study.referringPhysicianName = QStringLiteral("KIM^DOCTOR");
    if (fromWorklist) {
        study.requestedProcedureId = QStringLiteral("RP-1");
        study.requestedProcedureDescription = QStringLiteral("Gastroscopy");
        study.scheduledProcedureStepId = QStringLiteral("SPS-1");
        study.scheduledProcedureStepDescription = QStringLiteral("Upper GI endoscopy");
        study.fromWorklist = true;
    }
    return study;
}

inline OutboxJob TestJob(DicomObjectKind kind, const QString &path, const ExaminationStudy &study,
                         const QString &seriesUid = NewDicomUid(), int instance = 1)
{
    OutboxJob job;
    job.id = NewDicomUid();
    job.kind = kind;
    job.sourcePath = path;
    job.sopInstanceUid = NewDicomUid();
    job.seriesInstanceUid = seriesUid;
    job.seriesNumber = kind == DicomObjectKind::Still ? 1 : 2;
    job.instanceNumber = instance;
    job.study = study;
    job.queuedAt = QDateTime::currentDateTimeUtc();
    return job;
}

// dciodvfy's complaints about a DICOM file: its "Error" lines; none when the
// tool is not installed.
inline std::optional<QStringList> DciodvfyErrors(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dciodvfy"));
    if (tool.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, {path});
    if (!process.waitForFinished(-1))
        return QStringList{QStringLiteral("dciodvfy did not run")};
    QStringList errors;
    for (const QString &line : QString::fromUtf8(process.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Error")))
            errors << line;
    return errors;
}

} // namespace divari::test
