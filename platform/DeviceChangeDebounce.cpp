/*
 * Keeps a burst's first and latest event times and derives its end from them whenever asked.
 */
#include "platform/DeviceChangeDebounce.h"

#include <algorithm>

namespace divari {

void DeviceChangeDebounce::onEvent(Clock::time_point now)
{
    if (!first_)
        first_ = now;
    last_ = now;
}

std::optional<DeviceChangeDebounce::Clock::time_point> DeviceChangeDebounce::deadline() const
{
    if (!first_)
        return std::nullopt;
    // With events from 0 to 900 ms, min(1200, 1000) ends the burst at 1000.
    return std::min(last_ + kQuiet, *first_ + kLongest);
}

bool DeviceChangeDebounce::takeDue(Clock::time_point now)
{
    const std::optional<Clock::time_point> due = deadline();
    if (!due || now < *due)
        return false;
    first_.reset();
    return true;
}

} // namespace divari
