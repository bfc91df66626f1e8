/*
 * Finds the recordings in the save folder and its date folders and repairs those whose index is
 * missing. RepairRecordings gathers the candidates first, sorts them newest first and then takes
 * them one by one until the list, the time budget or the cancel flag ends the loop. What happened
 * goes into a report, which RecordingRepairNotice turns into text for the user.
 */
#include "storage/recording/RecordingRepairScan.h"

#include "storage/recording/AviRepair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace divari {

namespace {

// Recordings of a folder (the Record tab's rule: the name ends in "avi").
void AddRecordings(const QString &folder, std::vector<QFileInfo> &into)
{
    // The comparison is case-sensitive and asks for no dot: "clipavi" is taken, "clip.AVI" is not.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files)
        if (file.fileName().endsWith(QLatin1String("avi")) && !file.fileName().startsWith(QLatin1Char('.')))
            into.push_back(file);
}

} // namespace

RecordingRepairReport RepairRecordings(const QString &saveFolder, const RecordingRepairScan &scan)
{
    RecordingRepairReport report;
    // Set before the folders are listed, so the time spent listing counts against the budget too.
    const RecordingRepairScan::Clock::time_point deadline = scan.clock() + scan.budget;
    std::vector<QFileInfo> recordings;
    AddRecordings(saveFolder, recordings);
    // Tests for eight digits only, not for a real date: "99999999" matches as well.
    static const QRegularExpression dateFolder(QStringLiteral("^[0-9]{8}$"));
    const QStringList folders =
        QDir(saveFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &folder : folders)
        if (dateFolder.match(folder).hasMatch())
            AddRecordings(saveFolder + QLatin1Char('/') + folder, recordings);
    // Newest first: a crash most likely cut the latest recording.
    std::stable_sort(recordings.begin(), recordings.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });

    for (const QFileInfo &file : recordings) {
        if (scan.cancel && scan.cancel->load()) {
            report.cancelled = true;
            break;
        }
        // Tested between files only, so a repair that has begun is not cut short by the deadline.
        // With a budget of zero no file is checked.
        if (scan.clock() >= deadline) {
            report.outOfTime = true;
            break;
        }
        const QString path = file.filePath();
        // Asked before the file is counted or opened, so the running recording does not show up in
        // `checked`.
        if (scan.beingRecorded && scan.beingRecorded(path))
            continue;
        ++report.checked;
        const std::string name = QFile::encodeName(path).toStdString();
        if (CheckAviIndex(name) != AviIndexState::Missing)
            continue;
        const AviRepairResult result = RepairAvi(name, scan.cancel);
        switch (result.outcome) {
        case AviRepairOutcome::Repaired:
            report.repaired.append(path);
            break;
        case AviRepairOutcome::Failed:
            // A repair that fails while the cancel flag is set counts as cancelled, so its file is
            // not reported as failed.
            if (scan.cancel && scan.cancel->load()) {
                report.cancelled = true;
                return report;
            }
            report.failed.append(path + QStringLiteral(": ") + QString::fromStdString(result.reason));
            if (!result.forUser.empty())
                report.notRepaired.append(
                    QStringLiteral("%1 (%2)").arg(file.fileName(), QString::fromStdString(result.forUser)));
            break;
        // Neither outcome enters a list; the file shows only in `checked`.
        case AviRepairOutcome::Busy:
        case AviRepairOutcome::NotNeeded:
            break;
        }
    }
    return report;
}

QString RecordingRepairNotice(const RecordingRepairReport &report)
{
    QStringList parts;
    if (!report.repaired.isEmpty()) {
        QStringList names;
        for (const QString &path : report.repaired)
            names.append(QFileInfo(path).fileName());
        parts.append(QStringLiteral("Repaired after an interrupted recording: %1")
                         .arg(names.join(QStringLiteral(", "))));
    }
    if (!report.notRepaired.isEmpty())
        parts.append(QStringLiteral("Could not repair the interrupted recording %1")
                         .arg(report.notRepaired.join(QStringLiteral(", "))));
    // With neither part present the join gives an empty string, which means no notice.
    return parts.join(QStringLiteral(". "));
}

} // namespace divari
