/*
 * Repairs recordings that were cut off before their index was written, once per window and in the
 * background. The first show queues the start, which runs on the window's thread and launches a
 * low-priority worker over the save folder. The worker logs and announces the result, then queues
 * the refresh of the thumbnails and the DICOM link back to the window's thread.
 */
#include "app/MainWindow.h"

#include "app/DicomLink.h"
#include "app/layout/ControlIds.h"

#include "platform/QueuedCall.h"
#include "platform/ThreadPriority.h"
#include "storage/recording/AviRecorder.h"
#include "storage/recording/RecordingRepairScan.h"

#include <QDebug>

namespace divari {

void DIVUZAV30Eze::RepairOnFirstShow()
{
    // The first show: the window is up before any file is looked at.
    if (!repairStarted_ && !closeDone_) {
        repairStarted_ = true;
        PostQueued(this, [this] { StartRecordingRepair(); });
    }
}

void DIVUZAV30Eze::StartRecordingRepair()
{
    // The window may have closed while this call was queued.
    if (closeDone_)
        return;
    RecordingRepairScan scan;
    scan.budget = services_.recordingRepairBudget;
    scan.cancel = &repairCancel_;
    AviRecorder *recorder = &core_->recorder();
    // Called during the scan on the worker: true only for the path being recorded while the
    // recorder is busy.
    scan.beingRecorded = [recorder](const QString &path) {
        return recorder->busy() && recorder->recordPath() == path;
    };
    // Copied before the worker starts, so a later folder change does not redirect the scan.
    const QString folder = shared_.saveDir();
    pThread_repair.start([this, folder, scan] {
        // Only what the live picture and the window leave over.
        LowerThreadPriority();
        const RecordingRepairReport report = RepairRecordings(folder, scan);
        for (const QString &path : report.repaired)
            qInfo().noquote() << "Repaired the recording cut off before its index:" << path;
        if (report.outOfTime)
            qInfo().noquote() << "Recording repair: out of time; the rest at the next start";
        const QString repaired = RecordingRepairNotice(report);
        if (!repaired.isEmpty())
            TellNotice(repaired);
        if (!report.failed.isEmpty())
            TellNotice(QStringLiteral("Recording left without an index: %1")
                           .arg(report.failed.join(QStringLiteral("; "))));
        const QStringList repairedPaths = report.repaired;
        PostQueued(this, [this, repairedPaths] {
            if (!repairedPaths.isEmpty()) {
                RefreshThumbnails();
                if (dicom_)
                    dicom_->recordingsRepaired(repairedPaths);
            }
            // Set even when nothing was repaired, and after any refresh.
            repairDone_ = true;
        });
    });
}

} // namespace divari
