// The camera head's buttons: which mechanism the connected camera uses,
// timer 1001's property polling; the examination core runs the commands and
// the frame-marker watcher.

#include "app/MainWindow.h"

#include "camera/HeadButtons.h"
#include "capture/CaptureSession.h"
#include "hid/HidDevices.h"

namespace divari {

void DIVUZAV30Eze::SelectCameraButtonMechanism()
{
    // Chosen once, at the first connection that streams; a later connection
    // keeps what was chosen.
    if (buttonMechanismChosen_)
        return;
    buttonMechanismChosen_ = true;
    const CameraButtonChoice choice =
        divari::SelectCameraButtonMechanism(m_szDeviceName, services_.hid->HidCameraControl());
    switch (choice.mechanism) {
    case CameraButtonMechanism::CameraKeyReports:
        // Timer 1002 was armed when the camera head's interface opened.
        return;
    case CameraButtonMechanism::FrameMarker:
        core_->StartMarkerWatcher();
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
        return core_->session().withDevice(call);
    };
    const int32_t code = ReadsIrisButton(m_szDeviceName) ? ReadIrisButton(withDevice, core_->stallCount())
                                                         : ReadZoomButton(withDevice, core_->stallCount());
    core_->RunCameraButtonActions(m_CameraButtons.onCode(code));
}

} // namespace divari
