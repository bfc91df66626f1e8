#pragma once

// Waits for an event that another thread causes without telling the test:
// polls `done` until it holds. The limit only ends a test that would
// otherwise hang; it is never the thing tested.

#include <chrono>
#include <thread>

namespace divari::test {

// `interval`: the pause between looks, longer where a look is costly (a
// device list read from the kernel).
template <typename Done>
bool PollUntil(Done done, std::chrono::milliseconds hangGuard = std::chrono::seconds(60),
               std::chrono::milliseconds interval = std::chrono::milliseconds(1))
{
    const auto guard = std::chrono::steady_clock::now() + hangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= guard)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace divari::test
