#include "models/CameraModels.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace divari {

namespace {

// Rows are written as min..max with the default last, the way the ranges are
// usually quoted; the record itself keeps {min, default, max, enabled}.
constexpr PropRange Range(int32_t min, int32_t max, int32_t def) { return {min, def, max, 1}; }
// A range the camera has but the dialog must not let the user change.
constexpr PropRange Off(int32_t min, int32_t max, int32_t def) { return {min, def, max, 0}; }
// The model does not have the property at all.
constexpr PropRange None() { return {0, 0, 0, 0}; }

constexpr ResolutionEntry Res(int32_t width, int32_t height, double fps) { return {width, height, fps}; }

struct Flags {
    int32_t spare1;
    int32_t camCtrlAvail;
    int32_t wbAutoDefault;
    int32_t exposureAutoDefault;
    int32_t sdPicture;
};

// The properties a model can have, in the order the rows list them. Pan,
// Tilt, Iris and Focus are absent from every model, so rows do not name them.
struct Ranges {
    PropRange Brightness;
    PropRange Contrast;
    PropRange Hue;
    PropRange Saturation;
    PropRange Sharpness;
    PropRange Gamma;
    PropRange WhiteBalance;
    PropRange HDR;
    PropRange Gain;
    PropRange Roll;
    PropRange Zoom;
    PropRange Exposure;
    PropRange RecSpeed;
};

// Only a capture box draws the button marker. The connection probes the
// head's interface of exactly the capture boxes, so a box names one and no
// other row does.
constexpr bool TraitsFit(const CameraModelTraits &traits)
{
    if (traits.buttons == HeadButtons::FrameMarker && !traits.genericCapture)
        return false;
    return traits.genericCapture == (traits.hidInterface != ModelHidInterface::None);
}

// Builds one row. A name that does not fit its buffer with the NUL, more
// than five resolutions, or traits that do not fit together stop the build
// (abort is not a constant expression).
constexpr CameraModel Model(std::string_view name, std::initializer_list<ResolutionEntry> resolutions,
                            Flags flags, Ranges r, CameraModelTraits traits = {})
{
    CameraModel m{};
    if (name.size() >= sizeof m.szName || resolutions.size() > kMaxResolutions || !TraitsFit(traits))
        std::abort();
    for (std::size_t i = 0; i < name.size(); ++i)
        m.szName[i] = name[i];
    std::size_t slot = 0;
    for (const ResolutionEntry &entry : resolutions)
        m.Resolution[slot++] = entry;
    m.spare1 = flags.spare1;
    m.camCtrlAvail = flags.camCtrlAvail;
    m.Brightness = r.Brightness;
    m.Contrast = r.Contrast;
    m.Hue = r.Hue;
    m.Saturation = r.Saturation;
    m.Sharpness = r.Sharpness;
    m.Gamma = r.Gamma;
    m.WhiteBalance = r.WhiteBalance;
    m.wbAutoDefault = flags.wbAutoDefault;
    m.HDR = r.HDR;
    m.Gain = r.Gain;
    m.Pan = None();
    m.Tilt = None();
    m.Roll = r.Roll;
    m.Zoom = r.Zoom;
    m.Exposure = r.Exposure;
    m.exposureAutoDefault = flags.exposureAutoDefault;
    m.Iris = None();
    m.Focus = None();
    m.sdPicture = flags.sdPicture;
    m.RecSpeed = r.RecSpeed;
    m.spare2 = 0;
    m.traits = traits;
    return m;
}

// Models 3 to 7: nothing to adjust but the recording rate; the flip range is
// there but greyed out.
constexpr Ranges kRecordSpeedOnly = {
    None(), None(), None(), None(), None(), None(), None(),
    None(), None(), Off(0, 3, 0), None(), None(), Range(1, 60, 60)};

// Traits of the rows that differ from the plain one (Zoom button code, no
// interface of their own, the common picture, a plain hue row).
constexpr CameraModelTraits kHeldButtons{.buttons = HeadButtons::ZoomCodeHeld};
constexpr CameraModelTraits kCaptureBox{.buttons = HeadButtons::FrameMarker,
                                        .hidInterface = ModelHidInterface::CameraHead,
                                        .genericCapture = true};
constexpr CameraModelTraits kWideCaptureBox{.buttons = HeadButtons::FrameMarker,
                                            .hidInterface = ModelHidInterface::CameraHead,
                                            .genericCapture = true,
                                            .wideSdPicture = true};
constexpr CameraModelTraits kIrisButtonHue(HueRow hueRow)
{
    return {.buttons = HeadButtons::IrisCode, .hueRow = hueRow};
}

} // namespace

