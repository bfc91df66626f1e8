#pragma once

// Keeps the calling thread, and the threads it starts from now on, on the
// lab's USB camera's processor (the first), where the camera's device side
// (at real-time priority) answers each request before the host sends the
// next: the lab's gadgetfs loses a request that the next one overtakes. The
// threads that make the camera's control requests must start after it.

#include <sched.h>

namespace divari::lab {

class OnUvcCameraProcessor {
public:
    OnUvcCameraProcessor()
    {
        pinned_ = sched_getaffinity(0, sizeof all_, &all_) == 0;
        cpu_set_t first;
        CPU_ZERO(&first);
        CPU_SET(0, &first);
        pinned_ = pinned_ && sched_setaffinity(0, sizeof first, &first) == 0;
    }
    ~OnUvcCameraProcessor()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof all_, &all_);
    }
    OnUvcCameraProcessor(const OnUvcCameraProcessor &) = delete;
    OnUvcCameraProcessor &operator=(const OnUvcCameraProcessor &) = delete;

    bool pinned() const { return pinned_; }

private:
    cpu_set_t all_{};
    bool pinned_ = false;
};

} // namespace divari::lab
