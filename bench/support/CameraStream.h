#pragma once

#include "platform/CaptureBackend.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The two camera streams every frame-path figure is given for, and a
// simulated camera streaming into a callback.
namespace divari::bench {

struct Stream {
    const char *model; // the simulated camera that streams it
    int width;
    int height;
    double fps;
    double intervalMs() const { return 1000.0 / fps; }
};

inline constexpr Stream kHd{"QD-470WKS", 1280, 720, 60.0};
inline constexpr Stream kFullHd{"QD-410WKS", 1920, 1080, 30.0};

// A simulated camera of `stream`'s model streaming MJPEG (decoded on its own
// thread) or raw frames into `onFrame`, from construction to destruction.
// Exits the benchmark when the camera does not open, streams another size
// or does not start. With `raisesPriority` its streaming thread asks for the
// raised priority, as the program's simulated camera does on the fast path.
class SimulatedStream {
public:
    SimulatedStream(const Stream &stream, bool mjpeg, FrameCallback onFrame, bool raisesPriority = false);
    ~SimulatedStream();
    SimulatedStream(const SimulatedStream &) = delete;
    SimulatedStream &operator=(const SimulatedStream &) = delete;

    // Frames handed to the callback so far.
    uint64_t frames() const { return frames_.load(); }
    // Seconds from start() to its return.
    double startSeconds() const { return startSeconds_; }

private:
    std::unique_ptr<CaptureBackend> backend_;
    std::unique_ptr<CaptureDevice> device_;
    std::atomic<uint64_t> frames_{0};
    double startSeconds_ = 0;
};

} // namespace divari::bench
