// The camera head's buttons: which mechanism the connected camera uses,
// timer 1001's property polling and the frame-marker watcher.

#include "app/MainWindow.h"

#include "app/FrameMarkerWatcher.h"
#include "app/layout/ControlIds.h"
#include "camera/HeadButtons.h"
#include "capture/CaptureSession.h"
#include "hid/HidDevices.h"
#include "models/CameraModels.h"
#include "platform/QueuedCall.h"
#include "storage/StillSaver.h"

#include <QPushButton>

namespace divari {

void DIVUZAV30Eze::SelectCameraButtonMechanism()
{
    // Chosen once, at the first connection that streams; a later connection
    // keeps what was chosen.
    if (buttonMechanismChosen_)
        return;
    buttonMechanismChosen_ = true;
    const CameraButtonChoice choice = divari::SelectCameraButtonMechanism(
        g_CameraModels[static_cast<std::size_t>(m_nModelIndex)].traits, services_.hid->HidCameraControl());
    switch (choice.mechanism) {
    case CameraButtonMechanism::CameraKeyReports:
        // Timer 1002 was armed when the camera head's interface opened.
        return;
    case CameraButtonMechanism::FrameMarker:
        StartMarkerWatcher();
        return;
    case CameraButtonMechanism::PropertyPolling:
        m_CameraButtons.setHoldVariant(choice.holdVariant);
        timers_->setHandler(WindowTimers::kCameraButtons, [this] { OnCameraButtonTimer(); });
        timers_->start(WindowTimers::kCameraButtons);
        return;
    }
}

void DIVUZAV30Eze::OnCameraButtonTimer()
{
    const WithCameraDevice withDevice = [this](const std::function<void(CaptureDevice &)> &call) {
        return session_->withDevice(call);
    };
    const CameraModelTraits &model = g_CameraModels[static_cast<std::size_t>(m_nModelIndex)].traits;
    const int32_t code = ReadsIrisButton(model) ? ReadIrisButton(withDevice, m_nStallCount)
                                                : ReadZoomButton(withDevice, m_nStallCount);
    RunCameraButtonActions(m_CameraButtons.onCode(code));
}

void DIVUZAV30Eze::RunCameraButtonActions(const CameraButtonActions &actions)
{
    if (actions.freeze) {
        ++cameraButtonRequests_;
        OnFreeze();
    }
    if (actions.capture) {
        ++cameraButtonRequests_;
        OnCapture();
    }
    if (actions.record) {
        ++cameraButtonRequests_;
        OnRecord();
    }
    if (actions.withdrawCapture) {
        // The button was let go before the writer took the frame.
        stillSaver_->setRequest(0);
        shared_.g_bJpgHold = 0;
    }
    if (actions.endRecording && shared_.g_bRecording)
        StopRecording();
}

void DIVUZAV30Eze::StartMarkerWatcher()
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
                               [this] { PostQueued(this, [this] { OnMarkerCapture(); }); },
                               &markerFramesChecked_};
    pThread_sample.start([context] { RunFrameMarkerWatcher(context); });
}

void DIVUZAV30Eze::StopMarkerWatcher()
{
    m_bSampleThreadRun = 0;
    shared_.sampleFrames.close();
    JoinThread(pThread_sample, "error : pThread_sample");
}

void DIVUZAV30Eze::OnMarkerCapture()
{
    if (closeDone_)
        return;
    ++markerCaptureRequests_;
    OnCapture();
}

} // namespace divari
