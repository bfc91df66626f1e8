#include "examination/Examination.h"

#include "camera/CameraControls.h"
#include "camera/CameraValues.h"
#include "capture/CaptureSession.h"
#include "capture/FrameGrabber.h"
#include "capture/FrameSignal.h"
#include "capture/HeldFrame.h"
#include "capture/SharedState.h"
#include "examination/DisplayMode.h"
#include "examination/FrameMarkerWatcher.h"
#include "examination/RecorderFeed.h"
#include "examination/StillCommands.h"
#include "platform/MessageService.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadPriority.h"
#include "storage/DriveChecks.h"
#include "storage/FileSystemQuery.h"
#include "storage/JpgWriterLoop.h"
#include "storage/SaveFiles.h"
#include "storage/SaveFolder.h"
#include "storage/SaveNaming.h"
#include "storage/StillSaver.h"
#include "storage/recording/AviRecorder.h"

#include <QFileInfo>
#include <QObject>
#include <QThread>

#include <cstring>
#include <utility>

namespace divari {

namespace {

// A still that did not reach the disk is a lost picture: the user hears of it.
QString StillFailedText(const StillWriteResult &result)
{
    return QStringLiteral("The picture could not be saved.\n%1").arg(result.error);
}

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

Examination::Examination(SharedState &shared, CameraValues &cameraValues, ExaminationServices services)
    : shared_(shared), cameraValues_(cameraValues), services_(std::move(services)),
      context_(std::make_unique<QObject>())
{
    pThread_GetStream.setPriorityRaiser(services_.raiseThreadPriority);
    session_ = std::make_unique<CaptureSession>(*services_.capture, shared_, services_.framePath);
    session_->stillGrabber().setFreezePoster(
        [this] { PostQueued(context_.get(), [this] { OnStillButton(); }); });
    FileSystemQuery *fileSystem = services_.fileSystem;
    if (!fileSystem) {
        ownFileSystem_ = std::make_unique<LinuxFileSystemQuery>();
        fileSystem = ownFileSystem_.get();
    }
    storageChecks_ =
        std::make_unique<StorageChecks>(*fileSystem, *services_.messages, [this] { StopRecording(); });
    SetUpStillSaver();
    SetUpRecorder();
}

Examination::~Examination()
{
    BeginClose();
    JoinThreads();
    CloseRecorder();
    Disconnect();
}

void Examination::SetUpStillSaver()
{
    StillSaverHooks stillHooks;
    HeldFrame &held = session_->heldFrame();
    stillHooks.copyHeldFrame = [&held] { return held.copy(); };
    stillHooks.releaseHeldFrame = [&held] { held.release(); };
    stillHooks.storeStill = [this](const cv::Mat &image) { StoreStill(image); };
    // The still's event went with its write, file and all.
    stillHooks.stillStored = [] {};
    stillHooks.enableStillCommands = [this](bool enabled) {
        PostQueued(context_.get(), [this, enabled] { events_.stillCommandsEnabled(enabled); });
    };
    stillSaver_ = std::make_unique<StillSaver>(shared_.g_bJpgHold, std::move(stillHooks));
}

void Examination::SetUpRecorder()
{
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
        PostQueued(context_.get(), [this, reason] { RecordingOpenFailed(reason); });
    });
    // The recording stops before the user hears why. A recording started
    // again meanwhile is a new one and goes on. No box: the pedals and keys
    // stay the user's.
    recorder_->setOnWriteFailed([this](const QString &path, int error) {
        PostQueued(context_.get(), [this, path, error] {
            if (shared_.g_bRecording && !recorder_->recording())
                StopRecording();
            events_.problem(RecordingWriteFailedText(path, error));
        });
    });
    recorder_->setOnFinished(
        [this](const QString &path) { OnCoreThread([this, path] { events_.recordingClosed(path); }); });
    recorder_->setOnEmptyRemoved([this](const QString &path) {
        OnCoreThread([this, path] { events_.problem(EmptyRecordingRemovedText(path)); });
    });
    // The file keeps its length, but those frames are not in it: the user is told.
    recorder_->setOnFramesLost([this](uint64_t lost) {
        OnCoreThread([this, lost] {
            events_.framesLost(lost);
            events_.problem(FramesLostText(lost));
        });
    });
    // After the held frame and the marker sample: the recorder, then the
    // display, see each frame.
    recorderFeed_ = std::make_unique<RecorderFeed>(shared_.g_bRecording, *recorder_);
    session_->captureGrabber().addConsumer(*recorderFeed_);
    if (services_.display)
        session_->captureGrabber().addConsumer(*services_.display);
}

