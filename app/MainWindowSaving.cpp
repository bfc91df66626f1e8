// The main window's still, freeze and recording commands.

#include "app/MainWindow.h"

#include "app/RecorderFeed.h"
#include "app/StillCommands.h"
#include "app/layout/ControlIds.h"
#include "capture/CaptureSession.h"
#include "capture/display/LiveDisplay.h"
#include "capture/display/PictureView.h"
#include "platform/MessageService.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadPriority.h"
#include "storage/DriveChecks.h"
#include "storage/FileSystemQuery.h"
#include "storage/RecordingOverlay.h"
#include "storage/SaveFiles.h"
#include "storage/SaveFolder.h"
#include "storage/SaveNaming.h"
#include "storage/StillSaver.h"
#include "storage/recording/AviRecorder.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace divari {

namespace {

// A still that did not reach the disk is a lost picture: the user hears of it.
QString StillFailedText(const StillWriteResult &result)
{
    return QStringLiteral("The picture could not be saved.\n%1").arg(result.error);
}

// The error is an errno value. Both texts go into one arg call, so a "%2" within the path is not
// taken for a placeholder.
QString RecordingWriteFailedText(const QString &path, int error)
{
    return QStringLiteral("The recording was stopped: %1 could not be written.\n%2")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

QString FramesLostText(uint64_t lost)
{
    return QStringLiteral("%1 frame(s) of the recording were lost: the video writer could not keep up.")
        .arg(lost);
}

// The first line is the one the user knows from every failed start.
QString CodecErrorText(const QString &reason)
{
    const QString codec = QStringLiteral("Error to Codec.");
    return reason.isEmpty() ? codec : codec + QLatin1Char('\n') + reason;
}

QString NoFolderForRecordingText(const QString &folder, int error)
{
    return QStringLiteral("The recording could not be created in %1.")
        .arg(SaveFolderErrorText(folder, error));
}

QString UnwritableSaveFolderText(const QString &folder, int error)
{
    return QStringLiteral(
               "The save folder takes no new files, so stills and recordings cannot be stored: %1.")
        .arg(SaveFolderErrorText(folder, error));
}

QString EmptyRecordingRemovedText(const QString &path)
{
    return QStringLiteral("The recording %1 was removed: no camera picture came while it ran.")
        .arg(QFileInfo(path).fileName());
}

} // namespace

void DIVUZAV30Eze::SetUpSaving()
{
    FileSystemQuery *fileSystem = services_.fileSystem;
    if (!fileSystem) {
        ownFileSystem_ = std::make_unique<LinuxFileSystemQuery>();
        fileSystem = ownFileSystem_.get();
    }
    storageChecks_ = std::make_unique<StorageChecks>(*fileSystem, *services_.messages,
                                                     [this] { StopRecording(); });
    StillSaverHooks stillHooks;
    HeldFrame &held = session_->heldFrame();
    stillHooks.copyHeldFrame = [&held] { return held.copy(); };
    stillHooks.releaseHeldFrame = [&held] { held.release(); };
    stillHooks.storeStill = [this](const cv::Mat &image) { StoreStill(image); };
    stillHooks.stillStored = [this] { RefreshThumbnails(); };
    stillHooks.enableStillCommands = [this](bool enabled) { SetStillButtonsEnabled(enabled); };
    stillSaver_ = std::make_unique<StillSaver>(shared_.g_bJpgHold, std::move(stillHooks));

    AviH264Options recording;
    recording.fileOps = services_.recordingFileOps;
    recording.threads = services_.recordingEncoderThreads.value_or(recording.threads);
    recorder_ = std::make_unique<AviRecorder>(recording);
    // Not speed code but what keeps a recording whole: the writer must keep
    // up with the camera while other programs take every core, on both
    // frame paths.
    recorder_->setOnWriterStarted([] { FavourThreadPriority(); });
    recorder_->setOnOpenFailed([this] {
        QString reason;
        {
            std::lock_guard lock(placeFailureMutex_);
            reason = std::exchange(placeFailure_, QString());
        }
        PostQueued(this, [this, reason] { RecordingOpenFailed(reason); });
    });
    // The window stops recording before it says why. A recording started
    // again meanwhile is a new one and goes on. No box: the pedals and keys
    // stay the user's.
    recorder_->setOnWriteFailed([this](const QString &path, int error) {
        PostQueued(this, [this, path, error] {
            if (shared_.g_bRecording && !recorder_->recording())
                StopRecording();
            TellNotice(RecordingWriteFailedText(path, error));
        });
    });
    recorder_->setOnFinished([this](const QString &) { RefreshThumbnails(); });
    recorder_->setOnEmptyRemoved(
        [this](const QString &path) { TellNotice(EmptyRecordingRemovedText(path)); });
    // The file keeps its length, but those frames are not in it: the user is told.
    recorder_->setOnFramesLost([this](uint64_t lost) { TellNotice(FramesLostText(lost)); });
    // After the held frame and the marker sample: the recorder, then the
    // display, see each frame.
    recorderFeed_ = std::make_unique<RecorderFeed>(shared_.g_bRecording, *recorder_);
    session_->captureGrabber().addConsumer(*recorderFeed_);
    session_->captureGrabber().addConsumer(*display_);

    StorageChecks *checks = storageChecks_.get();
    display_->setRecordingOverlay([this, checks](cv::Mat &shown) {
        DrawRecordingOverlay(shown, shared_.g_bRecording != 0, checks->g_nDiskUsedPercent,
                             checks->g_nRecordFileMB);
    });
}

void DIVUZAV30Eze::ConnectSavingHandlers()
{
    connect(controls_.get<QPushButton>(kIdFreeze), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnFreeze);
    connect(controls_.get<QPushButton>(kIdCapture), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnCapture);
    connect(controls_.get<QPushButton>(kIdRec), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnRecord);
    for (std::size_t slot = 0; slot < kPictureSlotIds.size(); ++slot)
        connect(controls_.get<PictureView>(kPictureSlotIds[slot]), &PictureView::doubleClicked, this,
                [this, slot] {
                    if (!SavingRefused())
                        OnPictureDoubleClick(int(slot));
                });
    connect(controls_.get<QCheckBox>(kIdFreezeJpgSave), &QCheckBox::clicked, this, [this](bool on) {
        m_bJpgSave = on ? 1 : 0;
        services_.settings->writeNumberQuiet(QStringLiteral("JPG_SAVE"), m_bJpgSave);
    });
    connect(controls_.get<QCheckBox>(kIdAutoDateFolderCheck), &QCheckBox::clicked, this,
            [this](bool on) {
                m_bJpgAutoFolderSave = on ? 1 : 0;
                services_.settings->writeNumber(QStringLiteral("JpgAutoFolderSave"),
                                                m_bJpgAutoFolderSave);
                RefreshThumbnails();
            });
}

// Queued, so that a caller on another thread touches no widget. The buttons change when the
// window's event loop gets to it, not on return.
void DIVUZAV30Eze::SetStillButtonsEnabled(bool enabled)
{
    PostQueued(this, [this, enabled] {
        for (int id : {kIdCapture, kIdFreeze})
            controls_.widget(id)->setEnabled(enabled);
    });
}

void DIVUZAV30Eze::OnFreeze()
{
    const int32_t mode = shared_.g_nDisplayMode;
    const bool boxChecked = controls_.get<QCheckBox>(kIdFreezeJpgSave)->isChecked();
    const auto step = FreezeStepFor(mode, shared_.g_nCaptureSlot, boxChecked);
    if (!step)
        return;
    shared_.g_nCaptureSlot = step->captureSlot;
    // The picture freezes; only its storing is refused.
    stillSaver_->setRequest(step->jpgRequest != 0 && SavingRefused() ? 0 : step->jpgRequest);
    if (!step->shownPictures)
        return;
    const int pictures = mode == kModeTwoCapture ? 2 : 4;
    for (int slot = 0; slot < pictures; ++slot)
        controls_.widget(kPictureSlotIds[slot])->setVisible(slot < *step->shownPictures);
}

void DIVUZAV30Eze::OnCapture()
{
    const CaptureStep step = CaptureStepFor(m_bJpgSave != 0, shared_.g_bJpgHold,
                                            shared_.g_nDisplayMode, shared_.g_nCaptureSlot);
    if (step.kind != CaptureStep::Kind::Nothing && SavingRefused())
        return;
    switch (step.kind) {
    case CaptureStep::Kind::Nothing:
        return;
    case CaptureStep::Kind::HoldForWriter:
        shared_.g_bJpgHold = 1;
        stillSaver_->setRequest(1);
        return;
    case CaptureStep::Kind::WriteSlot:
        OnPictureDoubleClick(step.slot);
        return;
    }
}

void DIVUZAV30Eze::OnPictureDoubleClick(int slot)
{
    cv::Mat image;
    {
        // The display routine refills slot images in place under this lock,
        // so the still takes a copy of its own.
        std::lock_guard lock(shared_.g_DisplayMutex);
        image = shared_.g_SlotMat[slot].clone();
    }
    WriteStill(image);
}

void DIVUZAV30Eze::WriteStill(cv::Mat image)
{
    // A slot that holds no picture yet is passed over without a message.
    if (image.empty())
        return;
    StoreStill(image);
    RefreshThumbnails();
}

void DIVUZAV30Eze::StoreStill(const cv::Mat &image)
{
    // Placed before the wait for the lock, so a still held up by another one's encode is not
    // placed by the later time.
    const SavePlacement place = PlaceStill(shared_.saveDir(), m_bJpgAutoFolderSave != 0,
                                           shared_.patient(), services_.clock);
    StillWriteResult result;
    {
        // Two stills are never encoded at once. The images are copies, so the
        // grabber never waits for an encode or a disk.
        std::lock_guard lock(stillWriteMutex_);
        result = WriteJpegNoReplace(image, place.folder, place.name);
    }
    // Reported after the lock is released, so an open message does not hold up the next still. A
    // result with nothing to write is no failure and stays silent.
    if (!result.ok && !result.nothingToWrite)
        services_.messages->showMessage(StillFailedText(result), MessageIcon::Error);
}

void DIVUZAV30Eze::OnRecord()
{
    auto *button = controls_.get<QPushButton>(kIdRec);
    if (shared_.g_bRecording) {
        StopRecording();
        return;
    }
    if (SavingRefused())
        return;
    const QString saveDir = shared_.saveDir();
    const bool autoDate = m_bJpgAutoFolderSave != 0;
    // A folder that takes no file never shows a recording as running; the
    // date folder, when there is none yet, is made in the save folder.
    const QString dateFolder = CurrentSaveFolder(saveDir, autoDate, services_.clock());
    const QString folder = QFileInfo(dateFolder).isDir() ? dateFolder : saveDir;
    if (const int error = SaveFolderWriteError(folder); error != 0) {
        services_.messages->showMessage(CodecErrorText(NoFolderForRecordingText(folder, error)),
                                        MessageIcon::Error);
        return;
    }
    button->setText(QStringLiteral("Stop REC"));
    shared_.g_bRecording = 1;
    if (m_CameraValues.recordFps == 0)
        m_CameraValues.recordFps = 30;
    storageChecks_->g_nRecordFileMB = 0;

    AviRecorder::RecordingStart start;
    start.fps = m_CameraValues.recordFps;
    start.captureSize = cv::Size(m_nCapWidth, m_nCapHeight);
    auto clock = services_.clock;
    start.placeFile = [this, saveDir, autoDate, clock] {
        const SavePlacement place = PlaceRecording(saveDir, autoDate, clock);
        const NewFileResult file = ReserveNewFilePath(place.folder, place.name, QStringLiteral(".avi"));
        if (!file.ok) {
            std::lock_guard lock(placeFailureMutex_);
            placeFailure_ = NoFolderForRecordingText(place.folder, file.errorNumber);
        }
        return file.ok ? file.path : QString();
    };
    if (!recorder_->start(start)) {
        // Still writing the last recording's remaining frames.
        StopRecording();
    }
}

void DIVUZAV30Eze::StopRecording()
{
    controls_.get<QPushButton>(kIdRec)->setText(QStringLiteral("REC"));
    shared_.g_bRecording = 0;
    if (recorder_)
        recorder_->stop();
    RedrawWithoutRecordingNotice();
}

void DIVUZAV30Eze::RedrawWithoutRecordingNotice()
{
    // A frame drawn meanwhile is finished under this lock; the next ones
    // see the recording stopped. A camera that sends nothing more leaves
    // its last picture, which now loses the notice.
    std::lock_guard lock(shared_.g_FrameMutex);
    if (m_bInitDone && display_)
        display_->RedrawStoredImages();
}

void DIVUZAV30Eze::RecordingOpenFailed(const QString &reason)
{
    // The failed start is over; a recording started again meanwhile is a new one.
    if (shared_.g_bRecording && !recorder_->recording())
        StopRecording();
    services_.messages->showMessage(CodecErrorText(reason), MessageIcon::Error);
}

bool DIVUZAV30Eze::SavingRefused()
{
    const std::optional<QString> refusal = storageChecks_->SavingRefusal(shared_.saveDir());
    if (!refusal)
        return false;
    TellNotice(*refusal);
    return true;
}

void DIVUZAV30Eze::CheckSaveFolderWritable()
{
    const QString folder = shared_.saveDir();
    const int error = SaveFolderWriteError(folder);
    if (error == 0) {
        unwritableFolderTold_.clear();
        return;
    }
    if (folder == unwritableFolderTold_)
        return;
    unwritableFolderTold_ = folder;
    TellNotice(UnwritableSaveFolderText(folder, error));
}

// Needs SetUpSaving to have run. CheckFreeSpace may stop the recording through its callback; path
// is a local copy, so the second check still looks at the same file.
void DIVUZAV30Eze::RecordingTick()
{
    m_RecordPath = recorder_->recordPath();
    // Before the writer has named its file, the save folder's drive stands in.
    const QString path = m_RecordPath.isEmpty() ? shared_.saveDir() : m_RecordPath;
    // Both checks run in a tick: the second may report after the first stopped.
    storageChecks_->CheckFreeSpace(path);
    storageChecks_->CheckRecordFileSize(path);
}

} // namespace divari
