#include "capture/FrameGrabber.h"

#include "capture/HueShift.h"
#include "capture/SharedRowWork.h"
#include "capture/SharedState.h"
#include "platform/CaptureBackend.h"
#include "platform/HelperThread.h"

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

// Rows per piece of the shared pass: small enough that the core that
// finishes first waits little for the other.
constexpr int kRowsPerPiece = 32;

} // namespace

CSampleGrabberViewCB::CSampleGrabberViewCB(SharedState &shared, FramePath path) : shared_(shared), path_(path)
{
}

void CSampleGrabberViewCB::addConsumer(FrameConsumer &consumer)
{
    consumers_.push_back(&consumer);
    copies_.resize(consumers_.size());
    copied_.resize(consumers_.size());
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
    cv::Mat image(height, width, CV_8UC3, frame->data, frame->stride);

    if (shared_.g_bStreamPause.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return kGrabberOk;
    }

    {
        std::lock_guard frameLock(shared_.g_FrameMutex);
        const int hueOffset = shared_.g_nHueOffset.load();
        // The consumers that want a copy, each image with its own lock. The
        // locks are taken one at a time: a consumer that holds its lock long
        // delays only its own copy.
        std::size_t copyCount = 0;
        for (std::size_t i = 0; i < consumers_.size(); ++i) {
            const std::optional<FrameConsumer::CopyTarget> target = consumers_[i]->copyTarget(image.size());
            copied_[i] = target.has_value();
            if (target)
                copies_[copyCount++] = *target;
        }
        // Hue shift (BGR to HSV, hue plus the offset, back to BGR, in place)
        // and the copies: on the fast path a band of rows at a time on both
        // cores, on the plain one by OpenCV, whole pictures.
        if (path_.plain) {
            if (hueOffset != 0)
                ShiftHueWithOpenCv(image, hueOffset);
            for (std::size_t i = 0; i < copyCount; ++i) {
                std::lock_guard lock(*copies_[i].lock);
                image.copyTo(*copies_[i].image);
            }
        } else {
            std::size_t next = 0;
            if (hueOffset != 0) {
                // The first copy rides along with the hue pass and takes each
                // band while it is still in the cache.
                std::unique_lock<std::recursive_mutex> lock;
                cv::Mat *first = nullptr;
                if (copyCount > 0) {
                    lock = std::unique_lock(*copies_[0].lock);
                    first = copies_[0].image;
                    first->create(image.size(), image.type());
                    next = 1;
                }
                ShareRows(path_.frameHelper(), height, kRowsPerPiece, [&](int begin, int end) {
                    ShiftHueRows(image, hueOffset, begin, end);
                    if (first)
                        CopyBand(image, *first, begin, end);
                });
            }
            for (; next < copyCount; ++next) {
                std::lock_guard lock(*copies_[next].lock);
                cv::Mat &target = *copies_[next].image;
                target.create(image.size(), image.type());
                ShareRows(path_.frameHelper(), height, kRowsPerPiece,
                          [&](int begin, int end) { CopyBand(image, target, begin, end); });
            }
        }
        for (std::size_t i = 0; i < consumers_.size(); ++i)
            consumers_[i]->TakeFrame(image, copied_[i] != 0);
    }
    ++shared_.g_nFrameCount;
    ++shared_.framesProcessed;
    return kGrabberOk;
}

} // namespace divari