void Examination::OnCoreThread(std::function<void()> call)
{
    if (QThread::currentThread() == context_->thread())
        call();
    else
        PostQueued(context_.get(), std::move(call));
}

void Examination::Freeze()
{
    const int32_t mode = shared_.g_nDisplayMode;
    const auto step = FreezeStepFor(mode, shared_.g_nCaptureSlot, m_bJpgSave != 0);
    if (!step)
        return;
    shared_.g_nCaptureSlot = step->captureSlot;
    // The picture freezes; only its storing is refused.
    stillSaver_->setRequest(step->jpgRequest != 0 && SavingRefused() ? 0 : step->jpgRequest);
    if (!step->shownPictures)
        return;
    events_.picturesShown(*step->shownPictures, mode == kModeTwoCapture ? 2 : 4);
}

void Examination::Capture()
{
    const CaptureStep step =
        CaptureStepFor(m_bJpgSave != 0, shared_.g_bJpgHold, shared_.g_nDisplayMode, shared_.g_nCaptureSlot);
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
        StoreSlotPicture(step.slot);
        return;
    }
}

void Examination::StoreSlotPicture(int slot)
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

void Examination::WriteStill(cv::Mat image)
{
    if (image.empty())
        return;
    StoreStill(image);
}

void Examination::StoreStill(const cv::Mat &image)
{
    const SavePlacement place =
        PlaceStill(shared_.saveDir(), m_bJpgAutoFolderSave != 0, shared_.patient(), services_.clock);
    StillWriteResult result;
    {
        // The images are copies, so the grabber never waits for an encode or
        // a disk.
        std::lock_guard lock(stillWriteMutex_);
        result = WriteJpegNoReplace(image, place.folder, place.name);
    }
    if (result.ok) {
        OnCoreThread([this, path = result.path] { events_.stillStored(path); });
        return;
    }
    if (!result.nothingToWrite)
        services_.messages->showMessage(StillFailedText(result), MessageIcon::Error);
}

void Examination::Record()
{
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
    shared_.g_bRecording = 1;
    events_.recordingChanged(true);
    if (cameraValues_.recordFps == 0)
        cameraValues_.recordFps = 30;
    storageChecks_->g_nRecordFileMB = 0;

    AviRecorder::RecordingStart start;
    start.fps = cameraValues_.recordFps;
    start.captureSize = services_.captureSize();
    auto clock = services_.clock;
    start.placeFile = [this, saveDir, autoDate, clock] {
        const SavePlacement place = PlaceRecording(saveDir, autoDate, clock);
        const NewFileResult file = ReserveNewFilePath(place.folder, place.name, QStringLiteral(".avi"));
        if (!file.ok) {
            std::lock_guard lock(placeFailureMutex_);
            placeFailure_ = NoFolderForRecordingText(place.folder, file.errorNumber);
            return QString();
        }
        OnCoreThread([this, path = file.path] { events_.recordingStarted(path); });
        return file.path;
    };
    if (!recorder_->start(start)) {
        // Still writing the last recording's remaining frames.
        StopRecording();
    }
}

void Examination::StopRecording()
{
    shared_.g_bRecording = 0;
    recorder_->stop();
    events_.recordingChanged(false);
}

