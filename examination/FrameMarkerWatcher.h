#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace divari {

class FrameSignal;

// Whether `frame` carries the camera head's button marker; never for an
// empty frame, one too small to hold it or one that is not 8-bit BGR.
bool FrameHasMarker(const cv::Mat &frame);

// What the frame-marker watcher thread (pThread_sample) looks at. The image
// and its lock belong to the shared frame state.
struct FrameMarkerContext {
    std::atomic<int32_t> &run;         // the window's run flag for the thread
    std::recursive_mutex &sampleMutex; // g_SampleMutex
    const cv::Mat &sample;             // g_SampleMat
    FrameSignal &frames;               // posted per new g_SampleMat; closed to end the loop
    // A marker appeared (after none): called on the watcher thread once
    // g_SampleMutex is let go; it queues Capture to the GUI thread.
    std::function<void()> onMarker;
    // Frames looked at so far (benchmarks and tests read it); may be null.
    std::atomic<uint64_t> *framesChecked = nullptr;
};

// The watcher's loop: waits for each new frame, looks at its marker pixel
// under g_SampleMutex, and calls onMarker once per appearance of the marker.
// Ends when `run` is cleared and `frames` closed.
void RunFrameMarkerWatcher(FrameMarkerContext context);

} // namespace divari
