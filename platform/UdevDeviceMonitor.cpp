/*
 * Turns bursts of device events from a netlink socket into single calls of listeners_.raise(). The
 * socket notifier calls receive(), which empties the socket, tells the debounce about the batch
 * and arms a single-shot timer; onTimer() raises the listeners once the debounce says the burst is
 * due. The counters and the debounce have no lock, so the object must stay on the thread whose
 * event loop runs the notifier and timer.
 */
#include "platform/UdevDeviceMonitor.h"

#include "platform/DeviceChangeListeners.h"

#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace divari {

namespace {
constexpr const char *kSubsystems[] = {"video4linux", "hidraw", "input"};
}

UdevDeviceMonitor::Source UdevDeviceMonitor::ChooseSource(const std::string &runFolder)
{
    return ::access((runFolder + "/control").c_str(), F_OK) == 0 ? Source::Udev : Source::Kernel;
}

UdevDeviceMonitor::UdevDeviceMonitor(DeviceChangeListeners &listeners, Source source)
    : listeners_(listeners), source_(source)
{
    udev_ = udev_new();
    if (!udev_) {
        error_ = std::string("udev_new: ") + std::strerror(errno);
        return;
    }
    udev_monitor *monitor = udev_monitor_new_from_netlink(udev_, source == Source::Udev ? "udev" : "kernel");
    if (!monitor) {
        error_ = std::string("udev monitor: ") + std::strerror(errno);
        return;
    }
    // Filters go in before receiving is enabled, which is when libudev installs them; the null
    // devtype matches every device type.
    for (const char *subsystem : kSubsystems)
        udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr);
    if (const int rc = udev_monitor_enable_receiving(monitor); rc < 0) {
        error_ = std::string("udev monitor: ") + std::strerror(-rc);
        udev_monitor_unref(monitor);
        return;
    }
    // Set only now, so that started() stays false after a failed step.
    monitor_ = monitor;
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { receive(); });
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { onTimer(); });
}

UdevDeviceMonitor::~UdevDeviceMonitor()
{
    // The notifier watches the monitor's descriptor, so it must go before the monitor closes it.
    timer_.reset();
    notifier_.reset();
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void UdevDeviceMonitor::receive()
{
    bool counted = false;
    // Everything that waits, so that the notifier does not fire again at once.
    while (udev_device *device = udev_monitor_receive_device(monitor_)) {
        const char *action = udev_device_get_action(device);
        // Other actions, such as change, are read and dropped without starting the timer.
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
            ++events_;
            counted = true;
        }
        udev_device_unref(device);
    }
    if (!counted)
        return;
    debounce_.onEvent(DeviceChangeDebounce::Clock::now());
    armTimer();
}

void UdevDeviceMonitor::armTimer()
{
    const auto due = debounce_.deadline();
    if (!due)
        return;
    // Rounded up: with 0.4 ms left the timer waits 1 ms instead of firing early. A deadline
    // already past gives 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - DeviceChangeDebounce::Clock::now());
    timer_->start(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

void UdevDeviceMonitor::onTimer()
{
    // Not due yet: wait again for the deadline that remains.
    if (!debounce_.takeDue(DeviceChangeDebounce::Clock::now())) {
        armTimer();
        return;
    }
    ++bursts_;
    listeners_.raise();
}

} // namespace divari
