/*
 * Emulates hidraw nodes in memory behind a table of open, close, ioctl, poll, read and write
 * functions, plus the folder and link lookups used to find a node. Reports from a device wait in
 * its input queue until poll() announces them and read() takes them; writes are recorded, and
 * those to the strobe may queue an answer at once. One mutex guards the state, and changed_ wakes
 * waiting polls. A generation number ties each descriptor to one plugging of its device.
 */
#include "hid/SimulatedHidKernel.h"

#include "hid/HidDevicePath.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace divari {

namespace {
const std::string kClass = "/sys/class/hidraw/";
const std::string kDev = "/dev/";
} // namespace

SimulatedHidKernel::SimulatedHidKernel(const std::vector<SimulatedHidKind> &devices)
{
    for (SimulatedHidKind kind : devices) {
        Device device;
        device.info = SimulatedHidDevice(kind);
        // emplace() keeps the first entry, so a kind listed twice still gives one device.
        devices_.emplace(kind, std::move(device));
    }
    strobe_.plugged(SimulatedStrobe::Clock::now());
}

std::string SimulatedHidKernel::NodeName(SimulatedHidKind kind)
{
    switch (kind) {
    case SimulatedHidKind::FootSwitch:
        return "hidraw0";
    case SimulatedHidKind::CameraKey:
        return "hidraw1";
    case SimulatedHidKind::Strobe:
        return "hidraw2";
    }
    return {};
}

std::vector<SimulatedHidKind> SimulatedHidKernel::devices() const
{
    std::lock_guard lock(mutex_);
    std::vector<SimulatedHidKind> kinds;
    for (const auto &entry : devices_)
        kinds.push_back(entry.first);
    return kinds;
}

bool SimulatedHidKernel::has(SimulatedHidKind kind) const
{
    std::lock_guard lock(mutex_);
    return devices_.count(kind) != 0;
}

bool SimulatedHidKernel::plugged(SimulatedHidKind kind) const
{
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(kind);
    return it != devices_.end() && it->second.plugged;
}

void SimulatedHidKernel::plug(SimulatedHidKind kind)
{
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(kind);
        // Plugging a device that is already plugged changes nothing, so its descriptors stay valid
        // and no listener is called.
        if (it == devices_.end() || it->second.plugged)
            return;
        it->second.plugged = true;
        // Descriptors opened before the unplugging must stay dead. One opened at generation 1 no
        // longer matches once the device is plugged again as generation 2, and deviceOf() answers
        // ENODEV.
        ++it->second.generation;
        it->second.input.clear();
        if (kind == SimulatedHidKind::Strobe)
            strobe_.plugged(SimulatedStrobe::Clock::now());
        changed_.notify_all();
    }
    // Raised after the inner block has released mutex_, which is not recursive: a listener that
    // calls plugged() or has() on this thread would otherwise deadlock.
    deviceChanges_.raise();
}

void SimulatedHidKernel::unplug(SimulatedHidKind kind)
{
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(kind);
        if (it == devices_.end() || !it->second.plugged)
            return;
        // Entries in open_ stay until their owner calls close(); from here on deviceOf() reports
        // them as gone.
        it->second.plugged = false;
        it->second.input.clear();
        // Wakes a waiting poll() so that it sees the hang-up now and not at its timeout.
        changed_.notify_all();
    }
    deviceChanges_.raise();
}

bool SimulatedHidKernel::send(SimulatedHidKind kind, std::vector<uint8_t> report)
{
    std::lock_guard lock(mutex_);
    auto it = devices_.find(kind);
    if (it == devices_.end() || !it->second.plugged)
        return false;
    // Longer reports are cut to the same length. This comes before keepFrame(), so the kept frame
    // equals the one queued.
    report.resize(kSimulatedReportBytes, 0);
    if (kind == SimulatedHidKind::Strobe)
        keepFrame(true, report);
    it->second.input.push_back(std::move(report));
    changed_.notify_all();
    return true;
}

bool SimulatedHidKernel::sendStrobeStatus(uint8_t code)
{
    std::vector<uint8_t> frame;
    {
        // The lock covers just the building of the frame, because send() takes mutex_ itself. If
        // the light is unplugged in between, send() returns false.
        std::lock_guard lock(mutex_);
        frame = strobe_.statusFrame(code);
    }
    return send(SimulatedHidKind::Strobe, std::move(frame));
}

void SimulatedHidKernel::setStrobeAutoReport(std::chrono::milliseconds period)
{
    std::lock_guard lock(mutex_);
    strobe_.setAutoReportPeriod(period);
    strobe_.plugged(SimulatedStrobe::Clock::now());
}

