#pragma once

#include "platform/CaptureBackend.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace divari {

struct CameraModel;
struct CameraValues;

// How a property setter reaches the camera.
enum class CameraRoute {
    Framework,  // the device's property interface (V4L2 controls)
    Report,     // control reports to the camera head's HID interface
    Remembered, // stored, nothing sent
};

// What decides the route at the moment of a call.
struct RouteState {
    bool hidCameraControl = false; // the camera head's control interface is open
    bool sampling = false;         // the frame-marker watcher runs (generic box, no interface)
    bool deviceOpen = false;       // a camera is connected
};

CameraRoute RouteFor(CameraProperty property, const RouteState &state);

// The property's control report code; none for the properties without a
// report. Exposure's is the first of its two (0x0D, then 0x0E).
std::optional<uint8_t> ReportCodeFor(CameraProperty property);

inline constexpr uint8_t kExposureSecondCode = 0x0E;
inline constexpr uint8_t kWhiteBalanceCode = 0x0B;

using CameraReport = std::array<uint8_t, 4>;

// 01 00 code value; the value is clamped to one byte (300 goes as 0xFF, -1
// as 0x00) so that it never wraps round to an unrelated setting.
CameraReport CameraControlReport(uint8_t code, int32_t value);

// One piece of device work.
struct CameraCommand {
    enum class Kind { Property, PushWhiteBalance, Report };
    Kind kind = Kind::Property;
    CameraProperty property = CameraProperty::Brightness;
    int32_t value = 0;
    PropertyMode mode = PropertyMode::Manual;
    CameraReport report{};

    bool operator==(const CameraCommand &) const = default;
};

// What a setter does: whether it stores the value, and the device work.
struct SetterPlan {
    bool store = false;
    std::vector<CameraCommand> commands;

    bool operator==(const SetterPlan &) const = default;
};

// The plan of a setter call with `value` and, for white balance and
// exposure, `autoFlag` (1 automatic, anything else manual). A manual
// exposure is not sent for a model whose exposure entry is disabled: its
// value of 0 would be a second-long exposure.
SetterPlan PlanSetter(CameraProperty property, int32_t value, int32_t autoFlag, const RouteState &state,
                      const CameraModel &model);

// The plan of the one-push white balance; it stores nothing.
SetterPlan PlanPushWhiteBalance(const RouteState &state);

// The camera value field of a property.
int32_t &ValueOf(CameraValues &values, CameraProperty property);
int32_t ValueOf(const CameraValues &values, CameraProperty property);
// The automatic flag field that travels with a property; null for the others.
int32_t *AutoFlagOf(CameraValues &values, CameraProperty property);

} // namespace divari
