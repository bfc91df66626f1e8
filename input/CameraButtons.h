#pragma once

#include "models/CameraModels.h"

#include <cstdint>

namespace divari {

// How the connected camera's head buttons reach the program, chosen once at
// the first connection.
enum class CameraButtonMechanism {
    // The camera head's own HID interface (timer 1002, armed when it opened).
    CameraKeyReports,
    // A coloured pixel the capture box draws into the picture.
    FrameMarker,
    // A code in a camera property, read every 500 ms (timer 1001).
    PropertyPolling,
};

struct CameraButtonChoice {
    CameraButtonMechanism mechanism = CameraButtonMechanism::PropertyPolling;
    // Property polling in its hold variant (m_bButtonPollB).
    bool holdVariant = false;
};

// The mechanism of the connected model: the reports of its own HID interface
// while that is open (`hidCameraControl`), else its head buttons as its row
// says: the frame marker, or property polling (the hold variant for held
// buttons).
CameraButtonChoice SelectCameraButtonMechanism(const CameraModelTraits &model, bool hidCameraControl);

// The models whose button code is the Iris read rather than the Zoom read.
bool ReadsIrisButton(const CameraModelTraits &model);

// What one poll of the button code asks of the window.
struct CameraButtonActions {
    bool freeze = false;
    bool capture = false;
    bool record = false;
    // A capture that waits for the next frame is dropped (the button was let
    // go before it was taken).
    bool withdrawCapture = false;
    // A running recording ends.
    bool endRecording = false;

    bool operator==(const CameraButtonActions &) const = default;
};

// The camera-button polling of timer 1001. Codes: 0 no button, 1 the first
// (Freeze, or Capture in the hold variant), 2 the second (REC).
//
// Normal variant: a press acts once; the next acts only after a read of 0.
// Hold variant: acts on every change of the code; the second button records
// while it is held, and a capture still waiting when the first is let go is
// withdrawn. Letting go of the first button ends no recording.
class CameraButtonPolling {
public:
    void setHoldVariant(bool hold) { hold_ = hold; }
    bool holdVariant() const { return hold_; }

    CameraButtonActions onCode(int32_t code);

private:
    CameraButtonActions onCodeNormal(int32_t code);
    CameraButtonActions onCodeHold(int32_t code);

    bool hold_ = false;
    uint8_t lastCode_ = 0; // the low 8 bits of the last code read
    bool latch_ = false;
    bool captureHold_ = false;
    bool recordHold_ = false;
};

} // namespace divari
