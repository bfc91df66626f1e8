#pragma once

#include <chrono>
#include <optional>

namespace divari {

// Folds a burst of kernel device events into one "device nodes changed": a
// USB camera brings a video node, a metadata node and an input device, each
// added and removed on its own. The burst ends after 300 ms without an
// event, or 1 s after it began when events keep coming. Pure: the caller
// passes the time.
class DeviceChangeDebounce {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuiet{300};
    static constexpr std::chrono::milliseconds kLongest{1000};

    // One raw event at `now`.
    void onEvent(Clock::time_point now);
    // When the burst under way ends; none when no event waits.
    std::optional<Clock::time_point> deadline() const;
    // True once per burst, at or after its deadline; the next event starts
    // another burst.
    bool takeDue(Clock::time_point now);

private:
    std::optional<Clock::time_point> first_;
    Clock::time_point last_{};
};

} // namespace divari
