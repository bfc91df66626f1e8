/*
 * Compares routing decisions and setter plans with tables of expected results, without opening a
 * camera. RouteFor picks a route from a property and three flags; PlanSetter adds the value, the
 * automatic flag and the model and gives a SetterPlan, which is compared as a whole. Report and
 * Property build the commands expected in those plans. The last test covers the lookup from a
 * property to its field in CameraValues.
 */
#include "camera/CameraRoutes.h"

#include "camera/CameraValues.h"
#include "models/CameraModels.h"

#include <gtest/gtest.h>

namespace divari {
namespace {

using P = CameraProperty;
using R = CameraRoute;

// These are positions in g_CameraModels, so reordering that table silently points the cases below
// at other models.
constexpr int kGenUvc = 8;
constexpr int kGenVideoV3 = 10; // exposure entry all zero
constexpr int kGenHdV5 = 12;

const CameraModel &Model(int index)
{
    return g_CameraModels[static_cast<std::size_t>(index)];
}

TEST(CameraRoutes, PropertyTable)
{
    // With neither flag set every property is expected to take the framework route, so that case
    // has no column here.
    struct Row {
        P property;
        R hid;      // with the camera head's control interface
        R sampling; // with the frame-marker watcher
    };
    const Row rows[] = {
        {P::Brightness, R::Report, R::Remembered},
        {P::Contrast, R::Report, R::Remembered},
        {P::Hue, R::Report, R::Remembered},
        {P::Saturation, R::Report, R::Remembered},
        {P::Sharpness, R::Report, R::Framework},
        {P::Gamma, R::Report, R::Framework},
        {P::WhiteBalance, R::Remembered, R::Framework},
        {P::BacklightCompensation, R::Report, R::Framework},
        {P::Gain, R::Report, R::Framework},
        {P::Pan, R::Remembered, R::Framework},
        {P::Tilt, R::Remembered, R::Framework},
        {P::Roll, R::Remembered, R::Remembered},
        {P::Zoom, R::Remembered, R::Framework},
        {P::Exposure, R::Report, R::Framework},
        {P::Iris, R::Remembered, R::Framework},
        {P::Focus, R::Remembered, R::Framework},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.property));
        // The flags are positional: the head's control interface, the frame-marker watcher, and
        // whether a camera is there.
        EXPECT_EQ(RouteFor(row.property, {false, false, true}), R::Framework);
        EXPECT_EQ(RouteFor(row.property, {true, false, true}), row.hid);
        EXPECT_EQ(RouteFor(row.property, {false, true, true}), row.sampling);
        // The HID flag comes first.
        EXPECT_EQ(RouteFor(row.property, {true, true, true}), row.hid);
    }
}

TEST(CameraRoutes, ReportValueIsClampedToOneByte)
{
    struct Case {
        int32_t value;
        uint8_t byte;
    };
    // Clamping differs from cutting off the high bits: 300 cut to one byte would give 0x2C, the
    // byte of 44, and -1 would give 0xFF. The expected bytes are 0xFF and 0x00.
    for (const Case c : {Case{0, 0x00}, Case{44, 0x2C}, Case{255, 0xFF}, Case{256, 0xFF}, Case{300, 0xFF},
                         Case{-1, 0x00}, Case{-10, 0x00}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CameraControlReport(0x05, c.value), (CameraReport{0x01, 0x00, 0x05, c.byte}));
    }
}

// Takes the byte as it should appear after clamping, so a case that sets 300 expects 0xFF here.
// The property, value and mode keep their defaults.
CameraCommand Report(uint8_t code, uint8_t byte)
{
    CameraCommand command;
    command.kind = CameraCommand::Kind::Report;
    command.report = {0x01, 0x00, code, byte};
    return command;
}

// The kind is not set, so these expectations lean on the default kind of a CameraCommand.
CameraCommand Property(P property, int32_t value, PropertyMode mode)
{
    CameraCommand command;
    command.property = property;
    command.value = value;
    command.mode = mode;
    return command;
}

