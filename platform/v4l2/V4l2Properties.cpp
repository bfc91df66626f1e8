/*
 * Maps camera properties to V4L2 control ids through one constant table and converts exposure
 * between log2 seconds and 100 µs units. Both conversions round and clamp, so a value at the edge
 * of the range may not survive a round trip.
 */
#include "platform/v4l2/V4l2Properties.h"

#include <linux/videodev2.h>

#include <array>
#include <cmath>
#include <limits>

namespace divari {

namespace {

constexpr std::array<V4l2PropertyControl, 15> kControls = {{
    {CameraProperty::Brightness, V4L2_CID_BRIGHTNESS, 0},
    {CameraProperty::Contrast, V4L2_CID_CONTRAST, 0},
    {CameraProperty::Hue, V4L2_CID_HUE, 0},
    {CameraProperty::Saturation, V4L2_CID_SATURATION, 0},
    {CameraProperty::Sharpness, V4L2_CID_SHARPNESS, 0},
    {CameraProperty::Gamma, V4L2_CID_GAMMA, 0},
    {CameraProperty::WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {CameraProperty::BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    // vivid and many sensors report their own gain until automatic gain is off.
    {CameraProperty::Gain, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
    {CameraProperty::Pan, V4L2_CID_PAN_ABSOLUTE, 0},
    {CameraProperty::Tilt, V4L2_CID_TILT_ABSOLUTE, 0},
    {CameraProperty::Zoom, V4L2_CID_ZOOM_ABSOLUTE, 0},
    {CameraProperty::Exposure, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
    {CameraProperty::Iris, V4L2_CID_IRIS_ABSOLUTE, 0},
    {CameraProperty::Focus, V4L2_CID_FOCUS_ABSOLUTE, 0},
}};

} // namespace

// Scans the table and returns a copy of the first match, so a second row for the same property
// would never be reached.
std::optional<V4l2PropertyControl> V4l2ControlFor(CameraProperty property)
{
    for (const V4l2PropertyControl &control : kControls)
        if (control.property == property)
            return control;
    return std::nullopt;
}

int32_t ExposureToV4l2Units(int32_t log2Seconds)
{
    // Working in double lets a large exponent reach the upper clamp before the cast: -5 gives
    // 312.5, rounded to 313, while 18 gives 2621440000 and is clamped.
    const double units = std::round(std::exp2(static_cast<double>(log2Seconds)) * 10000.0);
    // The shortest time a camera can take is one unit.
    if (units < 1.0)
        return 1;
    if (units > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(units);
}

int32_t ExposureFromV4l2Units(int32_t units)
{
    // The logarithm needs a positive argument. One unit gives about -13.3, so -13 is the lowest
    // result; 313 units give back -5.
    if (units < 1)
        units = 1;
    return static_cast<int32_t>(std::lround(std::log2(static_cast<double>(units) / 10000.0)));
}

} // namespace divari
