#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace divari {

// Range and default of one adjustable picture property, in the units of the
// camera's property interface. bEnabled == 0 greys the property out.
struct PropRange {
    int32_t nMin;
    int32_t nDefault;
    int32_t nMax;
    int32_t bEnabled;
};

struct ResolutionEntry {
    int32_t nWidth;
    int32_t nHeight;
    double dFps;
};

constexpr int kMaxResolutions = 5;

// How the camera head's buttons reach the program when no HID interface of
// the model carries them.
enum class HeadButtons : uint8_t {
    // A code in the Zoom property, read every 500 ms: 1 Freeze, 2 REC.
    ZoomCode,
    // The same code, held: the first button captures, the second records
    // while it is held.
    ZoomCodeHeld,
    // The first button as an Iris value of 10, read every 500 ms (Freeze).
    IrisCode,
    // A marker pixel that the capture box draws into the picture (Capture).
    FrameMarker,
};

// A HID interface of the model's own, opened at connection beside the foot
// switch; while it is open its key reports are the head's buttons.
enum class ModelHidInterface : uint8_t {
    None,
    // The camera head's button and control interface.
    CameraHead,
};

// What the hue row of the camera control dialog stands for.
enum class HueRow : uint8_t {
    Hue,
    StrobeMode,
    FlickerMode,
};

// What sets a model's handling apart beyond its stored record.
struct CameraModelTraits {
    HeadButtons buttons = HeadButtons::ZoomCode;
    ModelHidInterface hidInterface = ModelHidInterface::None;
    // A generic capture box: an analogue camera head behind a USB grabber,
    // whose head may have the interface above; the connection probes it.
    bool genericCapture = false;
    // Its standard-definition picture comes wider than the others: shown
    // 1:1 it is 10 pixels wider than the capture, not 60 narrower.
    bool wideSdPicture = false;
    HueRow hueRow = HueRow::Hue;

    bool operator==(const CameraModelTraits &) const = default;
};

// One known camera model: the stored record's fields (408 bytes), then the
// traits, which the program keeps beside them.
struct CameraModel {
    char szName[32];
    ResolutionEntry Resolution[kMaxResolutions];
    int32_t spare1;
    int32_t camCtrlAvail;
    PropRange Brightness;
    PropRange Contrast;
    PropRange Hue;
    PropRange Saturation;
    PropRange Sharpness;
    PropRange Gamma;
    PropRange WhiteBalance;
    int32_t wbAutoDefault;
    PropRange HDR;
    PropRange Gain;
    PropRange Pan;
    PropRange Tilt;
    PropRange Roll;
    PropRange Zoom;
    PropRange Exposure;
    int32_t exposureAutoDefault;
    PropRange Iris;
    PropRange Focus;
    int32_t sdPicture;
    PropRange RecSpeed;
    int32_t spare2;
    CameraModelTraits traits;
};
static_assert(offsetof(CameraModel, traits) == 408, "the model record keeps its stored size");

constexpr int kCameraModelCount = 16;

// The sixteen known models, in the order of the stored table. What is
// particular to a model is in its row, never in its index or name.
extern const std::array<CameraModel, kCameraModelCount> g_CameraModels;

// Device names are held in a 256-byte buffer with its terminating NUL, so a
// name of 255 bytes or more never matches a model.
constexpr std::size_t kMaxDeviceNameBytes = 255;

// Name -> model index: exact, byte-for-byte, case-sensitive, trailing blanks
// included. On no match `index` is left as it was and false is returned.
bool LookupModelIndex(std::string_view deviceName, int &index);

// The traits of the model at `modelIndex`; those of no model (no HID
// interface, not a capture box) for an index outside the table.
CameraModelTraits ModelTraitsAt(int modelIndex);

// The device list keeps only devices that are known models. Silent.
bool IsListedDevice(std::string_view deviceName);

// Number of leading resolution entries with non-zero width and height (<= 5).
int ResolutionCount(const CameraModel &model);

// The model's resolution entry at `resolutionIndex`; an index at or past the
// end of the five entries gives a zero entry.
ResolutionEntry CurrentResolution(const CameraModel &model, int resolutionIndex);

} // namespace divari
