#pragma once

#include "platform/CaptureBackend.h"

#include <cstdint>
#include <functional>

namespace divari {

// Runs `call` on the open camera while holding it against a teardown; false,
// and nothing run, when no camera is open (CaptureSession::withDevice).
using WithCameraDevice = std::function<bool(const std::function<void(CaptureDevice &)> &call)>;

// Above this many silent seconds the camera is not asked: a stalled device
// may block a property call.
constexpr int32_t kButtonReadStallLimit = 3;

// The camera head's buttons as most cameras report them, through a camera
// property: 0 no button, 1 the first, 2 the second. Both reads give 0 while
// the stall counter is above the limit, without a camera, or when the read
// fails.
//
// The Zoom property's value.
int32_t ReadZoomButton(const WithCameraDevice &withDevice, int32_t stallCount);
// 1 when the Iris property reads exactly 10, else 0.
int32_t ReadIrisButton(const WithCameraDevice &withDevice, int32_t stallCount);

} // namespace divari
