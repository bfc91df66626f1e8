#pragma once

#include "platform/HelperPlacement.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace divari {

// The name the helper's thread carries (as `top -H` and /proc show it).
inline constexpr char kHelperThreadName[] = "divari-helper";

// The second core's share of a frame. The camera's streaming thread offers
// the work of a frame; the helper joins in if it wakes in time. Work is
// divided by claiming (an atomic counter of rows, say), so it never matters
// how much the helper takes: a helper that the system wakes late only means
// the caller does more itself, never that the caller waits for it. There is
// one second core, so the application makes one helper for the frame work
// of every camera and hands it down in the FramePath.
class HelperThread {
public:
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread &) = delete;
    HelperThread &operator=(const HelperThread &) = delete;

    // Runs work(false) on the calling thread and work(true) on the helper
    // if it is free and starts before the caller's run has returned.
    // Returns when the caller's run and, if it started, the helper's have
    // returned. One caller at a time gets the helper; another runs alone.
    void share(const std::function<void(bool onHelper)> &work);

private:
    enum State : uint32_t { kIdle, kOffered, kRunning, kDone, kStop };

    void Loop();

    std::atomic<uint32_t> state_{kIdle};
    std::atomic<bool> busy_{false};
    const std::function<void(bool)> *work_ = nullptr;
    std::thread thread_;
    HelperPlacement placement_; // touched only by the caller holding busy_
};

// Runs `rows(begin, end)` over [0, count) in pieces of `piece` rows, each
// piece once, on the calling thread and on `helper` if it joins in (null:
// the calling thread alone).
void ShareRows(HelperThread *helper, int count, int piece, const std::function<void(int begin, int end)> &rows);

} // namespace divari
