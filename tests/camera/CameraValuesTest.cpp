/*
 * Checks how camera values come out of a model entry: DefaultCameraValues reads the defaults,
 * WithinModelRanges holds stored values to the entry. The first test ties each value to its source
 * with a made-up model, the second compares results for real entries of g_CameraModels. The last
 * one starts from those defaults and changes one field at a time. Models are picked by table
 * index, so reordering g_CameraModels breaks these tests.
 */
#include "camera/CameraValues.h"

#include "camera/CameraControls.h"
#include "models/CameraModels.h"

#include <gtest/gtest.h>

namespace divari {
namespace {

// Every property gets a different default, so a value taken from the wrong
// range shows up.
TEST(DefaultCameraValues, EachValueComesFromItsOwnRange)
{
    CameraModel m{};
    int32_t next = 100;
    // Each call hands out the next number as the default, so the expected values below depend on
    // the order of these assignments: a range inserted in the middle shifts every later number.
    auto range = [&next]() { return PropRange{-1000, next++, 1000, 1}; };
    m.Brightness = range();   // 100
    m.Contrast = range();     // 101
    m.Hue = range();          // 102
    m.Saturation = range();   // 103
    m.Sharpness = range();    // 104
    m.Gamma = range();        // 105
    m.WhiteBalance = range(); // 106
    // 7 here and 8 below must come through as they are; it is WithinModelRanges that turns a flag
    // other than 1 into 0.
    m.wbAutoDefault = 7;
    m.HDR = range();          // 107
    m.Gain = range();         // 108
    m.Pan = range();          // 109
    m.Tilt = range();         // 110
    m.Roll = range();         // 111
    m.Zoom = range();         // 112
    m.Exposure = range();     // 113
    m.exposureAutoDefault = 8;
    m.Iris = range();         // 114
    m.Focus = range();        // 115
    m.RecSpeed = range();     // 116

    CameraValues expected;
    expected.brightness = 100;
    expected.contrast = 101;
    expected.hue = 102;
    expected.saturation = 103;
    expected.sharpness = 104;
    expected.gamma = 105;
    expected.whiteBalance = 106;
    expected.whiteBalanceAuto = 7;
    // Taken from the HDR range; the two names differ.
    expected.backlightCompensation = 107;
    expected.gain = 108;
    expected.pan = 109;
    expected.tilt = 110;
    expected.roll = 111;
    expected.zoom = 112;
    expected.exposure = 113;
    expected.exposureAuto = 8;
    expected.iris = 114;
    expected.focus = 115;
    expected.recordFps = 116;
    EXPECT_EQ(DefaultCameraValues(m), expected);
}

TEST(DefaultCameraValues, KnownModels)
{
    // Gen Cam V4: automatic white balance and exposure on.
    CameraValues v4;
    // Fields not set here keep what a fresh CameraValues holds, so changing those initial values
    // changes what this test expects.
    v4.contrast = 32;
    v4.saturation = 64;
    v4.sharpness = 3;
    v4.gamma = 100;
    v4.whiteBalance = 4600;
    v4.whiteBalanceAuto = 1;
    v4.backlightCompensation = 1;
    v4.exposure = -6;
    v4.exposureAuto = 1;
    v4.recordFps = 60;
    EXPECT_EQ(DefaultCameraValues(g_CameraModels[11]), v4);

    // QG-470WKS: the zoom default stays 0 although the range starts at 1;
    // greyed-out gamma still gives its default.
    CameraValues qg;
    qg.brightness = 10;
    qg.contrast = 13;
    qg.hue = 1;
    qg.saturation = 10;
    qg.sharpness = 15;
    qg.gamma = 1;
    qg.backlightCompensation = 2;
    qg.gain = 10;
    qg.exposureAuto = 1;
    qg.recordFps = 60;
    EXPECT_EQ(DefaultCameraValues(g_CameraModels[14]), qg);

    // RMS-3000: nothing but the recording rate.
    CameraValues rms;
    rms.recordFps = 60;
    EXPECT_EQ(DefaultCameraValues(g_CameraModels[4]), rms);

    // QD-410WKS records at 30 by default.
    EXPECT_EQ(DefaultCameraValues(g_CameraModels[0]).recordFps, 30);
    EXPECT_EQ(DefaultCameraValues(g_CameraModels[0]).exposure, -10);
}

// Stored values as a model takes them: held within its entry's range, an
// automatic flag other than 1 as manual.
TEST(WithinModelRanges, HoldsStoredValuesToTheModel)
{
    struct Case {
        const char *what;
        int model;
        // A member pointer lets one loop set any of the values, the automatic flags included.
        int32_t CameraValues::*field;
        int32_t stored;
        int32_t taken;
    };
    // For zoom on model 14 the default 0 lies below the range's minimum 1 and becomes the lower
    // bound: -3 gives 0, not 1, while 99 gives the maximum 30. Exposure on model 0 runs from -14
    // to -5, so a stored 0 is too high and becomes -5.
    const Case cases[] = {
        {"above the maximum", 0, &CameraValues::brightness, 9999, 250},
        {"below the minimum", 0, &CameraValues::contrast, -1, 0},
        {"inside", 0, &CameraValues::saturation, 77, 77},
        {"a missing exposure (0) above -5", 0, &CameraValues::exposure, 0, -5},
        {"exposure below -14", 0, &CameraValues::exposure, -99, -14},
        {"disabled entry with a range", 0, &CameraValues::roll, 9, 3},
        {"a default below the minimum stays", 14, &CameraValues::zoom, 0, 0},
        {"below that default", 14, &CameraValues::zoom, -3, 0},
        {"above the zoom range", 14, &CameraValues::zoom, 99, 30},
        {"no such property: kept", 0, &CameraValues::pan, 12345, 12345},
        {"auto 1", 12, &CameraValues::whiteBalanceAuto, 1, 1},
        {"auto 2 is manual", 12, &CameraValues::whiteBalanceAuto, 2, 0},
        {"auto -1 is manual", 12, &CameraValues::exposureAuto, -1, 0},
        {"auto 7 without the property", 10, &CameraValues::exposureAuto, 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CameraModel &model = g_CameraModels[static_cast<std::size_t>(c.model)];
        // Both sides start from the defaults, so a change to a field other than the tested one
        // shows up. This needs defaults that pass through WithinModelRanges unaltered.
        CameraValues stored = DefaultCameraValues(model);
        stored.*c.field = c.stored;
        CameraValues expected = DefaultCameraValues(model);
        expected.*c.field = c.taken;
        EXPECT_EQ(WithinModelRanges(stored, model), expected);
    }
}

} // namespace
} // namespace divari
