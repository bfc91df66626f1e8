/*
 * Repairs recordings that were cut off before their index was written, once for each window and
 * without holding it up. The first show queues the start; the start collects the folder and the
 * scan's settings, then hands copies to pThread_repair. That thread logs what came of each file
 * and posts the notice text and a refresh flag back, so the widgets are touched in the queued
 * call.
 */
#include "app/MainWindow.h"

#include "app/layout/ControlIds.h"

#include "platform/QueuedCall.h"
#include "platform/ThreadPriority.h"
#include "storage/recording/AviRecorder.h"
#include "storage/recording/RecordingRepairScan.h"

#include <QDebug>
#include <QPushButton>

namespace divari {

void DIVUZAV30Eze::RepairOnFirstShow()
{
    // The first show: the window is up before any file is looked at.
    if (!repairStarted_ && !closeDone_) {
        // Set before the call is queued, so a second show arriving before it runs starts no second
        // scan.
        repairStarted_ = true;
        PostQueued(this, [this] { StartRecordingRepair(); });
    }
}

void DIVUZAV30Eze::StartRecordingRepair()
{
    // The window may have closed while this call was waiting in the queue.
    if (closeDone_)
        return;
    RecordingRepairScan scan;
    scan.budget = services_.recordingRepairBudget;
    // A pointer, so the copied scan still sees a cancel raised later; repairCancel_ must outlive
    // the thread.
    scan.cancel = &repairCancel_;
    AviRecorder *recorder = recorder_.get();
    // busy() is tested too: a path kept from a finished recording does not exempt that file.
    scan.beingRecorded = [recorder](const QString &path) {
        return recorder->busy() && recorder->recordPath() == path;
    };
    const QString folder = shared_.saveDir();
    pThread_repair.start([this, folder, scan] {
        // Only what the live picture and the window leave over.
        LowerThreadPriority();
        const RecordingRepairReport report = RepairRecordings(folder, scan);
        for (const QString &path : report.repaired)
            qInfo().noquote() << "Repaired the recording cut off before its index:" << path;
        for (const QString &failure : report.failed)
            qWarning().noquote() << "Recording left without an index:" << failure;
        if (report.outOfTime)
            qInfo().noquote() << "Recording repair: out of time; the rest at the next start";
        const QString notice = RecordingRepairNotice(report);
        const bool refresh = !report.repaired.isEmpty();
        PostQueued(this, [this, notice, refresh] {
            if (!notice.isEmpty())
                ShowRepairNotice(notice);
            if (refresh)
                RefreshThumbnails();
            // Set last, when the notice and the thumbnails are up to date.
            repairDone_ = true;
        });
    });
}

void DIVUZAV30Eze::ShowRepairNotice(const QString &notice)
{
    if (!repairNotice_) {
        // One line along the top of the picture, where it hides no command;
        // a click puts it away.
        repairNotice_ = new QPushButton(this);
        repairNotice_->setObjectName(QStringLiteral("repairNotice"));
        repairNotice_->setStyleSheet(QStringLiteral(
            "QPushButton { background: #fff3b0; color: black; text-align: left; padding: 2px 6px;"
            " border: 1px solid #c9b458; }"));
        repairNotice_->setToolTip(QStringLiteral("Click to close"));
        connect(repairNotice_, &QPushButton::clicked, repairNotice_, &QWidget::hide);
    }
    repairNotice_->setText(notice);
    // Measured at each notice, since the button is reused and the picture may have moved or
    // changed size.
    const QRect picture = controls_.widget(kIdMainPicture)->geometry();
    repairNotice_->setGeometry(picture.x(), picture.y(), picture.width(), repairNotice_->sizeHint().height());
    repairNotice_->raise();
    repairNotice_->show();
}

QString DIVUZAV30Eze::repairNotice() const
{
    // A click only hides the button and leaves its text, so visibility decides.
    return repairNotice_ && repairNotice_->isVisible() ? repairNotice_->text() : QString();
}

} // namespace divari
