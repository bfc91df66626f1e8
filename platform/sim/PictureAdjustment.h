#pragma once

#include "models/CameraModels.h"
#include "platform/CaptureBackend.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>

namespace divari {

// What the simulated camera's picture properties do to its picture:
// brightness, contrast, saturation, hue and gain, each scaled over the
// model's range with the model's default as no change. One affine colour
// transform per frame; none at all while every value is neutral.
struct PictureAdjustment {
    bool neutral = true;
    cv::Matx34f matrix = cv::Matx34f::eye(); // BGR in, BGR out, last column the offset
};

PictureAdjustment AdjustmentFor(const CameraModel &model, const std::map<CameraProperty, int32_t> &values);

// `frame` is 8-bit BGR; `scratch` keeps its buffer between frames.
void ApplyAdjustment(const PictureAdjustment &adjustment, cv::Mat &frame, cv::Mat &scratch);

} // namespace divari
