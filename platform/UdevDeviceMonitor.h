#pragma once

#include "platform/DeviceChangeDebounce.h"

#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

namespace divari {

class DeviceChangeListeners;

// The system's device changes: a libudev monitor on the video4linux, hidraw
// and input subsystems, read through a socket notifier on the thread that
// makes it (the GUI thread), each burst of add and remove events raised
// once on `listeners`. It listens to udevd's events when udevd runs (the
// nodes then exist with their permissions), else to the kernel's.
class UdevDeviceMonitor {
public:
    enum class Source { Udev, Kernel };

    // The source to use: udev when udevd runs (its control socket exists
    // under `runFolder`).
    static Source ChooseSource(const std::string &runFolder = "/run/udev");

    UdevDeviceMonitor(DeviceChangeListeners &listeners, Source source);
    ~UdevDeviceMonitor();
    UdevDeviceMonitor(const UdevDeviceMonitor &) = delete;
    UdevDeviceMonitor &operator=(const UdevDeviceMonitor &) = delete;

    // False when the monitor could not be set up; error() says why.
    bool started() const { return monitor_ != nullptr; }
    const std::string &error() const { return error_; }
    Source source() const { return source_; }
    // Add and remove events received, and bursts raised.
    int events() const { return events_; }
    int bursts() const { return bursts_; }

private:
    void receive();
    void armTimer();
    void onTimer();

    DeviceChangeListeners &listeners_;
    Source source_;
    std::string error_;
    udev *udev_ = nullptr;
    udev_monitor *monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> timer_;
    DeviceChangeDebounce debounce_;
    int events_ = 0;
    int bursts_ = 0;
};

} // namespace divari
