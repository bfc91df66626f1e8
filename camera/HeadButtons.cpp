/*
 * Turns a property read on the open camera into a button code. Both public reads share one helper,
 * which answers 0 without touching the camera once the stall count reaches 4.
 */
#include "camera/HeadButtons.h"

namespace divari {

namespace {

constexpr int32_t kIrisButtonValue = 10;

int32_t ReadButtonProperty(const WithCameraDevice &withDevice, int32_t stallCount, CameraProperty property)
{
    if (stallCount > kButtonReadStallLimit || !withDevice)
        return 0;
    int32_t code = 0;
    // The returned bool can be ignored: if the call is not run, code keeps its 0.
    withDevice([&](CaptureDevice &device) { code = device.getProperty(property).value_or(0); });
    return code;
}

} // namespace

int32_t ReadZoomButton(const WithCameraDevice &withDevice, int32_t stallCount)
{
    return ReadButtonProperty(withDevice, stallCount, CameraProperty::Zoom);
}

int32_t ReadIrisButton(const WithCameraDevice &withDevice, int32_t stallCount)
{
    return ReadButtonProperty(withDevice, stallCount, CameraProperty::Iris) == kIrisButtonValue ? 1 : 0;
}

} // namespace divari
