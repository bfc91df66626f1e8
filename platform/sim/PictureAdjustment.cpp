#include "platform/sim/PictureAdjustment.h"

#include <cmath>

namespace divari {

namespace {

// -1 ... 1 over the model's range, 0 at the default (and for a property
// the model lacks or that was never set).
float Offset(const std::map<CameraProperty, int32_t> &values, CameraProperty property, const PropRange &range)
{
    const auto found = values.find(property);
    if (found == values.end() || range.nMax <= range.nMin)
        return 0.0f;
    return static_cast<float>(found->second - range.nDefault) / static_cast<float>(range.nMax - range.nMin);
}

} // namespace

PictureAdjustment AdjustmentFor(const CameraModel &model, const std::map<CameraProperty, int32_t> &values)
{
    const float brightness = Offset(values, CameraProperty::Brightness, model.Brightness);
    const float contrast = Offset(values, CameraProperty::Contrast, model.Contrast);
    const float saturation = Offset(values, CameraProperty::Saturation, model.Saturation);
    const float hue = Offset(values, CameraProperty::Hue, model.Hue);
    const float gain = Offset(values, CameraProperty::Gain, model.Gain);
    PictureAdjustment adjustment;
    adjustment.neutral =
        brightness == 0.0f && contrast == 0.0f && saturation == 0.0f && hue == 0.0f && gain == 0.0f;
    if (adjustment.neutral)
        return adjustment;

    // The grey axis and the luma of BGR.
    const cv::Matx33f identity = cv::Matx33f::eye();
    const cv::Vec3f luma(0.114f, 0.587f, 0.299f);
    cv::Matx33f toGrey;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            toGrey(r, c) = luma[c];
    // Hue turns the colours round the grey axis, up to half a turn each way.
    const float angle = hue * static_cast<float>(CV_PI);
    const float k = 1.0f / std::sqrt(3.0f);
    const cv::Matx33f cross(0.0f, -k, k, k, 0.0f, -k, -k, k, 0.0f);
    const cv::Matx33f axis = cv::Matx33f::all(k * k);
    const cv::Matx33f turn =
        identity * std::cos(angle) + cross * std::sin(angle) + axis * (1.0f - std::cos(angle));
    const float chroma = std::max(0.0f, 1.0f + 2.0f * saturation);
    const cv::Matx33f colour = toGrey + chroma * ((identity - toGrey) * turn);
    // Contrast scales round mid-grey and brightness shifts; gain then
    // amplifies the whole signal, as a sensor's gain does.
    const float stretch = std::exp2(1.5f * contrast);
    const float amplify = std::exp2(2.0f * gain);
    const float scale = stretch * amplify;
    const float shift = amplify * (128.0f * (1.0f - stretch) + 160.0f * brightness);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            adjustment.matrix(r, c) = scale * colour(r, c);
        adjustment.matrix(r, 3) = shift;
    }
    return adjustment;
}

void ApplyAdjustment(const PictureAdjustment &adjustment, cv::Mat &frame, cv::Mat &scratch)
{
    if (adjustment.neutral)
        return;
    cv::transform(frame, scratch, adjustment.matrix);
    scratch.copyTo(frame);
}

} // namespace divari
