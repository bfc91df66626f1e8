#include "models/CameraModels.h"

#include "capture/KnownDevice.h"

#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace divari {
namespace {

// Formats a range the way the model rows are written by hand: "min..max,def",
// " off" when greyed out, "-" when the model lacks the property.
std::string FormatRange(const PropRange &r)
{
    if (r.nMin == 0 && r.nDefault == 0 && r.nMax == 0 && r.bEnabled == 0)
        return "-";
    std::string text = std::to_string(r.nMin) + ".." + std::to_string(r.nMax) + "," + std::to_string(r.nDefault);
    if (r.bEnabled == 0)
        text += " off";
    else if (r.bEnabled != 1)
        text += " enabled=" + std::to_string(r.bEnabled);
    return text;
}

// "WxH@fps; ..." for the leading real entries; anything non-zero after the
// list's end is reported too.
std::string FormatResolutions(const CameraModel &m)
{
    std::string text;
    bool ended = false;
    for (const ResolutionEntry &e : m.Resolution) {
        const bool zero = e.nWidth == 0 && e.nHeight == 0 && e.dFps == 0.0;
        if (zero) {
            ended = true;
            continue;
        }
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s%s%dx%d@%g", text.empty() ? "" : "; ",
                      ended ? "after end: " : "", e.nWidth, e.nHeight, e.dFps);
        text += buffer;
    }
    return text;
}

std::string FormatFlags(const CameraModel &m)
{
    return std::to_string(m.spare1) + " " + std::to_string(m.camCtrlAvail) + " " + std::to_string(m.wbAutoDefault)
        + " " + std::to_string(m.exposureAutoDefault) + " " + std::to_string(m.sdPicture);
}

// Columns in the order of the model rows: Brightness, Contrast, Hue,
// Saturation, Sharpness, Gamma, WhiteBalance, HDR, Gain, Roll, Zoom,
// Exposure, RecSpeed.
std::string FormatRanges(const CameraModel &m)
{
    const PropRange *columns[] = {&m.Brightness, &m.Contrast, &m.Hue, &m.Saturation, &m.Sharpness,
                                  &m.Gamma, &m.WhiteBalance, &m.HDR, &m.Gain, &m.Roll,
                                  &m.Zoom, &m.Exposure, &m.RecSpeed};
    std::string text;
    for (const PropRange *column : columns)
        text += (text.empty() ? "" : " | ") + FormatRange(*column);
    return text;
}

struct ExpectedRow {
    const char *name;
    const char *resolutions;
    const char *flags; // spare1 camCtrlAvail wbAutoDefault exposureAutoDefault sdPicture
    const char *ranges;
};

constexpr const char *kOnlyRecordSpeed = "- | - | - | - | - | - | - | - | - | 0..3,0 off | - | - | 1..60,60";

