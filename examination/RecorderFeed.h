#pragma once

#include "capture/FrameConsumer.h"
#include "storage/recording/AviRecorder.h"

#include <atomic>
#include <cstdint>

namespace divari {

// The recorder's consumer: while recording (g_bRecording) each processed
// frame goes into the recorder's queue, which copies it and wakes the AVI
// writer; the queue keeps every frame that arrives while another is encoded.
class RecorderFeed final : public FrameConsumer {
public:
    RecorderFeed(const std::atomic<int32_t> &recording, AviRecorder &recorder)
        : recording_(recording), recorder_(recorder)
    {
    }

    void TakeFrame(const cv::Mat &frame, bool /*copied*/) override
    {
        if (recording_.load() != 0)
            recorder_.offerFrame(frame);
    }

private:
    const std::atomic<int32_t> &recording_;
    AviRecorder &recorder_;
};

} // namespace divari
