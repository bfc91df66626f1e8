#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace divari {

// Tells a consumer thread that a new frame was copied for it, so that it
// looks once per frame instead of polling. Closing wakes every waiter for
// good.
class FrameSignal {
public:
    // A new frame is there; any thread.
    void post()
    {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }

    // Waits until a frame after the `seen`th was posted: the count of frames
    // posted so far, or nothing once closed.
    std::optional<uint64_t> waitAfter(uint64_t seen)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || count_ > seen; });
        if (closed_)
            return std::nullopt;
        return count_;
    }

    uint64_t count() const
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

    void close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t count_ = 0;
    bool closed_ = false;
};

} // namespace divari
