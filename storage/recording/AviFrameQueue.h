#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace divari {

// The hand-off of recorded frames from the grabber to the AVI writer: a ring
// of frame buffers of the recording size, all allocated up front. The grabber
// copies each frame into a free buffer and goes on; the writer encodes the
// oldest buffer in place and then gives it back. A frame is lost only when
// every buffer still waits for the writer.
//
// One producer thread (offer) and one consumer thread (front, pop).
class AviFrameQueue {
public:
    // `depth` buffers of `slotSize`, 8-bit BGR.
    AviFrameQueue(int depth, cv::Size slotSize);

    // Producer. Copies `frame` into a free buffer, scaled to the buffer size
    // with nearest neighbour when its size differs, with the time it arrived.
    // Never waits for the consumer's work and allocates nothing. False, and
    // counted in lost(), when every buffer is taken or the frame is not 8-bit
    // BGR; false without counting once the queue is closed.
    bool offer(const cv::Mat &frame, std::chrono::steady_clock::time_point arrival = {});
    // Producer, in two steps for a producer that fills the buffer itself: a
    // free buffer of slotSize(), or null, counted as offer() counts; then,
    // once it is filled, the buffer queued with the time its frame arrived.
    // Every buffer reserve() gives must be committed.
    cv::Mat *reserve();
    void commit(std::chrono::steady_clock::time_point arrival = {});

    // Consumer. The oldest frame, waiting at most `timeout` for one; null when
    // none came. The frame stays valid and in the queue until pop().
    const cv::Mat *front(std::chrono::milliseconds timeout);
    // When the frame front() returned arrived.
    std::chrono::steady_clock::time_point frontArrival() const;
    void pop();

    // Takes no more frames; a waiting front() returns at once.
    void close();
    bool closed() const { return closed_.load(); }
    // Closed and every frame popped.
    bool drained() const;
    // Closes, forgets what still waits and frees the buffers; waits for an
    // offer that is copying. Consumer side, once it reads no more.
    void releaseBuffers();

    int depth() const { return static_cast<int>(slots_.size()); }
    cv::Size slotSize() const { return slotSize_; }
    // Frames offered while open, lost ones included.
    uint64_t offered() const { return offered_.load(); }
    uint64_t lost() const { return lost_.load(); }
    // The most frames that ever waited at once.
    int highWater() const { return highWater_.load(); }

private:
    std::vector<cv::Mat> slots_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    cv::Size slotSize_;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    int head_ = 0;  // oldest waiting frame
    int count_ = 0; // frames waiting, the one at head_ included
    bool filling_ = false;
    int fillIndex_ = 0; // the buffer being filled while filling_

    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> offered_{0};
    std::atomic<uint64_t> lost_{0};
    std::atomic<int> highWater_{0};
};

} // namespace divari