// Flags:  {spare1, camCtrlAvail, wbAutoDefault, exposureAutoDefault, sdPicture}
// Ranges: {Brightness, Contrast, Hue, Saturation, Sharpness, Gamma, WhiteBalance,
//          HDR, Gain, Roll, Zoom, Exposure, RecSpeed}
// Traits: the plain ones unless a fifth part names others.
constinit const std::array<CameraModel, kCameraModelCount> g_CameraModels = {
    // 0
    Model("QD-410WKS", {Res(1920, 1080, 30)}, {1, 1, 0, 0, 0},
          {Range(0, 250, 0), Range(0, 250, 128), Range(0, 250, 0), Range(0, 250, 60), Range(0, 250, 96),
           None(), None(), Range(0, 1, 0), Range(0, 19, 0), Off(0, 3, 0), None(), Range(-14, -5, -10),
           Range(1, 60, 30)}),
    // 1
    Model("QD-470WKS", {Res(1280, 720, 60)}, {1, 1, 0, 0, 0},
          {Range(0, 250, 0), Range(0, 250, 128), Range(0, 250, 0), Range(0, 250, 60), Range(0, 250, 96),
           None(), None(), Range(0, 1, 0), Range(0, 19, 0), Off(0, 3, 0), None(), Range(-14, -5, -10),
           Range(1, 60, 60)}),
    // 2
    Model("QD-470WKS V1", {Res(1920, 1080, 30)}, {1, 1, 0, 0, 0},
          {Range(0, 250, 0), Range(0, 250, 128), Range(0, 250, 0), Range(0, 250, 60), Range(0, 250, 96),
           None(), None(), Range(0, 1, 0), Range(0, 19, 0), Off(0, 3, 0), None(), Range(-14, -5, -10),
           Range(1, 60, 60)}),
    // 3
    Model("RMS5100XT", {Res(1280, 720, 60)}, {1, 1, 0, 0, 0}, kRecordSpeedOnly),
    // 4
    Model("RMS-3000", {Res(1280, 720, 60)}, {1, 1, 0, 0, 0}, kRecordSpeedOnly, kHeldButtons),
    // 5
    Model("TMS-3000", {Res(1280, 720, 60)}, {1, 1, 0, 0, 0}, kRecordSpeedOnly),
    // 6: a different model from row 5; only the trailing blank tells them apart.
    Model("TMS-3000 ", {Res(1280, 720, 60)}, {1, 0, 0, 0, 0}, kRecordSpeedOnly, kHeldButtons),
    // 7
    Model("PLX-3000QF", {Res(1280, 720, 60)}, {1, 0, 0, 0, 0}, kRecordSpeedOnly),
    // 8
    Model("Gen UVC Capture Cam1", {Res(720, 480, 60)}, {1, 0, 0, 0, 1},
          {Range(0, 255, 150), Range(0, 255, 133), Range(0, 255, 22), Range(0, 255, 118), Range(0, 255, 128),
           Range(0, 7, 4), None(), None(), None(), Off(0, 3, 0), None(), Range(1, 250, 80), Range(1, 60, 60)},
          kCaptureBox),
    // 9
    Model("Gen PAL Capture Cam2", {Res(720, 576, 60)}, {1, 0, 0, 0, 1},
          {Range(0, 255, 150), Range(0, 255, 128), Range(0, 255, 0), Range(0, 255, 118), Range(0, 255, 128),
           Off(0, 7, 4), None(), None(), None(), Off(0, 3, 0), None(), Range(1, 250, 24), Range(1, 60, 60)},
          kWideCaptureBox),
    // 10
    Model("Gen Video Camera V3", {Res(640, 480, 30)}, {0, 1, 1, 0, 1},
          {Range(-10, 10, 0), Range(-20, 20, 14), Range(-5, 5, 0), Range(0, 10, 5), Range(0, 10, 6), None(),
           None(), Range(0, 1, 0), Range(32, 48, 34), Off(0, 3, 0), None(), None(), Range(1, 60, 60)}),
    // 11
    Model("Gen Cam V4", {Res(1920, 1080, 30), Res(1280, 720, 30)}, {2, 1, 1, 1, 0},
          {Range(-64, 64, 0), Range(0, 64, 32), Range(-40, 40, 0), Range(0, 128, 64), Range(0, 6, 3),
           Range(72, 500, 100), Range(2800, 6500, 4600), Range(0, 2, 1), Range(0, 100, 0), Off(0, 3, 0),
           None(), Range(-13, -1, -6), Range(1, 60, 60)}),
    // 12
    Model("Gen HD Cam V5", {Res(1280, 720, 60), Res(1920, 1080, 30), Res(640, 480, 120)}, {2, 1, 1, 1, 0},
          {Range(-64, 64, 0), Range(0, 64, 32), Range(-40, 40, 0), Range(0, 128, 70), Range(0, 6, 6),
           Range(72, 500, 80), Range(2800, 6500, 4600), Range(0, 2, 2), Range(0, 100, 0), Off(0, 3, 0),
           None(), Range(-13, -1, -6), Range(1, 60, 60)}),
    // 13
    Model("CELLPROBER-CAMX", {Res(1920, 1080, 30)}, {1, 1, 0, 0, 0},
          {Range(0, 250, 0), Range(0, 250, 128), Range(0, 250, 0), Range(0, 250, 128), Range(0, 250, 96),
           None(), None(), Range(0, 1, 0), Range(0, 19, 0), Off(0, 3, 0), None(), Range(-14, -5, -10),
           Range(1, 30, 30)}),
    // 14: hue is the strobe mode switch. The zoom default lies below the
    // minimum and is kept as it is.
    Model("QG-470WKS", {Res(1280, 720, 60)}, {1, 1, 0, 1, 0},
          {Range(0, 20, 10), Range(0, 50, 13), Range(0, 1, 1), Range(0, 20, 10), Range(0, 50, 15),
           Off(0, 4, 1), None(), Range(0, 3, 2), Range(0, 10, 10), Range(0, 3, 0), Range(1, 30, 0), None(),
           Range(1, 60, 60)},
          kIrisButtonHue(HueRow::StrobeMode)),
    // 15: hue is the flicker mode switch; zoom as row 14.
    Model("QE-410WKS", {Res(1920, 1080, 30)}, {1, 1, 0, 1, 0},
          {Range(0, 20, 10), Range(0, 50, 5), Range(0, 1, 1), Range(0, 20, 10), Range(0, 50, 15),
           Off(0, 4, 1), None(), Range(0, 3, 0), Range(0, 10, 10), Range(0, 3, 0), Range(1, 30, 0), None(),
           Range(1, 30, 30)},
          kIrisButtonHue(HueRow::FlickerMode)),
};

