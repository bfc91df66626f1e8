#pragma once

#include <cstdint>

namespace divari {

class CameraControls;
struct CameraValues;

// What the camera control dialog needs of the main window: the connected
// model, its camera values and setters, the per-model configuration and the
// hue shift. GUI thread only.
class CameraDialogHost {
public:
    virtual ~CameraDialogHost() = default;

    virtual CameraControls &cameraControls() = 0;
    virtual CameraValues &cameraValues() = 0;

    // The capture size entry of the next connection.
    virtual uint8_t resolutionIndex() const = 0;
    virtual void setResolutionIndex(uint8_t index) = 0;

    // Stores the camera values and the resolution index for the connected
    // model and sends them; false (the user told) when they could not be
    // stored.
    virtual bool SaveCameraConfig() = 0;
    // Reads the stored configuration into the camera values and the
    // resolution index, sending nothing; false, with nothing changed, when
    // there is none or it cannot be read.
    virtual bool LoadCameraConfig() = 0;

    // "HueControlData": 0 when it cannot be read; storing tells the user of
    // a failure.
    virtual int32_t storedHueShift() = 0;
    virtual bool storeHueShift(int32_t shift) = 0;
    // The hue shift applied to every frame from now on.
    virtual void setHueOffset(int32_t shift) = 0;

    // The dialog has ended: another may be opened.
    virtual void cameraDialogClosed() = 0;
};

} // namespace divari
