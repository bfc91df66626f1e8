// The camera head's buttons: which mechanism the connected camera uses,
// timer 1001's property polling, and what a button asks for.
#include "examination/Examination.h"

#include "camera/HeadButtons.h"
#include "capture/CaptureSession.h"
#include "capture/SharedState.h"
#include "models/CameraModels.h"
#include "storage/StillSaver.h"

namespace divari {

const CameraModelTraits &Examination::ConnectedModelTraits() const
{
    return g_CameraModels[static_cast<std::size_t>(connectedModel_)].traits;
}

void Examination::SelectCameraButtonMechanism()
{
    // Chosen once, at the first connection that streams; a later connection
    // keeps what was chosen.
    if (buttonMechanismChosen_)
        return;
    buttonMechanismChosen_ = true;
    const bool hidCameraControl = services_.hidCameraControl && services_.hidCameraControl();
    const CameraButtonChoice choice =
        divari::SelectCameraButtonMechanism(ConnectedModelTraits(), hidCameraControl);
    switch (choice.mechanism) {
    case CameraButtonMechanism::CameraKeyReports:
        // Timer 1002 was armed when the camera head's interface opened.
        return;
    case CameraButtonMechanism::FrameMarker:
        StartMarkerWatcher();
        return;
    case CameraButtonMechanism::PropertyPolling:
        m_CameraButtons.setHoldVariant(choice.holdVariant);
        events_.buttonPollingStarted();
        return;
    }
}

void Examination::PollCameraButtons()
{
    const WithCameraDevice withDevice = [this](const std::function<void(CaptureDevice &)> &call) {
        return session_->withDevice(call);
    };
    const int32_t code = ReadsIrisButton(ConnectedModelTraits()) ? ReadIrisButton(withDevice, m_nStallCount)
                                                                 : ReadZoomButton(withDevice, m_nStallCount);
    RunCameraButtonActions(m_CameraButtons.onCode(code));
}

void Examination::RunCameraButtonActions(const CameraButtonActions &actions)
{
    if (actions.freeze) {
        ++cameraButtonRequests_;
        Freeze();
    }
    if (actions.capture) {
        ++cameraButtonRequests_;
        Capture();
    }
    if (actions.record) {
        ++cameraButtonRequests_;
        Record();
    }
    if (actions.withdrawCapture) {
        // The button was let go before the writer took the frame.
        stillSaver_->setRequest(0);
        shared_.g_bJpgHold = 0;
    }
    if (actions.endRecording && shared_.g_bRecording)
        StopRecording();
}

} // namespace divari
