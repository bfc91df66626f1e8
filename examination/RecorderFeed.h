#pragma once

#include "capture/FrameConsumer.h"
#include "storage/recording/AviRecorder.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace divari {

// The recorder's consumer: while recording (g_bRecording) each processed
// frame goes into the recorder's queue, which wakes the AVI writer; the
// queue keeps every frame that arrives while another is encoded. A frame of
// the recording size is copied by the grabber straight into the queue's free
// buffer, as the other consumers' copies are (on the fast path shared with
// the frame helper and past the caches, which the display's pass over the
// frame then still finds there); a larger one is scaled into it by the queue.
class RecorderFeed final : public FrameConsumer {
public:
    RecorderFeed(const std::atomic<int32_t> &recording, AviRecorder &recorder)
        : recording_(recording), recorder_(recorder)
    {
    }

    std::optional<CopyTarget> copyTarget(cv::Size frameSize) override
    {
        offerWhole_ = false;
        if (recording_.load() == 0)
            return std::nullopt;
        const AviRecorder::FrameReservation reserved = recorder_.reserveFrame(frameSize);
        offerWhole_ = reserved.offerWhole;
        if (!reserved.buffer)
            return std::nullopt;
        return CopyTarget{&bufferLock_, reserved.buffer};
    }

    void TakeFrame(const cv::Mat &frame, bool copied) override
    {
        if (copied)
            recorder_.commitFrame();
        else if (offerWhole_)
            recorder_.offerFrame(frame);
    }

private:
    const std::atomic<int32_t> &recording_;
    AviRecorder &recorder_;
    // The queue's buffer is the grabber's alone until committed; the lock
    // only satisfies the copy target's form.
    std::recursive_mutex bufferLock_;
    // This frame is to be scaled into the queue by the recorder.
    bool offerWhole_ = false;
};

} // namespace divari
