/*
 * Sets up one simulated camera from its name and number and prepares the pictures it streams. The
 * constructor fixes identity, model and modes, which are then read without a lock. The picture
 * loops are built on demand, one per frame size, under a lock of their own, and handed out as
 * shared pointers to const data, so a stream reads its frames without holding that lock.
 */
#include "platform/sim/SimulatedCamera.h"

namespace divari {

namespace {

const PropRange &RangeOf(const CameraModel &model, CameraProperty property)
{
    switch (property) {
    case CameraProperty::Brightness: return model.Brightness;
    case CameraProperty::Contrast: return model.Contrast;
    case CameraProperty::Hue: return model.Hue;
    case CameraProperty::Saturation: return model.Saturation;
    case CameraProperty::Sharpness: return model.Sharpness;
    case CameraProperty::Gamma: return model.Gamma;
    case CameraProperty::WhiteBalance: return model.WhiteBalance;
    // The property shown as "HDR".
    case CameraProperty::BacklightCompensation: return model.HDR;
    case CameraProperty::Gain: return model.Gain;
    case CameraProperty::Pan: return model.Pan;
    case CameraProperty::Tilt: return model.Tilt;
    case CameraProperty::Roll: return model.Roll;
    case CameraProperty::Zoom: return model.Zoom;
    case CameraProperty::Exposure: return model.Exposure;
    case CameraProperty::Iris: return model.Iris;
    case CameraProperty::Focus: return model.Focus;
    }
    return model.Pan; // all zero in every model
}

} // namespace

SimulatedCamera::SimulatedCamera(std::string name, int number)
    : info_{std::move(name), "sim:" + std::to_string(number)}, seed_(static_cast<uint32_t>(number) + 1)
{
    // Reads the name from info_, since the parameter has already been moved from.
    LookupModelIndex(info_.name, modelIndex_);
    if (modelIndex_ >= 0) {
        const CameraModel &model = g_CameraModels[static_cast<std::size_t>(modelIndex_)];
        for (int i = 0; i < ResolutionCount(model); ++i)
            modes_.push_back(model.Resolution[i]);
    }
    // The list must not stay empty: an opened device builds its formats from it and starts out on
    // the first one.
    if (modes_.empty())
        modes_.push_back({640, 480, 30.0});
}

std::optional<int32_t> SimulatedCamera::defaultValue(CameraProperty property) const
{
    if (modelIndex_ < 0)
        return std::nullopt;
    const PropRange &range = RangeOf(g_CameraModels[static_cast<std::size_t>(modelIndex_)], property);
    // A range of nothing but zeros, with bEnabled zero too, marks a property the model lacks. A
    // default of 0 in a real range, say -10 to 10, is still returned.
    if (range.nMin == 0 && range.nDefault == 0 && range.nMax == 0 && range.bEnabled == 0)
        return std::nullopt;
    return range.nDefault;
}

std::shared_ptr<const TissueLoop> SimulatedCamera::tissueLoop(int width, int height)
{
    std::lock_guard lock(pictureMutex_);
    std::shared_ptr<const TissueLoop> &loop = loops_[{width, height}];
    // Built with the lock held, so two callers asking for the same size share one loop, the second
    // waiting for the first.
    if (!loop)
        loop = MakeTissueLoop(cv::Size(width, height), seed_);
    return loop;
}

std::shared_ptr<const JpegLoop> SimulatedCamera::jpegLoop(int width, int height)
{
    // Fetched before the lock is taken: tissueLoop() locks the same mutex, which is not recursive,
    // so the other order would deadlock.
    std::shared_ptr<const TissueLoop> loop = tissueLoop(width, height);
    std::lock_guard lock(pictureMutex_);
    std::shared_ptr<const JpegLoop> &jpeg = jpegLoops_[{width, height}];
    if (!jpeg)
        jpeg = EncodeTissueLoop(*loop, SimulatedCameraJpegFormat(width));
    return jpeg;
}

} // namespace divari
