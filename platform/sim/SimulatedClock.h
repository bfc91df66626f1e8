#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace divari {

// The time a simulated camera keeps its frame deadlines by: the steady clock,
// or a test's own clock that moves only when the test moves it.
class SimulatedClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~SimulatedClock() = default;
    virtual TimePoint now() = 0;
    // Waits on `wake` until `due` or a notification; `lock` holds the
    // camera's mutex on entry and on return. The caller checks again either way.
    virtual void waitUntil(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, TimePoint due) = 0;
};

class SteadySimulatedClock final : public SimulatedClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, TimePoint due) override
    {
        wake.wait_until(lock, due);
    }
};

} // namespace divari
