#pragma once

// Waits for an event that another thread causes without telling the test:
// polls `done` until it holds. The limit only ends a test that would
// otherwise hang; it is never the thing tested.

#include <chrono>
#include <thread>

namespace divari::test {

template <typename Done>
bool PollUntil(Done done, std::chrono::milliseconds hangGuard = std::chrono::seconds(60))
{
    const auto guard = std::chrono::steady_clock::now() + hangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= guard)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace divari::test
