/*
 * Decides how each camera property reaches the camera and what a setter has to do for it. RouteFor
 * picks a route from the property table and the route state; PlanSetter turns that route into a
 * plan, a store flag and the commands to send. Planning changes nothing and calls no device: the
 * caller stores the value and sends the commands. The accessors at the end map a property to its
 * field in the camera values.
 */
#include "camera/CameraRoutes.h"

#include "camera/CameraValues.h"
#include "models/CameraModels.h"

#include <algorithm>

namespace divari {

namespace {

constexpr uint8_t kReportId = 0x01;

// The property table: the HID route and whether the frame-marker watcher
// leaves the property only remembered.
struct PropertyRow {
    CameraProperty property;
    uint8_t reportCode; // 0: no report, remembered only under the HID route
    bool rememberedWhileSampling;
};

constexpr std::array<PropertyRow, 16> kRows = {{
    {CameraProperty::Brightness, 0x05, true},
    {CameraProperty::Contrast, 0x06, true},
    {CameraProperty::Hue, 0x07, true},
    {CameraProperty::Saturation, 0x08, true},
    {CameraProperty::Sharpness, 0x09, false},
    {CameraProperty::Gamma, 0x0A, false},
    {CameraProperty::WhiteBalance, 0, false},
    {CameraProperty::BacklightCompensation, 0x0F, false},
    {CameraProperty::Gain, 0x10, false},
    {CameraProperty::Pan, 0, false},
    {CameraProperty::Tilt, 0, false},
    {CameraProperty::Roll, 0, true},
    {CameraProperty::Zoom, 0, false},
    {CameraProperty::Exposure, 0x0D, false},
    {CameraProperty::Iris, 0, false},
    {CameraProperty::Focus, 0, false},
}};

// The search result is used unchecked, so every property passed in needs a row in kRows.
const PropertyRow &RowOf(CameraProperty property)
{
    return *std::find_if(kRows.begin(), kRows.end(),
                         [property](const PropertyRow &row) { return row.property == property; });
}

// Must name the same properties as AutoFlagOf, or a flag would be stored but not acted on, or the
// reverse.
bool HasAutoFlag(CameraProperty property)
{
    return property == CameraProperty::WhiteBalance || property == CameraProperty::Exposure;
}

CameraCommand ReportCommand(uint8_t code, int32_t value)
{
    CameraCommand command;
    command.kind = CameraCommand::Kind::Report;
    command.report = CameraControlReport(code, value);
    return command;
}

} // namespace

// The HID flag is tested first and outweighs sampling: with both set, the brightness still goes
// out as report 0x05. With sampling alone the brightness is only remembered, while the sharpness
// goes to the framework.
CameraRoute RouteFor(CameraProperty property, const RouteState &state)
{
    const PropertyRow &row = RowOf(property);
    if (state.hidCameraControl)
        return row.reportCode != 0 ? CameraRoute::Report : CameraRoute::Remembered;
    if (state.sampling && row.rememberedWhileSampling)
        return CameraRoute::Remembered;
    return CameraRoute::Framework;
}

std::optional<uint8_t> ReportCodeFor(CameraProperty property)
{
    const uint8_t code = RowOf(property).reportCode;
    if (code == 0)
        return std::nullopt;
    return code;
}

// Four bytes: the report id, a zero, the code and the value held to 0..255. Code 0x05 with value
// 300 gives 01 00 05 FF, and with -5 it gives 01 00 05 00. CameraCommandWorker::SameTarget
// compares the third byte, so the code must stay there.
CameraReport CameraControlReport(uint8_t code, int32_t value)
{
    return {kReportId, 0x00, code, static_cast<uint8_t>(std::clamp<int32_t>(value, 0, 255))};
}

SetterPlan PlanSetter(CameraProperty property, int32_t value, int32_t autoFlag, const RouteState &state,
                      const CameraModel &model)
{
    SetterPlan plan;
    // Only a flag of exactly 1 means automatic; 2 would count as manual.
    const bool automatic = HasAutoFlag(property) && autoFlag == 1;
    // A manual exposure of a model without the exposure control is the
    // table's 0, 2^0 s: the camera would drop to a frame a second.
    const bool sendable =
        !(property == CameraProperty::Exposure && !automatic && model.Exposure.bEnabled == 0);
    switch (RouteFor(property, state)) {
    case CameraRoute::Report:
        plan.store = true;
        if (sendable) {
            // RouteFor gives the report route only where the row has a code, so the optional is
            // filled here.
            const uint8_t code = *ReportCodeFor(property);
            plan.commands.push_back(ReportCommand(code, value));
            // The exposure goes out as two reports with the same value, the table's code first.
            if (property == CameraProperty::Exposure)
                plan.commands.push_back(ReportCommand(kExposureSecondCode, value));
        }
        return plan;
    case CameraRoute::Remembered:
        plan.store = true;
        return plan;
    case CameraRoute::Framework:
        // Unlike the other routes, this one does not even remember the value when no device is
        // open.
        if (!state.deviceOpen)
            return plan;
        plan.store = true;
        if (sendable) {
            // The kind is not set here: the plan relies on a new CameraCommand being a property
            // call.
            CameraCommand command;
            command.property = property;
            command.value = value;
            command.mode = automatic ? PropertyMode::Auto : PropertyMode::Manual;
            plan.commands.push_back(command);
        }
        return plan;
    }
    return plan;
}

// Leaves the store flag alone, as a push has no value to remember. The HID route sends its report
// whether or not a device is open; without that route and without a device the plan stays empty.
SetterPlan PlanPushWhiteBalance(const RouteState &state)
{
    SetterPlan plan;
    if (state.hidCameraControl) {
        plan.commands.push_back(ReportCommand(kWhiteBalanceCode, 1));
    } else if (state.deviceOpen) {
        CameraCommand command;
        command.kind = CameraCommand::Kind::PushWhiteBalance;
        command.property = CameraProperty::WhiteBalance;
        plan.commands.push_back(command);
    }
    return plan;
}

// Returns a reference so that a setter can write through it. A value outside the enumeration falls
// back to the brightness.
int32_t &ValueOf(CameraValues &values, CameraProperty property)
{
    switch (property) {
    case CameraProperty::Brightness:
        return values.brightness;
    case CameraProperty::Contrast:
        return values.contrast;
    case CameraProperty::Hue:
        return values.hue;
    case CameraProperty::Saturation:
        return values.saturation;
    case CameraProperty::Sharpness:
        return values.sharpness;
    case CameraProperty::Gamma:
        return values.gamma;
    case CameraProperty::WhiteBalance:
        return values.whiteBalance;
    case CameraProperty::BacklightCompensation:
        return values.backlightCompensation;
    case CameraProperty::Gain:
        return values.gain;
    case CameraProperty::Pan:
        return values.pan;
    case CameraProperty::Tilt:
        return values.tilt;
    case CameraProperty::Roll:
        return values.roll;
    case CameraProperty::Zoom:
        return values.zoom;
    case CameraProperty::Exposure:
        return values.exposure;
    case CameraProperty::Iris:
        return values.iris;
    case CameraProperty::Focus:
        return values.focus;
    }
    return values.brightness;
}

int32_t ValueOf(const CameraValues &values, CameraProperty property)
{
    // The cast lets both overloads share one switch; the field is only read, and a copy is
    // returned.
    return ValueOf(const_cast<CameraValues &>(values), property);
}

// Points into `values`, or is null where the property has no automatic mode, so callers test it
// before writing.
int32_t *AutoFlagOf(CameraValues &values, CameraProperty property)
{
    if (property == CameraProperty::WhiteBalance)
        return &values.whiteBalanceAuto;
    if (property == CameraProperty::Exposure)
        return &values.exposureAuto;
    return nullptr;
}

} // namespace divari
