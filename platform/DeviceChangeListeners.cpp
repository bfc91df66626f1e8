/*
 * Calls listeners in the order they were added, as ids count up and sort the map.
 */
#include "platform/DeviceChangeListeners.h"

namespace divari {

int DeviceChangeListeners::add(Listener listener)
{
    std::lock_guard lock(mutex_);
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void DeviceChangeListeners::remove(int id)
{
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void DeviceChangeListeners::raise()
{
    // A listener must not call add(), remove() or raise(): this thread already holds the mutex.
    std::lock_guard lock(mutex_);
    for (const auto &entry : listeners_)
        entry.second();
}

} // namespace divari
