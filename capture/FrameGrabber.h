#pragma once

#include "capture/FrameConsumer.h"
#include "platform/FramePath.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace divari {

struct FrameBuffer;
struct SharedState;

constexpr int kGrabberOk = 0;
constexpr int kGrabberInvalidPointer = -1;

// Receives the frames of one camera output. Mode 0 processes frames (the
// capture output); mode 1 turns every buffer into a "Freeze" (the still
// button's output).
class CSampleGrabberViewCB {
public:
    // `path` says how the hue shift and the consumers' copies are done: on
    // the fast path a band of rows at a time, shared with its frame helper.
    explicit CSampleGrabberViewCB(SharedState &shared, FramePath path = {});

    // Hands every processed frame to `consumer` from now on, after those
    // added before it. Added before streaming starts; it must outlive the
    // stream.
    void addConsumer(FrameConsumer &consumer);

    // Queues "Freeze" to the GUI thread; set by the window.
    void setFreezePoster(std::function<void()> post) { postFreeze_ = std::move(post); }

    // One delivered frame, on the backend's streaming thread.
    int BufferCB(double sampleTime, FrameBuffer *frame);

    std::atomic<int32_t> nWidth{0};
    std::atomic<int32_t> nHeight{0};
    std::atomic<int32_t> nMode{0};

    // Frames dropped because their size was not the model's.
    std::atomic<uint64_t> droppedFrames{0};
    // Still-button buffers turned into "Freeze".
    std::atomic<uint64_t> stillEvents{0};

private:
    SharedState &shared_;
    FramePath path_;
    std::function<void()> postFreeze_;
    std::vector<FrameConsumer *> consumers_;
    // The copies of the frame in work and whether each consumer got one;
    // sized when a consumer is added, so that a frame allocates nothing.
    std::vector<FrameConsumer::CopyTarget> copies_;
    std::vector<char> copied_;
};

} // namespace divari
