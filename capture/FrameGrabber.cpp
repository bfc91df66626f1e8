#include "capture/FrameGrabber.h"

#include "capture/HueShift.h"
#include "capture/SharedState.h"
#include "capture/display/LiveDisplay.h"
#include "platform/CaptureBackend.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <mutex>
#include <thread>

namespace divari {

namespace {

// A buffer that does not hold a whole frame of the expected size is never read.
bool HoldsFrameOf(const FrameBuffer &frame, int width, int height)
{
    if (width <= 0 || height <= 0 || frame.width != width || frame.height != height)
        return false;
    const std::size_t row = std::size_t(width) * 3;
    return frame.stride >= row && frame.bytes >= frame.stride * std::size_t(height - 1) + row;
}

} // namespace

CSampleGrabberViewCB::CSampleGrabberViewCB(SharedState &shared, LiveDisplay *display)
    : shared_(shared), display_(display)
{
}

int CSampleGrabberViewCB::BufferCB(double /*sampleTime*/, FrameBuffer *frame)
{
    if (nMode.load() == 1) {
        ++stillEvents;
        if (postFreeze_)
            postFreeze_();
        return kGrabberOk;
    }
    if (!frame || !frame->data)
        return kGrabberInvalidPointer;
    shared_.frameArrival = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();

    const int width = nWidth.load();
    const int height = nHeight.load();
    if (!HoldsFrameOf(*frame, width, height)) {
        ++droppedFrames;
        return kGrabberOk;
    }
    // The backends deliver top-down rows, so no flip is needed here.
    cv::Mat g_FrameMat(height, width, CV_8UC3, frame->data, frame->stride);

    if (shared_.g_bStreamPause.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return kGrabberOk;
    }

    {
        std::lock_guard frameLock(shared_.g_FrameMutex);
        const int hueOffset = shared_.g_nHueOffset.load();
        if (hueOffset != 0) {
            // BGR to HSV, hue plus the offset, back to BGR: one pass in place.
            ShiftHue(g_FrameMat, hueOffset);
        }
        if (shared_.g_bJpgHold.load() == 0) {
            std::lock_guard lock(shared_.g_JpgMutex);
            g_FrameMat.copyTo(shared_.g_JpgMat);
        }
        if (shared_.g_bRecording.load() != 0) {
            if (aviSink_) {
                aviSink_(g_FrameMat);
            } else {
                std::lock_guard lock(shared_.g_AviMutex);
                g_FrameMat.copyTo(shared_.g_AviMat);
            }
        }
        if (shared_.g_bSampling.load() != 0) {
            std::lock_guard lock(shared_.g_SampleMutex);
            g_FrameMat.copyTo(shared_.g_SampleMat);
        }
        if (display_)
            display_->DisplayFrame(g_FrameMat);
    }
    ++shared_.g_nFrameCount;
    shared_.g_bNewFrame = 1;
    return kGrabberOk;
}

} // namespace divari
