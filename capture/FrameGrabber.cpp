#include "capture/FrameGrabber.h"

#include "capture/FrameOutput.h"
#include "capture/HueShift.h"
#include "capture/SharedRowWork.h"
#include "capture/SharedState.h"
#include "platform/CaptureBackend.h"
#include "platform/HelperThread.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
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

// Rows per piece of the shared pass: small enough that the core that
// finishes first waits little for the other.
constexpr int kRowsPerPiece = 32;

} // namespace

CSampleGrabberViewCB::CSampleGrabberViewCB(SharedState &shared, FrameOutput *display, FramePath path)
    : shared_(shared), display_(display), path_(path)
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
        const bool recording = shared_.g_bRecording.load() != 0;
        // The consumers that want a copy, each image with its own lock. The
        // locks are taken one at a time: a consumer that holds its lock long
        // (the writer while it encodes) delays only its own copy.
        struct Copy {
            std::recursive_mutex *lock;
            cv::Mat *target;
        };
        std::array<Copy, 3> copies{};
        std::size_t copyCount = 0;
        if (shared_.g_bJpgHold.load() == 0)
            copies[copyCount++] = {&shared_.g_JpgMutex, &shared_.g_JpgMat};
        if (recording && !aviSink_)
            copies[copyCount++] = {&shared_.g_AviMutex, &shared_.g_AviMat};
        const bool sampling = shared_.g_bSampling.load() != 0;
        if (sampling)
            copies[copyCount++] = {&shared_.g_SampleMutex, &shared_.g_SampleMat};
        // Hue shift (BGR to HSV, hue plus the offset, back to BGR, in place)
        // and the copies: on the fast path a band of rows at a time on both
        // cores, on the plain one by OpenCV, whole pictures.
        if (path_.plain) {
            if (hueOffset != 0)
                ShiftHueWithOpenCv(g_FrameMat, hueOffset);
            for (std::size_t i = 0; i < copyCount; ++i) {
                std::lock_guard lock(*copies[i].lock);
                g_FrameMat.copyTo(*copies[i].target);
            }
        } else {
            std::size_t next = 0;
            if (hueOffset != 0) {
                // The first copy rides along with the hue pass and takes each
                // band while it is still in the cache.
                std::unique_lock<std::recursive_mutex> lock;
                cv::Mat *first = nullptr;
                if (copyCount > 0) {
                    lock = std::unique_lock(*copies[0].lock);
                    first = copies[0].target;
                    first->create(g_FrameMat.size(), g_FrameMat.type());
                    next = 1;
                }
                ShareRows(path_.frameHelper(), height, kRowsPerPiece, [&](int begin, int end) {
                    ShiftHueRows(g_FrameMat, hueOffset, begin, end);
                    if (first)
                        CopyBand(g_FrameMat, *first, begin, end);
                });
            }
            for (; next < copyCount; ++next) {
                std::lock_guard lock(*copies[next].lock);
                cv::Mat &target = *copies[next].target;
                target.create(g_FrameMat.size(), g_FrameMat.type());
                ShareRows(path_.frameHelper(), height, kRowsPerPiece,
                          [&](int begin, int end) { CopyBand(g_FrameMat, target, begin, end); });
            }
        }
        if (sampling)
            shared_.sampleFrames.post();
        if (recording && aviSink_)
            aviSink_(g_FrameMat);
        if (display_)
            display_->DisplayFrame(g_FrameMat);
    }
    ++shared_.g_nFrameCount;
    ++shared_.framesProcessed;
    shared_.g_bNewFrame = 1;
    return kGrabberOk;
}

} // namespace divari
