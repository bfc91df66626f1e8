/*
 * Passes frames from one producer to one consumer through a fixed ring of buffers. The mutex
 * guards the indices and not the pixels: a buffer being filled is not yet counted in count_, and
 * the front one stays counted until pop(), so neither side touches the other's buffer. Closing
 * stops new frames, but those already queued can still be read.
 */
#include "storage/recording/AviFrameQueue.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace divari {

// At least one buffer is made, so the modulo by depth() never divides by zero.
AviFrameQueue::AviFrameQueue(int depth, cv::Size slotSize)
    : slots_(static_cast<std::size_t>(std::max(1, depth))), arrivals_(slots_.size()), slotSize_(slotSize)
{
    for (cv::Mat &slot : slots_)
        slot.create(slotSize, CV_8UC3);
}

bool AviFrameQueue::offer(const cv::Mat &frame, std::chrono::steady_clock::time_point arrival)
{
    if (frame.empty() || frame.type() != CV_8UC3) {
        std::lock_guard lock(mutex_);
        if (closed_.load())
            return false;
        ++offered_;
        ++lost_;
        return false;
    }
    // The copy runs between reserve() and commit() with the mutex free, so the consumer can go on
    // meanwhile.
    cv::Mat *slot = reserve();
    if (!slot)
        return false;
    // Same size and type: no allocation.
    if (frame.size() == slotSize_)
        frame.copyTo(*slot);
    else
        cv::resize(frame, *slot, slotSize_, 0, 0, cv::INTER_NEAREST);
    commit(arrival);
    return true;
}

// With depth 4, head_ 3 and count_ 2, buffers 3 and 0 wait and (3 + 2) % 4 = 1 is filled next.
cv::Mat *AviFrameQueue::reserve()
{
    std::lock_guard lock(mutex_);
    if (closed_.load())
        return nullptr;
    ++offered_;
    if (count_ == depth() || filling_) {
        ++lost_;
        return nullptr;
    }
    // The buffer is outside [head_, head_ + count_), so the consumer leaves it
    // alone while it is filled.
    fillIndex_ = (head_ + count_) % depth();
    filling_ = true;
    return &slots_[static_cast<std::size_t>(fillIndex_)];
}

// Also queues a buffer that was reserved before close(), which is why drained() checks filling_
// too. The notification serves both front() and releaseBuffers().
void AviFrameQueue::commit(std::chrono::steady_clock::time_point arrival)
{
    {
        std::lock_guard lock(mutex_);
        if (!filling_)
            return;
        arrivals_[static_cast<std::size_t>(fillIndex_)] = arrival;
        filling_ = false;
        ++count_;
        if (count_ > highWater_.load())
            highWater_ = count_;
    }
    arrived_.notify_all();
}

const cv::Mat *AviFrameQueue::front(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return count_ > 0 || closed_.load(); }))
        return nullptr;
    // Here the queue is closed and empty; a closed queue with frames left still hands them out.
    if (count_ == 0)
        return nullptr;
    return &slots_[static_cast<std::size_t>(head_)];
}

std::chrono::steady_clock::time_point AviFrameQueue::frontArrival() const
{
    std::lock_guard lock(mutex_);
    return arrivals_[static_cast<std::size_t>(head_)];
}

void AviFrameQueue::pop()
{
    std::lock_guard lock(mutex_);
    if (count_ == 0)
        return;
    head_ = (head_ + 1) % depth();
    --count_;
}

void AviFrameQueue::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_all();
}

bool AviFrameQueue::drained() const
{
    std::lock_guard lock(mutex_);
    return closed_.load() && count_ == 0 && !filling_;
}

void AviFrameQueue::releaseBuffers()
{
    std::unique_lock lock(mutex_);
    closed_ = true;
    // Freeing the buffers earlier would pull the memory from under a producer that is still
    // copying.
    arrived_.wait(lock, [this] { return !filling_; });
    count_ = 0;
    for (cv::Mat &slot : slots_)
        slot.release();
}

} // namespace divari
