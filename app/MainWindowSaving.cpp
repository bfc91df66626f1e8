// The main window's still, freeze and recording commands: the examination
// core carries them out, and the window shows what it reports.

#include "app/MainWindow.h"

#include "app/layout/ControlIds.h"
#include "capture/display/LiveDisplay.h"
#include "capture/display/PictureView.h"
#include "hid/HidDevices.h"
#include "platform/QueuedCall.h"
#include "settings/SettingsStore.h"
#include "storage/DriveChecks.h"
#include "storage/RecordingOverlay.h"
#include "storage/recording/AviRecorder.h"

#include <QCheckBox>
#include <QPushButton>

#include <mutex>

namespace divari {

void DIVUZAV30Eze::SetUpExamination()
{
    ExaminationServices services;
    services.messages = services_.messages;
    services.capture = services_.capture;
    services.display = display_.get();
    services.framePath = services_.framePath;
    services.raiseThreadPriority = services_.raiseThreadPriority;
    services.reconnectCamera = [this] { return CameraToReconnect(); };
    services.hidCameraControl = [this] { return services_.hid->HidCameraControl(); };
    services.fileSystem = services_.fileSystem;
    services.recordingFileOps = services_.recordingFileOps;
    services.recordingEncoderThreads = services_.recordingEncoderThreads;
    services.clock = services_.clock;
    services.captureSize = [this] { return cv::Size(m_nCapWidth, m_nCapHeight); };
    core_ = std::make_unique<Examination>(shared_, m_CameraValues, std::move(services));
    FollowConnection();
    FollowCameraButtons();

    ExaminationEvents &events = core_->events();
    events.stillStored.subscribe([this](const QString &) { RefreshThumbnails(); });
    events.stillCommandsEnabled.subscribe([this](bool enabled) { SetStillButtonsEnabled(enabled); });
    events.picturesShown.subscribe([this](int shown, int of) {
        for (int slot = 0; slot < of; ++slot)
            controls_.widget(kPictureSlotIds[slot])->setVisible(slot < shown);
    });
    events.recordingChanged.subscribe([this](bool running) {
        controls_.get<QPushButton>(kIdRec)->setText(running ? QStringLiteral("Stop REC")
                                                            : QStringLiteral("REC"));
        if (!running)
            RedrawWithoutRecordingNotice();
    });
    events.recordingClosed.subscribe([this](const QString &) { RefreshThumbnails(); });
    events.problem.subscribe([this](const QString &text) { TellNotice(text); });

    StorageChecks *checks = &core_->storageChecks();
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
                    if (!core_->SavingRefused())
                        OnPictureDoubleClick(int(slot));
                });
    connect(controls_.get<QCheckBox>(kIdFreezeJpgSave), &QCheckBox::clicked, this, [this](bool on) {
        core_->setJpgSave(on);
        services_.settings->writeNumberQuiet(QStringLiteral("JPG_SAVE"), on ? 1 : 0);
    });
    connect(controls_.get<QCheckBox>(kIdAutoDateFolderCheck), &QCheckBox::clicked, this, [this](bool on) {
        core_->setAutoDateFolder(on);
        services_.settings->writeNumber(QStringLiteral("JpgAutoFolderSave"), on ? 1 : 0);
        RefreshThumbnails();
    });
}

void DIVUZAV30Eze::SetStillButtonsEnabled(bool enabled)
{
    PostQueued(this, [this, enabled] {
        for (int id : {kIdCapture, kIdFreeze})
            controls_.widget(id)->setEnabled(enabled);
    });
}

void DIVUZAV30Eze::OnFreeze()
{
    core_->Freeze();
}

void DIVUZAV30Eze::OnCapture()
{
    core_->Capture();
}

void DIVUZAV30Eze::OnPictureDoubleClick(int slot)
{
    core_->StoreSlotPicture(slot);
}

void DIVUZAV30Eze::WriteStill(cv::Mat image)
{
    core_->WriteStill(std::move(image));
}

void DIVUZAV30Eze::OnRecord()
{
    core_->Record();
}

void DIVUZAV30Eze::StopRecording()
{
    core_->StopRecording();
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

} // namespace divari
