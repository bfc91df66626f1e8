#pragma once

#include "camera/CameraCommandWorker.h"
#include "camera/CameraRoutes.h"
#include "camera/CameraValues.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace divari {

class CaptureDevice;
struct CameraModel;
struct PropRange;

// What the camera controls reach the camera through.
struct CameraPorts {
    // The route flags, read at every call: they follow the connected camera.
    std::function<bool()> hidCameraControl;
    std::function<bool()> sampling;
    // A camera is connected (its property interface can be had).
    std::function<bool()> deviceOpen;
    // Runs a call on the connected camera while holding it against a
    // teardown; false when none is connected.
    std::function<bool(const std::function<void(CaptureDevice &)> &)> withDevice;
    // One control report to the camera head's interface only.
    std::function<bool(std::span<const uint8_t>)> writeReport;
};

// The property setters of the connected camera. The camera values belong to
// the GUI thread: a setter stores at once and hands the device work to the
// command worker, so it never waits on the camera.
class CameraControls {
public:
    CameraControls(CameraValues &values, CameraPorts ports, CameraCommandWorker::Timing timing = {});
    ~CameraControls();

    // The connected model (GUI thread).
    void setModel(int modelIndex) { modelIndex_ = modelIndex; }
    int modelIndex() const { return modelIndex_; }
    const CameraModel &model() const;
    RouteState routeState() const;
    const CameraValues &values() const { return values_; }

    void Set(CameraProperty property, int32_t value, int32_t autoFlag = 0);
    void SetBrightness(int32_t value) { Set(CameraProperty::Brightness, value); }
    void SetContrast(int32_t value) { Set(CameraProperty::Contrast, value); }
    void SetHue(int32_t value) { Set(CameraProperty::Hue, value); }
    void SetSaturation(int32_t value) { Set(CameraProperty::Saturation, value); }
    void SetSharpness(int32_t value) { Set(CameraProperty::Sharpness, value); }
    void SetGamma(int32_t value) { Set(CameraProperty::Gamma, value); }
    void SetWhiteBalance(int32_t value, int32_t autoFlag)
    {
        Set(CameraProperty::WhiteBalance, value, autoFlag);
    }
    void SetBacklightCompensation(int32_t value) { Set(CameraProperty::BacklightCompensation, value); }
    void SetGain(int32_t value) { Set(CameraProperty::Gain, value); }
    void SetPan(int32_t value) { Set(CameraProperty::Pan, value); }
    void SetTilt(int32_t value) { Set(CameraProperty::Tilt, value); }
    void SetRoll(int32_t value) { Set(CameraProperty::Roll, value); }
    void SetZoom(int32_t value) { Set(CameraProperty::Zoom, value); }
    void SetExposure(int32_t value, int32_t autoFlag) { Set(CameraProperty::Exposure, value, autoFlag); }
    void SetIris(int32_t value) { Set(CameraProperty::Iris, value); }
    void SetFocus(int32_t value) { Set(CameraProperty::Focus, value); }
    // The one-push white balance ("WB", the white-balance quick key).
    void PushWhiteBalance();

    // Every property of `values` in the order of the per-model apply; the
    // white balance only where the model's entry is enabled (exactly 1).
    void ApplyAll(const CameraValues &values);
    // The enabled rows of the dialog, in its order, with `values`.
    void ApplyEnabledRows(const CameraValues &values);

    // The connection's apply, on the thread that opened `device` before the
    // session holds it: property calls go to `device` directly, in order;
    // reports go to the worker, behind whatever waits there. Touches no
    // camera value.
    static void ApplyAllOnDevice(CaptureDevice &device, const CameraModel &model, const CameraValues &values,
                                 const RouteState &state, CameraCommandWorker &worker);

    CameraCommandWorker &worker() { return *worker_; }
    // Ends the worker; what still waits is dropped.
    void stop();

    // The properties in the per-model apply's order and in the dialog's.
    static const std::array<CameraProperty, 16> &ApplyOrder();
    static const std::array<CameraProperty, 16> &DialogOrder();

private:
    void execute(const CameraCommand &command);

    CameraValues &values_;
    CameraPorts ports_;
    int modelIndex_ = 0;
    std::unique_ptr<CameraCommandWorker> worker_;
};

// The model entry of a property.
const PropRange &RangeOf(const CameraModel &model, CameraProperty property);

// Stored values as the model takes them: each property held within its
// entry's range (the entry's own default counts as inside: two models keep a
// zoom default below the minimum), and an automatic flag other than 1 as
// manual, so that the dialog's box and what is sent agree. A property the
// model lacks (a disabled entry of one point) has no range and keeps its
// value; the recording rate is not a property here.
CameraValues WithinModelRanges(CameraValues values, const CameraModel &model);

// Runs one command on `device`.
void RunOnDevice(CaptureDevice &device, const CameraCommand &command);

} // namespace divari
