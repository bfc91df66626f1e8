/*
 * Builds a camera model's starting values by copying the default out of its property ranges. The
 * white balance and exposure automatic flags come from separate fields of the model. No range's
 * enabled flag is consulted, so a disabled property gets its nDefault too.
 */
#include "camera/CameraValues.h"

#include "models/CameraModels.h"

namespace divari {

CameraValues DefaultCameraValues(const CameraModel &model)
{
    // Fields start at 0, so one added to the struct without an assignment below would silently
    // default to 0.
    CameraValues values;
    values.brightness = model.Brightness.nDefault;
    values.contrast = model.Contrast.nDefault;
    values.hue = model.Hue.nDefault;
    values.saturation = model.Saturation.nDefault;
    values.sharpness = model.Sharpness.nDefault;
    values.gamma = model.Gamma.nDefault;
    values.whiteBalance = model.WhiteBalance.nDefault;
    values.whiteBalanceAuto = model.wbAutoDefault;
    // Backlight compensation is the property the window calls "HDR".
    values.backlightCompensation = model.HDR.nDefault;
    values.zoom = model.Zoom.nDefault;
    values.focus = model.Focus.nDefault;
    values.exposure = model.Exposure.nDefault;
    values.exposureAuto = model.exposureAutoDefault;
    values.iris = model.Iris.nDefault;
    values.pan = model.Pan.nDefault;
    values.tilt = model.Tilt.nDefault;
    values.gain = model.Gain.nDefault;
    values.roll = model.Roll.nDefault;
    values.recordFps = model.RecSpeed.nDefault;
    return values;
}

} // namespace divari
