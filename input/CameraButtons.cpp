/*
 * Chooses how a camera's head buttons are read and turns polled button codes into actions for the
 * window. onCode() passes each reading to one of two variants, picked by hold_; both compare it
 * with lastCode_, so an unchanged code does nothing.
 */
#include "input/CameraButtons.h"

namespace divari {

CameraButtonChoice SelectCameraButtonMechanism(const CameraModelTraits &model, bool hidCameraControl)
{
    CameraButtonChoice choice;
    // An open HID interface wins over the model's row; a model whose interface is not open falls
    // through to the switch.
    if (model.hidInterface != ModelHidInterface::None && hidCameraControl) {
        // Timer 1002 was armed when the interface opened.
        choice.mechanism = CameraButtonMechanism::CameraKeyReports;
        return choice;
    }
    switch (model.buttons) {
    case HeadButtons::FrameMarker:
        choice.mechanism = CameraButtonMechanism::FrameMarker;
        return choice;
    case HeadButtons::ZoomCode:
    case HeadButtons::IrisCode:
        choice.mechanism = CameraButtonMechanism::PropertyPolling;
        return choice;
    case HeadButtons::ZoomCodeHeld:
        choice.mechanism = CameraButtonMechanism::PropertyPolling;
        choice.holdVariant = true;
        return choice;
    }
    return choice;
}

bool ReadsIrisButton(const CameraModelTraits &model)
{
    return model.buttons == HeadButtons::IrisCode;
}

CameraButtonActions CameraButtonPolling::onCode(int32_t code)
{
    return hold_ ? onCodeHold(code) : onCodeNormal(code);
}

CameraButtonActions CameraButtonPolling::onCodeNormal(int32_t code)
{
    CameraButtonActions actions;
    if (code == 0) {
        lastCode_ = 0;
        latch_ = false;
        return actions;
    }
    if (code == lastCode_)
        return actions;
    // The latch opens only on a 0, so sliding from one button to the other does not act: codes 1,
    // 1, 2, 0, 2 give one freeze, then one record at the end.
    if (!latch_) {
        latch_ = true;
        actions.freeze = code == 1;
        actions.record = code == 2;
    }
    lastCode_ = static_cast<uint8_t>(code);
    return actions;
}

CameraButtonActions CameraButtonPolling::onCodeHold(int32_t code)
{
    CameraButtonActions actions;
    if (code == lastCode_)
        return actions;
    if (code == 1) {
        actions.capture = true;
        captureHold_ = true;
    } else if (code == 2) {
        actions.record = true;
        recordHold_ = true;
    } else if (code == 0) {
        // Each hold has its own flag, since codes 1, 2, 0 leave both set; the 0 then withdraws the
        // capture and ends the recording.
        if (captureHold_) {
            captureHold_ = false;
            actions.withdrawCapture = true;
        }
        // Only the record button's release ends a recording: letting go of
        // the capture button leaves one started by the pedal or REC running.
        if (recordHold_) {
            recordHold_ = false;
            actions.endRecording = true;
        }
    }
    lastCode_ = static_cast<uint8_t>(code);
    return actions;
}

} // namespace divari
