#pragma once

#include <QByteArray>

namespace divari {

class HelperThread;

// The command-line option and the environment variable that choose the plain
// frame path (the variable for tests and benchmarks).
inline constexpr char kPlainFramePathOption[] = "plain-frame-path";
inline constexpr char kPlainFramePathVariable[] = "DIVARI_PLAIN_FRAME_PATH";

// How a camera frame is worked on between the device and the screen, chosen
// once at start and handed to the capture backend, the grabber and the live
// display.
//
// The fast path: MJPEG decoded in two stripes (the frame helper enters at a
// restart marker), the hue shift by the vector kernels, copies and scaling
// shared with the frame helper, the streaming threads raised in priority.
// The plain path: one whole-picture libjpeg decode, the hue shift by OpenCV's three
// calls, copies and scaling by OpenCV, everything on the streaming thread at
// normal priority; the same pictures (docs/PERFORMANCE.md), for comparing
// figures and for a machine where the fast path misbehaves.
struct FramePath {
    bool plain = false;
    // The second core's share of each frame on the fast path; null: the
    // streaming thread works alone. Not owned.
    HelperThread *helper = nullptr;

    // The helper the frame work may use: never one on the plain path.
    HelperThread *frameHelper() const { return plain ? nullptr : helper; }
    // Whether the threads a frame passes through ask for real-time priority.
    bool raisesPriority() const { return !plain; }
};

// Whether the environment value of kPlainFramePathVariable asks for the plain
// path: "1" (or "true", "yes", "on").
bool PlainFramePathRequested(const QByteArray &environmentValue);

} // namespace divari
