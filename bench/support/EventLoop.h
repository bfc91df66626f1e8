#pragma once

#include <chrono>
#include <functional>

// Turning the GUI thread's event loop while a benchmark waits, so that the
// window paints and queued calls run as in the program.
namespace divari::bench {

// Runs the event loop for `seconds`, sleeping while there is nothing to do.
void RunEventsFor(double seconds);

// Handles events until `done` holds, looking every `pause`; false after
// `timeoutSeconds`.
bool RunEventsUntil(const std::function<bool()> &done, double timeoutSeconds,
                    std::chrono::microseconds pause = std::chrono::milliseconds(1));

} // namespace divari::bench