const ExpectedRow kExpected[kCameraModelCount] = {
    {"QD-410WKS", "1920x1080@30", "1 1 0 0 0",
     "0..250,0 | 0..250,128 | 0..250,0 | 0..250,60 | 0..250,96 | - | - | 0..1,0 | 0..19,0 | 0..3,0 off | - | -14..-5,-10 | 1..60,30"},
    {"QD-470WKS", "1280x720@60", "1 1 0 0 0",
     "0..250,0 | 0..250,128 | 0..250,0 | 0..250,60 | 0..250,96 | - | - | 0..1,0 | 0..19,0 | 0..3,0 off | - | -14..-5,-10 | 1..60,60"},
    {"QD-470WKS V1", "1920x1080@30", "1 1 0 0 0",
     "0..250,0 | 0..250,128 | 0..250,0 | 0..250,60 | 0..250,96 | - | - | 0..1,0 | 0..19,0 | 0..3,0 off | - | -14..-5,-10 | 1..60,60"},
    {"RMS5100XT", "1280x720@60", "1 1 0 0 0", kOnlyRecordSpeed},
    {"RMS-3000", "1280x720@60", "1 1 0 0 0", kOnlyRecordSpeed},
    {"TMS-3000", "1280x720@60", "1 1 0 0 0", kOnlyRecordSpeed},
    {"TMS-3000 ", "1280x720@60", "1 0 0 0 0", kOnlyRecordSpeed},
    {"PLX-3000QF", "1280x720@60", "1 0 0 0 0", kOnlyRecordSpeed},
    {"Gen UVC Capture Cam1", "720x480@60", "1 0 0 0 1",
     "0..255,150 | 0..255,133 | 0..255,22 | 0..255,118 | 0..255,128 | 0..7,4 | - | - | - | 0..3,0 off | - | 1..250,80 | 1..60,60"},
    {"Gen PAL Capture Cam2", "720x576@60", "1 0 0 0 1",
     "0..255,150 | 0..255,128 | 0..255,0 | 0..255,118 | 0..255,128 | 0..7,4 off | - | - | - | 0..3,0 off | - | 1..250,24 | 1..60,60"},
    {"Gen Video Camera V3", "640x480@30", "0 1 1 0 1",
     "-10..10,0 | -20..20,14 | -5..5,0 | 0..10,5 | 0..10,6 | - | - | 0..1,0 | 32..48,34 | 0..3,0 off | - | - | 1..60,60"},
    {"Gen Cam V4", "1920x1080@30; 1280x720@30", "2 1 1 1 0",
     "-64..64,0 | 0..64,32 | -40..40,0 | 0..128,64 | 0..6,3 | 72..500,100 | 2800..6500,4600 | 0..2,1 | 0..100,0 | 0..3,0 off | - | -13..-1,-6 | 1..60,60"},
    {"Gen HD Cam V5", "1280x720@60; 1920x1080@30; 640x480@120", "2 1 1 1 0",
     "-64..64,0 | 0..64,32 | -40..40,0 | 0..128,70 | 0..6,6 | 72..500,80 | 2800..6500,4600 | 0..2,2 | 0..100,0 | 0..3,0 off | - | -13..-1,-6 | 1..60,60"},
    {"CELLPROBER-CAMX", "1920x1080@30", "1 1 0 0 0",
     "0..250,0 | 0..250,128 | 0..250,0 | 0..250,128 | 0..250,96 | - | - | 0..1,0 | 0..19,0 | 0..3,0 off | - | -14..-5,-10 | 1..30,30"},
    {"QG-470WKS", "1280x720@60", "1 1 0 1 0",
     "0..20,10 | 0..50,13 | 0..1,1 | 0..20,10 | 0..50,15 | 0..4,1 off | - | 0..3,2 | 0..10,10 | 0..3,0 | 1..30,0 | - | 1..60,60"},
    {"QE-410WKS", "1920x1080@30", "1 1 0 1 0",
     "0..20,10 | 0..50,5 | 0..1,1 | 0..20,10 | 0..50,15 | 0..4,1 off | - | 0..3,0 | 0..10,10 | 0..3,0 | 1..30,0 | - | 1..30,30"},
};

bool AllZero(const PropRange &r)
{
    return r.nMin == 0 && r.nDefault == 0 && r.nMax == 0 && r.bEnabled == 0;
}

TEST(CameraModels, EveryRowMatchesTheModelList)
{
    for (int i = 0; i < kCameraModelCount; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const CameraModel &m = g_CameraModels[i];
        const ExpectedRow &expected = kExpected[i];

        // The name must end with its NUL inside the buffer; the byte-wise
        // compare also catches a blank lost or gained at the end.
        ASSERT_LT(strnlen(m.szName, sizeof m.szName), sizeof m.szName);
        EXPECT_EQ(std::string(m.szName), expected.name);
        // The rest of the name buffer is clean, as the stored record has it.
        for (std::size_t b = std::strlen(m.szName); b < sizeof m.szName; ++b)
            EXPECT_EQ(m.szName[b], '\0') << "byte " << b;

        EXPECT_EQ(FormatResolutions(m), expected.resolutions);
        EXPECT_EQ(FormatFlags(m), expected.flags);
        EXPECT_EQ(FormatRanges(m), expected.ranges);

        EXPECT_TRUE(AllZero(m.Pan));
        EXPECT_TRUE(AllZero(m.Tilt));
        EXPECT_TRUE(AllZero(m.Iris));
        EXPECT_TRUE(AllZero(m.Focus));
        EXPECT_EQ(m.spare2, 0);
    }
}

