#pragma once

#include "platform/CaptureBackend.h"

#include <cstdint>
#include <optional>

namespace divari {

// How one camera property reaches a V4L2 control. `modeControl` carries the
// property's Auto/Manual flag where the camera has one (0: none).
struct V4l2PropertyControl {
    CameraProperty property;
    uint32_t valueControl;
    uint32_t modeControl;
};

// The control for `property`; none for roll, which has no standard control.
std::optional<V4l2PropertyControl> V4l2ControlFor(CameraProperty property);

// Exposure travels in the camera model's unit, log2 seconds, and is
// V4L2_CID_EXPOSURE_ABSOLUTE's 100 µs units at the device.
int32_t ExposureToV4l2Units(int32_t log2Seconds);
int32_t ExposureFromV4l2Units(int32_t units);

} // namespace divari