void SimulatedHidKernel::strobeAutoReport()
{
    const auto it = devices_.find(SimulatedHidKind::Strobe);
    if (it == devices_.end() || !it->second.plugged)
        return;
    if (auto frame = strobe_.autoReport(SimulatedStrobe::Clock::now())) {
        keepFrame(true, *frame);
        it->second.input.push_back(std::move(*frame));
    }
}

std::vector<SimulatedHidFrame> SimulatedHidKernel::strobeFrames() const
{
    std::lock_guard lock(mutex_);
    return {strobeFrames_.begin(), strobeFrames_.end()};
}

std::vector<std::vector<uint8_t>> SimulatedHidKernel::written(SimulatedHidKind kind) const
{
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(kind);
    return it == devices_.end() ? std::vector<std::vector<uint8_t>>{} : it->second.written;
}

int SimulatedHidKernel::openDescriptors() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

void SimulatedHidKernel::keepFrame(bool fromDevice, std::vector<uint8_t> bytes)
{
    strobeFrames_.push_back({fromDevice, std::move(bytes)});
    // The oldest frame goes first: with kFramesKept at 8, the ninth frame pushes out the first.
    while (strobeFrames_.size() > kFramesKept)
        strobeFrames_.pop_front();
}

SimulatedHidKernel::Device *SimulatedHidKernel::deviceOfNode(const std::string &node)
{
    // An unplugged device has no node, so opening its path fails like that of an unknown one.
    for (auto &[kind, device] : devices_) {
        if (device.plugged && NodeName(kind) == node)
            return &device;
    }
    return nullptr;
}

SimulatedHidKernel::Device *SimulatedHidKernel::deviceOf(int fd, bool &gone)
{
    // Lets poll() tell the two failures apart: a number that is not open (EBADF) and a descriptor
    // whose device was unplugged (ENODEV).
    gone = false;
    const auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return nullptr;
    }
    // at() finds the entry because open() records kinds taken from devices_, and entries are not
    // erased from that map.
    Device &device = devices_.at(it->second.kind);
    if (!device.plugged || device.generation != it->second.generation) {
        gone = true;
        errno = ENODEV;
        return nullptr;
    }
    return &device;
}

int SimulatedHidKernel::open(const char *path, int flags)
{
    std::lock_guard lock(mutex_);
    const std::string text = path;
    // "/dev/hidraw1" becomes the node name "hidraw1"; a path outside /dev/ gives no device and
    // ends in ENOENT.
    Device *device = text.rfind(kDev, 0) == 0 ? deviceOfNode(text.substr(kDev.size())) : nullptr;
    if (!device) {
        errno = ENOENT;
        return -1;
    }
    // Just the access mode is checked. Other flags are accepted without effect, since read() here
    // does not block in any case.
    if ((flags & O_ACCMODE) != O_RDWR) {
        errno = EINVAL;
        return -1;
    }
    // Numbers are handed out upwards and not reused, so a stale one gives EBADF instead of
    // reaching a newer descriptor. They are keys of open_, not descriptors of the process.
    const int fd = nextFd_++;
    open_[fd] = {device->info.kind, device->generation};
    return fd;
}

int SimulatedHidKernel::close(int fd)
{
    std::lock_guard lock(mutex_);
    // The device is not consulted, so a descriptor can still be closed after its device was
    // unplugged.
    if (open_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int SimulatedHidKernel::ioctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard lock(mutex_);
    bool gone = false;
    Device *device = deviceOf(fd, gone);
    if (!device)
        return -1;
    if (request == HIDIOCGRAWINFO) {
        auto *info = static_cast<hidraw_devinfo *>(arg);
        info->bustype = BUS_USB;
        // The vendor and product fields of hidraw_devinfo are signed 16-bit numbers. An identifier
        // from 0x8000 up arrives negative and has to be cast back to uint16_t before it is
        // compared.
        info->vendor = static_cast<int16_t>(kHidVendor);
        info->product = static_cast<int16_t>(device->info.product);
        return 0;
    }
    if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int *>(arg) = static_cast<int>(device->info.descriptor.size());
        return 0;
    }
    if (request == HIDIOCGRDESC) {
        auto *descriptor = static_cast<hidraw_report_descriptor *>(arg);
        // The caller sets size before the call; it limits the copy, which also ends at the
        // descriptor's real length.
        const std::size_t count = std::min<std::size_t>(descriptor->size, device->info.descriptor.size());
        std::copy_n(device->info.descriptor.begin(), count, descriptor->value);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int SimulatedHidKernel::poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (count != 1) {
        errno = EINVAL;
        return -1;
    }
    pollfd &p = fds[0];
    p.revents = 0;
    bool gone = false;
    // A descriptor that is not open is reported at once as POLLNVAL. One whose device is gone
    // passes on, and the check below reports the hang-up.
    if (!deviceOf(p.fd, gone) && !gone) {
        p.revents = POLLNVAL;
        return 1;
    }
    // Writes do not block here, so a poll for output returns at once, without looking at input
    // even if POLLIN was asked for too.
    if (p.events & POLLOUT) {
        p.revents = POLLOUT;
        return 1;
    }
    // Runs with mutex_ held, before the first wait, after each wake-up and at the timeout, which
    // is why it may call strobeAutoReport(). A hang-up takes precedence over input.
    const auto ready = [&] {
        bool hungUp = false;
        Device *device = deviceOf(p.fd, hungUp);
        // The light reports on its own time; its reader's poll is when that
        // is looked at, at most one poll period late.
        if (device && device->info.kind == SimulatedHidKind::Strobe)
            strobeAutoReport();
        if (hungUp)
            p.revents = POLLHUP | POLLERR;
        else if (device && (p.events & POLLIN) && !device->input.empty())
            p.revents = POLLIN;
        return p.revents != 0;
    };
    // The mutex is released while waiting, so send(), write() and unplug() can get in. A negative
    // timeout counts as 0 and returns after one check.
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), ready);
    return p.revents != 0 ? 1 : 0;
}