const char *Text(HeadButtons buttons)
{
    switch (buttons) {
    case HeadButtons::ZoomCode:
        return "zoom";
    case HeadButtons::ZoomCodeHeld:
        return "zoom-held";
    case HeadButtons::IrisCode:
        return "iris";
    case HeadButtons::FrameMarker:
        return "marker";
    }
    return "?";
}

const char *Text(ModelHidInterface hidInterface)
{
    switch (hidInterface) {
    case ModelHidInterface::None:
        return "none";
    case ModelHidInterface::CameraHead:
        return "head";
    }
    return "?";
}

const char *Text(HueRow hueRow)
{
    switch (hueRow) {
    case HueRow::Hue:
        return "hue";
    case HueRow::StrobeMode:
        return "strobe";
    case HueRow::FlickerMode:
        return "flicker";
    }
    return "?";
}

// "buttons interface generic|- wide|- hue" of one row.
std::string FormatTraits(const CameraModelTraits &t)
{
    return std::string(Text(t.buttons)) + " " + Text(t.hidInterface) + " " +
           (t.genericCapture ? "generic" : "-") + " " + (t.wideSdPicture ? "wide" : "-") + " " +
           Text(t.hueRow);
}

// What the code decided by name or index before the rows carried it: the
// head buttons' mechanism without an open interface, the interface opened at
// connection, the generic boxes, the wider picture of the PAL box and the
// hue rows of the dialog.
TEST(CameraModels, EveryRowCarriesItsTraits)
{
    const char *const expected[kCameraModelCount] = {
        "zoom none - - hue",
        "zoom none - - hue",
        "zoom none - - hue",
        "zoom none - - hue",
        "zoom-held none - - hue", // RMS-3000
        "zoom none - - hue",      // TMS-3000
        "zoom-held none - - hue", // TMS-3000 with its blank
        "zoom none - - hue",
        "marker head generic - hue",    // Gen UVC Capture Cam1
        "marker head generic wide hue", // Gen PAL Capture Cam2
        "zoom none - - hue",
        "zoom none - - hue",
        "zoom none - - hue",
        "zoom none - - hue",
        "iris none - - strobe",  // QG-470WKS
        "iris none - - flicker", // QE-410WKS
    };
    for (int i = 0; i < kCameraModelCount; ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + " '" + g_CameraModels[i].szName + "'");
        EXPECT_EQ(FormatTraits(g_CameraModels[i].traits), expected[i]);
        EXPECT_EQ(ModelTraitsAt(i), g_CameraModels[i].traits);
    }
    EXPECT_EQ(ModelTraitsAt(-1), CameraModelTraits{});
    EXPECT_EQ(ModelTraitsAt(kCameraModelCount), CameraModelTraits{});
}

struct LookupCase {
    std::string name;
    int expectedIndex; // -1: not a known model
};

std::vector<LookupCase> LookupCases()
{
    std::vector<LookupCase> cases = {
        {"QD-410WKS", 0},
        {"QD-470WKS", 1},
        {"QD-470WKS V1", 2},
        {"TMS-3000", 5},
        {"TMS-3000 ", 6},
        {"Gen UVC Capture Cam1", 8},
        {"Gen Cam V4", 11},
        {"QE-410WKS", 15},
        // Prefixes, extensions, other case, other blanks.
        {"Gen Cam V4 Pro", -1},
        {"Gen Cam", -1},
        {"QD-470WKS V", -1},
        {"TMS-3000  ", -1},
        {" TMS-3000", -1},
        {"tms-3000", -1},
        {"QD-410wks", -1},
        {"", -1},
        {"USB2.0 HD UVC WebCam", -1},
        // An embedded NUL: the bytes up to it would match, the whole name does not.
        {std::string("TMS-3000\0", 9), -1},
        {std::string("TMS-3000\0 ", 10), -1},
        {std::string("Gen Cam V4\0Pro", 14), -1},
        // Names that fill the 256-byte buffer or more never match.
        {"QD-410WKS" + std::string(254 - 9, ' '), -1},
        {"QD-410WKS" + std::string(255 - 9, ' '), -1},
        {"QD-410WKS" + std::string(300, 'x'), -1},
        {std::string(255, 'A'), -1},
    };
    // Every model finds its own row.
    for (int i = 0; i < kCameraModelCount; ++i)
        cases.push_back({g_CameraModels[i].szName, i});
    return cases;
}

