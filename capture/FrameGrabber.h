#pragma once

#include "platform/FramePath.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace cv {
class Mat;
}

namespace divari {

struct FrameBuffer;
struct SharedState;
class FrameOutput;

constexpr int kGrabberOk = 0;
constexpr int kGrabberInvalidPointer = -1;

// Receives the frames of one camera output. Mode 0 processes frames (the
// capture output); mode 1 turns every buffer into a "Freeze" (the still
// button's output).
class CSampleGrabberViewCB {
public:
    // `path` says how the hue shift and the consumers' copies are done: on
    // the fast path a band of rows at a time, shared with its frame helper.
    CSampleGrabberViewCB(SharedState &shared, FrameOutput *display, FramePath path = {});

    // Queues "Freeze" to the GUI thread; set by the window.
    void setFreezePoster(std::function<void()> post) { postFreeze_ = std::move(post); }

    // Where frames go while recording: the recorder's queue, which keeps every
    // frame where the single g_AviMat slot would lose those that arrive while
    // one is being encoded. Unset: g_AviMat. Set before streaming starts.
    void setAviFrameSink(std::function<void(const cv::Mat &)> sink) { aviSink_ = std::move(sink); }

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
    FrameOutput *display_;
    FramePath path_;
    std::function<void()> postFreeze_;
    std::function<void(const cv::Mat &)> aviSink_;
};

} // namespace divari
