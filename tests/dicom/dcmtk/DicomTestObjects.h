#pragma once

// Stored files and jobs as the program makes them, for the DICOM tests: a
// still through the program's own JPEG writer, a small PDF report, and a job
// with its UIDs made once.

#include "dicom/DicomUid.h"
#include "dicom/OutboxJob.h"
#include "storage/SaveFiles.h"
#include "storage/recording/AviH264Writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A recording through the program's recorder: `frames` pictures at `fps`,
// a moving gradient; every fifth place after the first second left empty
// (a frame the camera did not deliver in time).
inline QString WriteTestRecording(const QString &folder, const QString &baseName, int width, int height,
                                  double fps, int frames)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + baseName + QStringLiteral(".avi");
    AviH264Writer writer;
    if (!writer.open(path.toStdString(), fps, cv::Size(width, height), nullptr))
        return {};
    cv::Mat picture(height, width, CV_8UC3);
    int64_t place = 0;
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < height; ++y) {
            auto *row = picture.ptr<cv::Vec3b>(y);
            for (int x = 0; x < width; ++x)
                row[x] = cv::Vec3b(uchar(x + 4 * i), uchar(y + 2 * i), uchar((x + y) / 2));
        }
        if (!writer.write(picture, place))
            return {};
        place += (i >= int(fps) && i % 5 == 0) ? 2 : 1;
    }
    return writer.close() ? path : QString();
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

// Runs a tool to its end; its output (stdout and stderr) in `output` when
// asked for. A plain fork and exec rather than QProcess: after a QProcess
// has run, ThreadSanitizer no longer sees the locks this process takes and
// reports every hand-over between threads as a race.
inline bool RunTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    std::vector<std::string> words{program.toStdString()};
    for (const QString &argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], STDOUT_FILENO);
        ::dup2(pipe[1], STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    QByteArray read;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        read.append(buffer, n);
    }
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    if (output)
        *output = read;
    else if (!read.isEmpty())
        std::fwrite(read.constData(), 1, size_t(read.size()), stderr);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// dciodvfy's complaints about a DICOM file: its "Error" lines; none when the
// tool is not installed.
inline std::optional<QStringList> DciodvfyErrors(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dciodvfy"));
    if (tool.isEmpty())
        return std::nullopt;
    QByteArray output;
    RunTool(tool, {path}, &output); // it exits non-zero on warnings too
    QStringList errors;
    for (const QString &line : QString::fromUtf8(output).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Error")))
            errors << line;
    return errors;
}

} // namespace divari::test