TEST(CameraModels, LookupIsExactWholeAndCaseSensitive)
{
    for (const LookupCase &c : LookupCases()) {
        SCOPED_TRACE("name \"" + c.name + "\" (" + std::to_string(c.name.size()) + " bytes)");
        constexpr int kUntouched = 9;
        int index = kUntouched;
        const bool found = LookupModelIndex(c.name, index);
        EXPECT_EQ(found, c.expectedIndex >= 0);
        EXPECT_EQ(index, c.expectedIndex >= 0 ? c.expectedIndex : kUntouched);
        EXPECT_EQ(IsListedDevice(c.name), c.expectedIndex >= 0);

        RecordingMessageService messages;
        EXPECT_EQ(IsKnownDevice(c.name, messages), c.expectedIndex >= 0);
        const auto entries = messages.entries();
        if (c.expectedIndex >= 0) {
            EXPECT_TRUE(entries.empty());
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].text, QStringLiteral("This software cannot open the other video device(s)."));
            EXPECT_EQ(entries[0].icon, MessageIcon::None);
        }
    }
}

TEST(CameraModels, ResolutionCountStopsAtTheFirstEmptyEntry)
{
    EXPECT_EQ(ResolutionCount(g_CameraModels[11]), 2);
    EXPECT_EQ(ResolutionCount(g_CameraModels[12]), 3);
    EXPECT_EQ(ResolutionCount(g_CameraModels[0]), 1);

    // A zero width or a zero height alone ends the list.
    CameraModel m{};
    m.Resolution[0] = {640, 480, 30.0};
    m.Resolution[1] = {800, 0, 30.0};
    m.Resolution[2] = {1280, 720, 60.0};
    EXPECT_EQ(ResolutionCount(m), 1);
    m.Resolution[1] = {0, 600, 30.0};
    EXPECT_EQ(ResolutionCount(m), 1);

    // Never more than the record holds.
    for (ResolutionEntry &e : m.Resolution)
        e = {320, 240, 15.0};
    EXPECT_EQ(ResolutionCount(m), kMaxResolutions);
}

TEST(CameraModels, CurrentResolutionSelectsTheStoredIndex)
{
    const CameraModel &v5 = g_CameraModels[12];
    const struct {
        int index;
        int width;
        int height;
        double fps;
    } cases[] = {
        {0, 1280, 720, 60.0},
        {1, 1920, 1080, 30.0},
        {2, 640, 480, 120.0},
        {3, 0, 0, 0.0},  // an all-zero entry inside the record
        {4, 0, 0, 0.0},
        {5, 0, 0, 0.0},  // past the record
        {1000, 0, 0, 0.0},
        {-1, 0, 0, 0.0}, // a damaged stored index
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        const ResolutionEntry r = CurrentResolution(v5, c.index);
        EXPECT_EQ(r.nWidth, c.width);
        EXPECT_EQ(r.nHeight, c.height);
        EXPECT_EQ(r.dFps, c.fps);
    }

    // Row 11's second entry is a separate 30 fps mode.
    const ResolutionEntry v4 = CurrentResolution(g_CameraModels[11], 1);
    EXPECT_EQ(v4.nWidth, 1280);
    EXPECT_EQ(v4.nHeight, 720);
    EXPECT_EQ(v4.dFps, 30.0);
}

} // namespace
} // namespace divari