TEST(CameraRoutes, SetterPlans)
{
    const RouteState hid{true, false, true};
    const RouteState framework{false, false, true};
    const RouteState sampling{false, true, true};
    // The cleared third flag stands for no camera, whatever the other two say.
    const RouteState none{false, false, false};
    struct Case {
        const char *what;
        P property;
        int32_t value;
        int32_t autoFlag;
        RouteState state;
        int model;
        // The plan's first member tells whether the value is stored, the second lists the commands
        // in sending order. {true, {}} therefore means remembered but not sent.
        SetterPlan plan;
    };
    // The automatic flag counts just for white balance and exposure here, and the value 1 alone
    // switches it on: 2 gives a manual command. A manual exposure on a model whose exposure entry
    // is all zero is stored but sends nothing, while Roll, also disabled on its model, is still
    // sent.
    const Case cases[] = {
        {"brightness 300 as a report", P::Brightness, 300, 0, hid, kGenUvc, {true, {Report(0x05, 0xFF)}}},
        {"zoom is only remembered", P::Zoom, 5, 0, hid, kGenUvc, {true, {}}},
        {"exposure goes twice",
         P::Exposure,
         80,
         0,
         hid,
         kGenUvc,
         {true, {Report(0x0D, 80), Report(0x0E, 80)}}},
        {"white balance automatic",
         P::WhiteBalance,
         4600,
         1,
         framework,
         kGenHdV5,
         {true, {Property(P::WhiteBalance, 4600, PropertyMode::Auto)}}},
        {"white balance 2 is manual",
         P::WhiteBalance,
         4600,
         2,
         framework,
         kGenHdV5,
         {true, {Property(P::WhiteBalance, 4600, PropertyMode::Manual)}}},
        {"white balance 0 is manual",
         P::WhiteBalance,
         4600,
         0,
         framework,
         kGenHdV5,
         {true, {Property(P::WhiteBalance, 4600, PropertyMode::Manual)}}},
        {"the auto flag of other properties means nothing",
         P::Gain,
         5,
         1,
         framework,
         kGenHdV5,
         {true, {Property(P::Gain, 5, PropertyMode::Manual)}}},
        {"sampling remembers brightness", P::Brightness, 5, 0, sampling, kGenUvc, {true, {}}},
        {"sampling still sends gamma",
         P::Gamma,
         5,
         0,
         sampling,
         kGenUvc,
         {true, {Property(P::Gamma, 5, PropertyMode::Manual)}}},
        {"no camera: nothing stored or sent", P::Brightness, 5, 0, none, kGenHdV5, {false, {}}},
        {"no camera: remembered only still stores",
         P::Brightness,
         5,
         0,
         {false, true, false},
         kGenUvc,
         {true, {}}},
        {"no manual exposure of a disabled entry", P::Exposure, 0, 0, framework, kGenVideoV3, {true, {}}},
        {"its automatic flag still goes",
         P::Exposure,
         0,
         1,
         framework,
         kGenVideoV3,
         {true, {Property(P::Exposure, 0, PropertyMode::Auto)}}},
        {"other disabled entries are still sent",
         P::Roll,
         2,
         0,
         framework,
         kGenHdV5,
         {true, {Property(P::Roll, 2, PropertyMode::Manual)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlanSetter(c.property, c.value, c.autoFlag, c.state, Model(c.model)), c.plan);
    }
}

TEST(CameraRoutes, PushWhiteBalancePlans)
{
    // Pushing white balance stores no value, so the first member is false even when a command goes
    // out. The sampling flag does not hold the push back, unlike a brightness setter, and without
    // a camera the plan is empty.
    EXPECT_EQ(PlanPushWhiteBalance({true, false, true}), (SetterPlan{false, {Report(0x0B, 0x01)}}));
    CameraCommand push;
    push.kind = CameraCommand::Kind::PushWhiteBalance;
    push.property = P::WhiteBalance;
    EXPECT_EQ(PlanPushWhiteBalance({false, true, true}), (SetterPlan{false, {push}}));
    EXPECT_EQ(PlanPushWhiteBalance({false, false, false}), SetterPlan{});
}

TEST(CameraRoutes, ValueFieldsAreDistinct)
{
    CameraValues values;
    int32_t next = 1;
    // Relies on the enumerators running without gaps from 0 to Focus. Each property writes its own
    // number, so Roll, at 11, leaves 12 in its field; a field shared with a later property would
    // show the later number. recordFps belongs to no property and has to stay 0.
    for (int p = 0; p <= static_cast<int>(P::Focus); ++p)
        ValueOf(values, static_cast<P>(p)) = next++;
    EXPECT_EQ(values.brightness, 1);
    EXPECT_EQ(values.backlightCompensation, 8);
    EXPECT_EQ(values.roll, 12);
    EXPECT_EQ(values.focus, 16);
    EXPECT_EQ(values.recordFps, 0);
    // The addresses are compared, not the flags' values, so a pointer to a copy or to the other
    // flag would fail. Null marks a property without an automatic mode.
    EXPECT_EQ(AutoFlagOf(values, P::WhiteBalance), &values.whiteBalanceAuto);
    EXPECT_EQ(AutoFlagOf(values, P::Exposure), &values.exposureAuto);
    EXPECT_EQ(AutoFlagOf(values, P::Gain), nullptr);
}

} // namespace
} // namespace divari