void Examination::RecordingOpenFailed(const QString &reason)
{
    // The failed start is over; a recording started again meanwhile is a new one.
    if (shared_.g_bRecording && !recorder_->recording())
        StopRecording();
    services_.messages->showMessage(CodecErrorText(reason), MessageIcon::Error);
}

void Examination::PushWhiteBalance()
{
    if (cameraControls_)
        cameraControls_->PushWhiteBalance();
}

void Examination::CheckSaveDrive()
{
    storageChecks_->CheckSaveDrive(shared_.saveDir());
    CheckSaveFolderWritable();
}

bool Examination::SavingRefused()
{
    const std::optional<QString> refusal = storageChecks_->SavingRefusal(shared_.saveDir());
    if (!refusal)
        return false;
    events_.problem(*refusal);
    return true;
}

void Examination::CheckSaveFolderWritable()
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
    events_.problem(UnwritableSaveFolderText(folder, error));
}

void Examination::SecondTick()
{
    const int32_t frames = shared_.g_nFrameCount.load();
    events_.frameRate(frames);
    StallCheck(frames);
    shared_.g_nFrameCount = 0;
    if (shared_.g_bRecording)
        RecordingTick();
}

void Examination::RecordingTick()
{
    m_RecordPath = recorder_->recordPath();
    // Before the writer has named its file, the save folder's drive stands in.
    const QString path = m_RecordPath.isEmpty() ? shared_.saveDir() : m_RecordPath;
    // Both checks run in a tick: the second may report after the first stopped.
    storageChecks_->CheckFreeSpace(path);
    storageChecks_->CheckRecordFileSize(path);
}

void Examination::StartStillWriter()
{
    m_bJpgThreadRun = 1;
    const JpgWriterContext context = stillSaver_->loopContext(m_bJpgThreadRun, shared_.g_nCaptureSlot);
    pThread_jpg.start([context] { RunJpgWriterLoop(context); });
}

void Examination::StartMarkerWatcher()
{
    if (pThread_sample.started())
        return;
    // The grabber keeps g_SampleMat current from now on.
    shared_.g_bSampling = 1;
    m_bSampleThreadRun = 1;
    FrameMarkerContext context{m_bSampleThreadRun,
                               shared_.g_SampleMutex,
                               shared_.g_SampleMat,
                               shared_.sampleFrames,
                               [this] { PostQueued(context_.get(), [this] { OnMarkerCapture(); }); },
                               &markerFramesChecked_};
    pThread_sample.start([context] { RunFrameMarkerWatcher(context); });
}

void Examination::StopMarkerWatcher()
{
    m_bSampleThreadRun = 0;
    shared_.sampleFrames.close();
    JoinThread(pThread_sample, "error : pThread_sample");
}

void Examination::OnMarkerCapture()
{
    if (closing_)
        return;
    ++markerCaptureRequests_;
    Capture();
}

void Examination::OnStillButton()
{
    ++stillFreezeRequests_;
    Freeze();
}

void Examination::BeginClose()
{
    closing_ = true;
    EndStreamThread();
    shared_.g_bRecording = 0;
    m_bJpgThreadRun = 0;
    stillSaver_->close();
}

void Examination::JoinThreads()
{
    if (std::exchange(threadsJoined_, true))
        return;
    StopMarkerWatcher();
    JoinThread(pThread_jpg, "error : pThread_jpg");
    JoinThread(pThread_GetStream, "error : pThread_GetStream");
}

void Examination::CloseRecorder()
{
    if (std::exchange(recorderClosed_, true))
        return;
    // pThread_avi: the recorder's writer thread finishes the file and returns.
    recorder_->stop();
    recorder_->waitFinished();
}

void Examination::JoinThread(WorkerThread &thread, const char *message)
{
    if (thread.started() && !thread.join())
        services_.messages->showMessage(QString::fromLatin1(message));
}

} // namespace divari
