#pragma once

#include <opencv2/core/types.hpp>

#include <mutex>
#include <optional>

namespace cv {
class Mat;
}

namespace divari {

// One of the parts the grabber hands each processed camera frame to: the
// live display, the still saver's held frame, the recorder, the frame-marker
// watcher's sample. Registered with the grabber before streaming starts and
// called on the backend's streaming thread with g_FrameMutex held, in the
// order registered.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;

    // A picture of the consumer's own that the grabber fills with the frame,
    // under the lock that guards it.
    struct CopyTarget {
        std::recursive_mutex *lock = nullptr;
        cv::Mat *image = nullptr;
    };

    // Asked once per frame before it is worked on: where this frame, of
    // `frameSize` and 8-bit BGR, is to be copied, or nothing. The grabber
    // makes the copies itself (on the fast path a band of rows at a time,
    // shared with the frame helper, past the caches), each under its own
    // lock and never two locks at once.
    virtual std::optional<CopyTarget> copyTarget(cv::Size /*frameSize*/) { return std::nullopt; }

    // The processed frame once every copy is made; valid only during the
    // call. `copied` says whether this consumer's copy target got it.
    virtual void TakeFrame(const cv::Mat & /*frame*/, bool /*copied*/) {}
};

} // namespace divari