ssize_t SimulatedHidKernel::read(int fd, void *buffer, std::size_t size)
{
    std::lock_guard lock(mutex_);
    bool gone = false;
    Device *device = deviceOf(fd, gone);
    if (!device)
        return -1;
    // The queue belongs to the device, not to the descriptor: with two descriptors open, a report
    // goes to whichever reads first.
    if (device->input.empty()) {
        errno = EAGAIN;
        return -1;
    }
    const std::vector<uint8_t> report = std::move(device->input.front());
    device->input.pop_front();
    // hidraw hands over at most what the reader has room for.
    const std::size_t n = std::min(size, report.size());
    // The report has already left the queue, so bytes beyond the reader's room are dropped, not
    // kept for the next read.
    std::memcpy(buffer, report.data(), n);
    return static_cast<ssize_t>(n);
}

ssize_t SimulatedHidKernel::write(int fd, const void *buffer, std::size_t size)
{
    std::lock_guard lock(mutex_);
    bool gone = false;
    Device *device = deviceOf(fd, gone);
    if (!device)
        return -1;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    std::vector<uint8_t> report(bytes, bytes + size);
    device->written.push_back(report);
    if (device->info.kind == SimulatedHidKind::Strobe) {
        // The command is kept before its answer, so strobeFrames() shows them in the order they
        // passed.
        keepFrame(false, report);
        if (auto answer = strobe_.answer(report)) {
            keepFrame(true, *answer);
            device->input.push_back(std::move(*answer));
        }
    }
    // A reader may be waiting in poll() for the answer queued above.
    changed_.notify_all();
    return static_cast<ssize_t>(size);
}

// The functions capture this, so the table must not be used after the kernel object is gone.
HidOps SimulatedHidKernel::ops()
{
    HidOps ops;
    ops.open = [this](const char *path, int flags) { return open(path, flags); };
    ops.close = [this](int fd) { return close(fd); };
    ops.ioctl = [this](int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); };
    ops.poll = [this](pollfd *fds, nfds_t count, int timeoutMs) { return poll(fds, count, timeoutMs); };
    ops.read = [this](int fd, void *buffer, std::size_t size) { return read(fd, buffer, size); };
    ops.write = [this](int fd, const void *buffer, std::size_t size) { return write(fd, buffer, size); };
    ops.listFolder = [this](const std::string &folder) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        // The folder is expected without a trailing slash, "/sys/class/hidraw"; other folders list
        // as empty.
        if (folder + "/" == kClass) {
            for (const auto &[kind, device] : devices_) {
                if (device.plugged)
                    names.push_back(NodeName(kind));
            }
        }
        return names;
    };
    ops.resolvePath = [this](const std::string &path) {
        std::lock_guard lock(mutex_);
        for (const auto &[kind, device] : devices_) {
            if (device.plugged && path == kClass + NodeName(kind) + "/device") {
                char name[32];
                // The name needs 19 characters and the terminator. The generation is cut to 16
                // bits to keep four digits: a foot switch plugged for the first time ends in
                // ":4F80.0001", after one replugging in ":4F80.0002".
                std::snprintf(name, sizeof name, "0003:%04X:%04X.%04X", kHidVendor, device.info.product,
                              static_cast<unsigned>(device.generation) & 0xFFFFu);
                return "/sys/devices/virtual/misc/uhid/" + std::string(name);
            }
        }
        return std::string();
    };
    // Threads are real ones, so the channels' workers run truly in parallel with the callers.
    ops.createThread = [](pthread_t *thread, void *(*body)(void *), void *argument) {
        return ::pthread_create(thread, nullptr, body, argument);
    };
    return ops;
}

} // namespace divari
