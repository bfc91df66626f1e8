#pragma once

#include <cstdint>

namespace divari {

struct CameraModel;

// Current value of every adjustable picture property of the connected camera,
// in the units of the camera's property interface.
struct CameraValues {
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t hue = 0;
    int32_t saturation = 0;
    int32_t sharpness = 0;
    int32_t gamma = 0;
    int32_t whiteBalance = 0;
    int32_t whiteBalanceAuto = 0;
    int32_t backlightCompensation = 0;
    int32_t zoom = 0;
    int32_t focus = 0;
    int32_t exposure = 0;
    int32_t exposureAuto = 0;
    int32_t iris = 0;
    int32_t pan = 0;
    int32_t tilt = 0;
    int32_t gain = 0;
    int32_t roll = 0;
    int32_t recordFps = 0;

    bool operator==(const CameraValues &) const = default;
};
static_assert(sizeof(CameraValues) == 19 * sizeof(int32_t));

// One model's stored configuration: the camera values and the resolution index.
struct ModelConfig {
    CameraValues values;
    uint8_t resolutionIndex = 0;

    bool operator==(const ModelConfig &) const = default;
};

// The model's defaults: every property's nDefault, the two automatic flags,
// and the recording rate's default.
CameraValues DefaultCameraValues(const CameraModel &model);

} // namespace divari
