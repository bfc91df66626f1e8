#pragma once

#include <functional>
#include <map>
#include <mutex>

namespace divari {

// Who hears that the set of device nodes changed (a camera or HID device
// plugged or unplugged): the system's monitor and the simulated devices
// raise it, the main window listens. Any thread may raise it; each listener
// runs on the raising thread and only hands the event on.
class DeviceChangeListeners {
public:
    using Listener = std::function<void()>;

    // A listener stays until remove(); the id names it.
    int add(Listener listener);
    // Once it has returned, the listener is not running and never runs again.
    void remove(int id);
    // Runs every listener once.
    void raise();

private:
    // Held while listeners run, so that remove() waits for a running one.
    std::mutex mutex_;
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
};

} // namespace divari