bool LookupModelIndex(std::string_view deviceName, int &index)
{
    // Device names arrive through a 256-byte buffer; anything that long was
    // cut off and cannot be a model's name.
    if (deviceName.size() >= kMaxDeviceNameBytes)
        return false;
    for (int i = 0; i < kCameraModelCount; ++i) {
        // Whole-string compare: a name with an embedded NUL is longer than
        // the model name and does not match.
        const char *name = g_CameraModels[i].szName;
        if (deviceName == std::string_view(name, strnlen(name, sizeof g_CameraModels[i].szName))) {
            index = i;
            return true;
        }
    }
    return false;
}

bool IsListedDevice(std::string_view deviceName)
{
    int index = 0;
    return LookupModelIndex(deviceName, index);
}

CameraModelTraits ModelTraitsAt(int modelIndex)
{
    if (modelIndex < 0 || modelIndex >= kCameraModelCount)
        return {};
    return g_CameraModels[static_cast<std::size_t>(modelIndex)].traits;
}

int ResolutionCount(const CameraModel &model)
{
    int count = 0;
    while (count < kMaxResolutions && model.Resolution[count].nWidth != 0
           && model.Resolution[count].nHeight != 0)
        ++count;
    return count;
}

ResolutionEntry CurrentResolution(const CameraModel &model, int resolutionIndex)
{
    // A stored index can be stale or damaged; it must never read past the
    // record.
    if (resolutionIndex < 0 || resolutionIndex >= kMaxResolutions)
        return {0, 0, 0.0};
    return model.Resolution[resolutionIndex];
}

} // namespace divari
