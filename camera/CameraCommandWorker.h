#pragma once

#include "camera/CameraRoutes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace divari {

// The one sender of camera work: property calls and control reports go out
// on its thread in the order they were posted, so no caller ever waits on
// the camera. Control reports are paced: the camera head's interface takes
// one report per 100 ms. A newer report of the same code that arrives while
// the older one still waits takes its place in the queue, so a slider drag
// never queues seconds of reports and its last value goes last.
class CameraCommandWorker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kReportSpacing{100};

    // The clock of the pacing; both or neither set (tests advance their own
    // time in sleepUntil). Unset: the steady clock, and a sleep that a stop
    // cuts short.
    struct Timing {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::time_point)> sleepUntil;
    };
    using Execute = std::function<void(const CameraCommand &command)>;

    explicit CameraCommandWorker(Execute execute, Timing timing = {});
    ~CameraCommandWorker();
    CameraCommandWorker(const CameraCommandWorker &) = delete;
    CameraCommandWorker &operator=(const CameraCommandWorker &) = delete;

    // Any thread; returns at once.
    void post(const CameraCommand &command);
    // Drops what still waits and ends the thread; later posts are dropped.
    void stop();
    // Waits until everything posted so far has run; false when `limit`
    // passed first. For tests and benchmarks: the program never waits.
    bool waitIdle(std::chrono::milliseconds limit);

private:
    void run();
    Clock::time_point now() const;
    static bool SameTarget(const CameraCommand &a, const CameraCommand &b);

    Execute execute_;
    Timing timing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    // Guarded by mutex_.
    std::deque<CameraCommand> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::optional<Clock::time_point> lastReport_;
    std::thread thread_;
};

} // namespace divari
