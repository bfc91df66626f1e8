/*
 * Turns camera settings into commands and sends them by one of two ways. The setters and the
 * per-model applies ask PlanSetter what to store and send, then post the commands to a worker,
 * whose thread comes back through execute() to the ports. ApplyAllOnDevice instead makes the
 * device calls itself and posts only the reports. The order tables fix the sequence of the
 * applies, and the model's ranges decide how values are clamped and which dialog rows are sent.
 */
#include "camera/CameraControls.h"

#include "models/CameraModels.h"

#include <algorithm>

namespace divari {

namespace {

using P = CameraProperty;

// Differs from kDialogOrder only in the place of Gain: here before Zoom, there between Tilt and
// Roll.
constexpr std::array<CameraProperty, 16> kApplyOrder = {
    P::Brightness, P::Contrast, P::Hue,          P::Saturation,
    P::Sharpness,  P::Gamma,    P::WhiteBalance, P::BacklightCompensation,
    P::Gain,       P::Zoom,     P::Focus,        P::Exposure,
    P::Iris,       P::Pan,      P::Tilt,         P::Roll,
};

constexpr std::array<CameraProperty, 16> kDialogOrder = {
    P::Brightness, P::Contrast, P::Hue,          P::Saturation,
    P::Sharpness,  P::Gamma,    P::WhiteBalance, P::BacklightCompensation,
    P::Zoom,       P::Focus,    P::Exposure,     P::Iris,
    P::Pan,        P::Tilt,     P::Gain,         P::Roll,
};

// Properties other than white balance and exposure have no flag here and give 0.
int32_t AutoFlagIn(const CameraValues &values, CameraProperty property)
{
    if (property == P::WhiteBalance)
        return values.whiteBalanceAuto;
    if (property == P::Exposure)
        return values.exposureAuto;
    return 0;
}

// The white balance of the per-model apply goes only where its entry is
// exactly 1; every other property goes whatever its entry says.
bool InApplyAll(const CameraModel &model, CameraProperty property)
{
    return property != P::WhiteBalance || model.WhiteBalance.bEnabled == 1;
}

} // namespace

// The names match but for backlight compensation, whose range is the model's HDR entry.
const PropRange &RangeOf(const CameraModel &model, CameraProperty property)
{
    switch (property) {
    case P::Brightness:
        return model.Brightness;
    case P::Contrast:
        return model.Contrast;
    case P::Hue:
        return model.Hue;
    case P::Saturation:
        return model.Saturation;
    case P::Sharpness:
        return model.Sharpness;
    case P::Gamma:
        return model.Gamma;
    case P::WhiteBalance:
        return model.WhiteBalance;
    case P::BacklightCompensation:
        return model.HDR;
    case P::Gain:
        return model.Gain;
    case P::Pan:
        return model.Pan;
    case P::Tilt:
        return model.Tilt;
    case P::Roll:
        return model.Roll;
    case P::Zoom:
        return model.Zoom;
    case P::Exposure:
        return model.Exposure;
    case P::Iris:
        return model.Iris;
    case P::Focus:
        return model.Focus;
    }
    // Reached only by a value that no case names; the reference returned must still refer to some
    // entry.
    return model.Brightness;
}

CameraValues WithinModelRanges(CameraValues values, const CameraModel &model)
{
    for (const CameraProperty property : kApplyOrder) {
        // Any flag other than 1 becomes 0, so 2 or -1 ends as 0.
        if (int32_t *flag = AutoFlagOf(values, property))
            *flag = *flag == 1 ? 1 : 0;
        const PropRange &range = RangeOf(model, property);
        // A disabled entry with equal bounds leaves the value alone: with 0 to 0, a stored 50
        // stays 50 and isn't forced to the default. An enabled entry with equal bounds still
        // clamps.
        if (range.bEnabled == 0 && range.nMin == range.nMax)
            continue;
        // The default lies between the two: never an empty range.
        const int32_t low = std::min(range.nMin, range.nDefault);
        const int32_t high = std::max(range.nMax, range.nDefault);
        int32_t &value = ValueOf(values, property);
        // std::clamp needs low <= high. With a range of 0 to 100 and a default of 120, high is
        // 120, so 150 becomes 120.
        value = std::clamp(value, low, high);
    }
    return values;
}

void RunOnDevice(CaptureDevice &device, const CameraCommand &command)
{
    // Failures are silent: the value stays remembered.
    switch (command.kind) {
    case CameraCommand::Kind::Property:
        device.setProperty(command.property, command.value, command.mode);
        return;
    case CameraCommand::Kind::PushWhiteBalance:
        device.pushWhiteBalance();
        return;
    // execute() and ApplyAllOnDevice both divert reports before they get here.
    case CameraCommand::Kind::Report:
        return;
    }
}

CameraControls::CameraControls(CameraValues &values, CameraPorts ports, CameraCommandWorker::Timing timing)
    : values_(values), ports_(std::move(ports))
{
    // Created last, once ports_ is set, because the callback reads it from the worker's thread.
    // The callback holds `this`, so the object must stay in place while the worker lives.
    worker_ = std::make_unique<CameraCommandWorker>(
        [this](const CameraCommand &command) { execute(command); }, std::move(timing));
}

CameraControls::~CameraControls()
{
    // Ends the worker's thread before the members that execute() uses are destroyed.
    stop();
}

void CameraControls::stop()
{
    worker_->stop();
}

const CameraModel &CameraControls::model() const
{
    // modelIndex_ must be a valid index into g_CameraModels.
    return g_CameraModels[static_cast<std::size_t>(modelIndex_)];
}

// A port that isn't set counts as false. Set() asks anew on each call, so a changed route applies
// from the next property on.
RouteState CameraControls::routeState() const
{
    RouteState state;
    state.hidCameraControl = ports_.hidCameraControl && ports_.hidCameraControl();
    state.sampling = ports_.sampling && ports_.sampling();
    state.deviceOpen = ports_.deviceOpen && ports_.deviceOpen();
    return state;
}

void CameraControls::execute(const CameraCommand &command)
{
    if (command.kind == CameraCommand::Kind::Report) {
        if (ports_.writeReport)
            ports_.writeReport(command.report);
        return;
    }
    // The lambda refers to the command without copying it, so withDevice has to run it before
    // returning.
    if (ports_.withDevice)
        ports_.withDevice([&command](CaptureDevice &device) { RunOnDevice(device, command); });
}

// The value is stored as given, without clamping here, and before anything is posted. Storing and
// sending are separate parts of the plan.
void CameraControls::Set(CameraProperty property, int32_t value, int32_t autoFlag)
{
    const SetterPlan plan = PlanSetter(property, value, autoFlag, routeState(), model());
    if (plan.store) {
        ValueOf(values_, property) = value;
        if (int32_t *flag = AutoFlagOf(values_, property))
            *flag = autoFlag;
    }
    for (const CameraCommand &command : plan.commands)
        worker_->post(command);
}

void CameraControls::PushWhiteBalance()
{
    for (const CameraCommand &command : PlanPushWhiteBalance(routeState()).commands)
        worker_->post(command);
}

void CameraControls::ApplyAll(const CameraValues &values)
{
    const CameraValues sent = values; // `values` may be the camera values themselves
    for (const CameraProperty property : kApplyOrder)
        if (InApplyAll(model(), property))
            Set(property, ValueOf(sent, property), AutoFlagIn(sent, property));
}

// Here bEnabled gates every property. A white balance entry of 2 is sent here but not by ApplyAll,
// while a Gain entry of 0 is sent by ApplyAll but not here.
void CameraControls::ApplyEnabledRows(const CameraValues &values)
{
    const CameraValues sent = values;
    for (const CameraProperty property : kDialogOrder)
        if (RangeOf(model(), property).bEnabled != 0)
            Set(property, ValueOf(sent, property), AutoFlagIn(sent, property));
}

// Stores nothing: plan.store is ignored, and only the commands are used.
void CameraControls::ApplyAllOnDevice(CaptureDevice &device, const CameraModel &model,
                                      const CameraValues &values, const RouteState &state,
                                      CameraCommandWorker &worker)
{
    RouteState opened = state;
    // The caller already holds the device, so the plans are made for an open one whatever `state`
    // says.
    opened.deviceOpen = true;
    for (const CameraProperty property : kApplyOrder) {
        if (!InApplyAll(model, property))
            continue;
        const SetterPlan plan =
            PlanSetter(property, ValueOf(values, property), AutoFlagIn(values, property), opened, model);
        for (const CameraCommand &command : plan.commands) {
            // Reports keep the worker's spacing, so one may go out after the direct calls of later
            // properties.
            if (command.kind == CameraCommand::Kind::Report)
                worker.post(command);
            else
                RunOnDevice(device, command);
        }
    }
}

const std::array<CameraProperty, 16> &CameraControls::ApplyOrder()
{
    return kApplyOrder;
}

const std::array<CameraProperty, 16> &CameraControls::DialogOrder()
{
    return kDialogOrder;
}

} // namespace divari
