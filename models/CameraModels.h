#pragma once

#include <array>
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

// One known camera model. The layout is the stored record's (408 bytes).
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
};
static_assert(sizeof(CameraModel) == 408, "the model record keeps its stored size");

constexpr int kCameraModelCount = 16;

// The sixteen known models; the order is significant (some behaviour is tied
// to the index).
extern const std::array<CameraModel, kCameraModelCount> g_CameraModels;

// Device names are held in a 256-byte buffer with its terminating NUL, so a
// name of 255 bytes or more never matches a model.
constexpr std::size_t kMaxDeviceNameBytes = 255;

// Name -> model index: exact, byte-for-byte, case-sensitive, trailing blanks
// included. On no match `index` is left as it was and false is returned.
bool LookupModelIndex(std::string_view deviceName, int &index);

// The two generic capture boxes ("Gen UVC Capture Cam1", "Gen PAL Capture
// Cam2"), whose camera head may have a HID control interface of its own.
bool IsGenericCaptureModel(int modelIndex);

// The device list keeps only devices that are known models. Silent.
bool IsListedDevice(std::string_view deviceName);

// Number of leading resolution entries with non-zero width and height (<= 5).
int ResolutionCount(const CameraModel &model);

// The model's resolution entry at `resolutionIndex`; an index at or past the
// end of the five entries gives a zero entry.
ResolutionEntry CurrentResolution(const CameraModel &model, int resolutionIndex);

} // namespace divari
