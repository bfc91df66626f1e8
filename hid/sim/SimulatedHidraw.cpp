/*
 * Plays the hidraw part of a kernel in memory. A name leads to a node and an open descriptor holds
 * that node directly; reports, scripted faults and device answers queue up as its steps, which
 * poll() looks at and read() consumes. One mutex guards all of it. Changes to input, writes and
 * the gate wake waiters on changed_, while polled_ tells watchers that a reader has called.
 */
#include "hid/sim/SimulatedHidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace divari {

namespace {
// Only keeps a broken caller from hanging.
constexpr auto kHangGuard = std::chrono::seconds(10);
const std::string kClass = "/sys/class/hidraw/";
const std::string kDev = "/dev/";
} // namespace

// Replaces the record under the name, with counters and written reports starting afresh. Replacing
// alone does not hang up descriptors on the old record; removeNode() does that.
void SimulatedHidraw::addNode(const std::string &name, SimulatedHidrawNode node)
{
    std::lock_guard lock(mutex_);
    auto added = std::make_shared<Node>();
    added->info = std::move(node);
    nodes_[name] = std::move(added);
    changed_.notify_all();
}

void SimulatedHidraw::removeNode(const std::string &name)
{
    std::lock_guard lock(mutex_);
    const auto it = nodes_.find(name);
    if (it == nodes_.end())
        return;
    // The record stays, for the descriptors open on it and for what it counted.
    it->second->gone = true;
    // Input not yet read is lost with the device.
    it->second->steps.clear();
    changed_.notify_all();
}

// The name must have been added before, otherwise the lookup throws; input() returns false
// instead.
void SimulatedHidraw::script(const std::string &name, std::vector<SimulatedHidrawStep> steps)
{
    std::lock_guard lock(mutex_);
    Node &node = named(name);
    for (SimulatedHidrawStep &step : steps)
        node.steps.push_back(std::move(step));
    changed_.notify_all();
}

bool SimulatedHidraw::input(const std::string &name, std::vector<uint8_t> report)
{
    std::lock_guard lock(mutex_);
    const auto it = nodes_.find(name);
    if (it == nodes_.end() || it->second->gone)
        return false;
    it->second->steps.push_back({SimulatedHidrawStep::Report, std::move(report)});
    changed_.notify_all();
    return true;
}

void SimulatedHidraw::closeWriteGate()
{
    std::lock_guard lock(mutex_);
    gateClosed_ = true;
}

void SimulatedHidraw::openWriteGate()
{
    std::lock_guard lock(mutex_);
    gateClosed_ = false;
    changed_.notify_all();
}

// The count covers all writes ever held, since it does not fall when the gate opens: after two
// held writes, wait for 3 to see the next. False means the guard time ran out.
bool SimulatedHidraw::waitForWritesAtGate(int count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return atGate_ >= count; });
}

// There is one slot per node, so a second call before the write replaces the first, and 0 cancels
// it.
void SimulatedHidraw::failNextWrite(const std::string &name, int error)
{
    std::lock_guard lock(mutex_);
    named(name).writeError = error;
}

// Replaces what is left of an earlier list. One entry is used per creation: {0, EAGAIN} starts the
// first thread and fails the second.
void SimulatedHidraw::failThreads(std::vector<int> errors)
{
    std::lock_guard lock(mutex_);
    threadErrors_.assign(errors.begin(), errors.end());
}

std::vector<std::vector<uint8_t>> SimulatedHidraw::written(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    const auto it = nodes_.find(name);
    return it == nodes_.end() ? std::vector<std::vector<uint8_t>>{} : it->second->written;
}

// The name is looked up at each wake-up, so if the node is added again meanwhile, the new record's
// reports count from zero.
bool SimulatedHidraw::waitForWritten(const std::string &name, std::size_t count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return named(name).written.size() >= count; });
}

bool SimulatedHidraw::waitForPolls(const std::string &name, int count)
{
    std::unique_lock lock(mutex_);
    return polled_.wait_for(lock, kHangGuard, [&] { return named(name).polls >= count; });
}

int SimulatedHidraw::polls(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    return named(name).polls;
}

int SimulatedHidraw::reads(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    return named(name).reads;
}

int SimulatedHidraw::callsAfterHangUp(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    return named(name).callsAfterGone;
}

int SimulatedHidraw::openDescriptors() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

int SimulatedHidraw::callsOnClosed() const
{
    std::lock_guard lock(mutex_);
    return callsOnClosed_;
}

// The caller holds the lock. Nodes that went away are still found, so their counters stay
// readable; a name never added throws std::out_of_range.
SimulatedHidraw::Node &SimulatedHidraw::named(const std::string &name) const
{
    return *nodes_.at(name);
}

// The caller holds the lock. Returning a shared pointer keeps the node alive while poll() waits
// with the lock released, even if the descriptor is closed or the name gets a new node.
std::shared_ptr<SimulatedHidraw::Node> SimulatedHidraw::nodeOf(int fd)
{
    const auto it = open_.find(fd);
    if (it == open_.end()) {
        ++callsOnClosed_;
        errno = EBADF;
        return nullptr;
    }
    return it->second;
}

// The caller holds the lock. A node that is gone is not asked, so no report appears after an
// unplug.
void SimulatedHidraw::takeDue(Node &node)
{
    if (node.gone || !node.info.due)
        return;
    if (auto report = node.info.due())
        node.steps.push_back({SimulatedHidrawStep::Report, std::move(*report)});
}

int SimulatedHidraw::open(const char *path, int flags)
{
    std::lock_guard lock(mutex_);
    const std::string text = path;
    // The rfind at position 0 is a prefix test: "/dev/hidraw1" looks up "hidraw1", and a path
    // outside /dev/ finds nothing.
    const auto it = text.rfind(kDev, 0) == 0 ? nodes_.find(text.substr(kDev.size())) : nodes_.end();
    if (it == nodes_.end() || it->second->gone) {
        errno = ENOENT;
        return -1;
    }
    if (it->second->info.openError != 0) {
        errno = it->second->info.openError;
        return -1;
    }
    // Only read-write, non-blocking opens are accepted, since read() here never waits for input.
    if ((flags & O_ACCMODE) != O_RDWR || !(flags & O_NONBLOCK)) {
        errno = EINVAL;
        return -1;
    }
    // Numbers only go up and are not reused, so a call on a closed descriptor is always caught by
    // nodeOf() and cannot reach a newer device.
    const int fd = nextFd_++;
    open_[fd] = it->second;
    return fd;
}

int SimulatedHidraw::close(int fd)
{
    std::lock_guard lock(mutex_);
    if (open_.erase(fd) == 0) {
        ++callsOnClosed_;
        errno = EBADF;
        return -1;
    }
    return 0;
}

int SimulatedHidraw::ioctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard lock(mutex_);
    const std::shared_ptr<Node> node = nodeOf(fd);
    if (!node)
        return -1;
    if (node->gone) {
        errno = ENODEV;
        return -1;
    }
    if (request == HIDIOCGRAWINFO) {
        if (node->info.infoFails) {
            errno = EIO;
            return -1;
        }
        auto *info = static_cast<hidraw_devinfo *>(arg);
        info->bustype = BUS_USB;
        // The kernel's structure has signed 16-bit ids, so an id from 0x8000 up arrives negative
        // and the caller must cast it back to unsigned.
        info->vendor = static_cast<int16_t>(node->info.vendor);
        info->product = static_cast<int16_t>(node->info.product);
        return 0;
    }
    if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int *>(arg) = static_cast<int>(node->info.descriptor.size());
        return 0;
    }
    if (request == HIDIOCGRDESC) {
        if (node->info.descriptorFails) {
            errno = EIO;
            return -1;
        }
        auto *descriptor = static_cast<hidraw_report_descriptor *>(arg);
        // The caller sets size beforehand as the room it wants filled; a shorter descriptor copies
        // only its own length and leaves size as it was.
        const std::size_t count = std::min<std::size_t>(descriptor->size, node->info.descriptor.size());
        std::copy_n(node->info.descriptor.begin(), count, descriptor->value);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int SimulatedHidraw::poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Just one descriptor per call is supported, which lets the wait below depend on a single
    // node.
    if (count != 1) {
        errno = EINVAL;
        return -1;
    }
    pollfd &p = fds[0];
    p.revents = 0;
    const std::shared_ptr<Node> node = nodeOf(p.fd);
    // As with the system's poll(), a closed descriptor is a result in revents and not a failed
    // call.
    if (!node) {
        p.revents = POLLNVAL;
        return 1;
    }
    // Room to write is reported at once, even on a node that is gone or with the gate closed;
    // write() is where those take effect.
    if (p.events & POLLOUT) {
        p.revents = POLLOUT;
        return 1;
    }
    const bool wantsInput = p.events & POLLIN;
    // Without POLLIN, a report at the front does not end the wait, but a hang-up or an
    // interruption does, as these come whatever the caller asked for.
    const auto readyNow = [&] {
        if (node->gone || node->steps.empty())
            return node->gone;
        const SimulatedHidrawStep::Kind kind = node->steps.front().kind;
        return wantsInput || kind == SimulatedHidrawStep::HangUp ||
               kind == SimulatedHidrawStep::PollInterrupted;
    };
    if (node->gone)
        ++node->callsAfterGone;
    // Counted before the wait and under the lock, so when waitForPolls() returns, the reader is
    // already waiting in this poll or past it.
    ++node->polls;
    polled_.notify_all();
    // The condition runs at the start, at each wake-up and at the timeout, so a report falling due
    // in between is found by the timeout at the latest. A negative timeout counts as zero and does
    // not wait forever.
    changed_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
        takeDue(*node);
        return readyNow();
    });
    if (node->gone) {
        p.revents = POLLHUP | POLLERR;
        return 1;
    }
    if (!readyNow())
        return 0;
    switch (node->steps.front().kind) {
    case SimulatedHidrawStep::PollInterrupted:
        // The interruption is used up here, so the next poll meets the step behind it.
        node->steps.pop_front();
        errno = EINTR;
        return -1;
    case SimulatedHidrawStep::HangUp:
        node->gone = true;
        p.revents = POLLHUP | POLLERR;
        return 1;
    // The step stays in the queue, because read() is what delivers it, including the read
    // failures.
    default:
        p.revents = POLLIN;
        return 1;
    }
}

ssize_t SimulatedHidraw::read(int fd, void *buffer, std::size_t size)
{
    std::lock_guard lock(mutex_);
    const std::shared_ptr<Node> node = nodeOf(fd);
    if (!node)
        return -1;
    ++node->reads;
    polled_.notify_all();
    if (node->gone) {
        ++node->callsAfterGone;
        errno = ENODEV;
        return -1;
    }
    if (node->steps.empty()) {
        errno = EAGAIN;
        return -1;
    }
    // The front is moved out before its kind is known. With ReadGone the emptied step stays
    // queued, but the gone flag hides it from every later call.
    SimulatedHidrawStep step = std::move(node->steps.front());
    switch (step.kind) {
    case SimulatedHidrawStep::ReadGone:
        node->gone = true;
        errno = ENODEV;
        return -1;
    case SimulatedHidrawStep::ReadInterrupted:
    case SimulatedHidrawStep::ReadAgain:
        node->steps.pop_front();
        errno = step.kind == SimulatedHidrawStep::ReadInterrupted ? EINTR : EAGAIN;
        return -1;
    default:
        break;
    }
    node->steps.pop_front();
    // hidraw hands over at most what the reader has room for.
    const std::size_t n = std::min(size, step.bytes.size());
    // A report larger than the buffer loses its rest: with 64 bytes queued and room for 16, the
    // read returns 16 and the next read starts at the next step.
    std::memcpy(buffer, step.bytes.data(), n);
    return static_cast<ssize_t>(n);
}

ssize_t SimulatedHidraw::write(int fd, const void *buffer, std::size_t size)
{
    std::unique_lock lock(mutex_);
    // Checked before the gate, so a write on a closed descriptor fails at once and is not counted
    // as held.
    if (!nodeOf(fd))
        return -1;
    if (gateClosed_) {
        ++atGate_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !gateClosed_; });
    }
    // Looked up again because the wait releases the lock: the descriptor may have been closed, or
    // its node removed, while the write was held.
    const std::shared_ptr<Node> node = nodeOf(fd);
    if (!node)
        return -1;
    if (node->gone) {
        errno = ENODEV;
        return -1;
    }
    // The error is cleared as it is delivered, and the failed report is not recorded.
    if (node->writeError != 0) {
        errno = node->writeError;
        node->writeError = 0;
        return -1;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    node->written.emplace_back(bytes, bytes + size);
    // The answer is queued under the same lock as the record, so whoever sees the written report
    // also finds its answer in the input.
    if (node->info.answer) {
        if (auto answer = node->info.answer(std::span<const uint8_t>(bytes, size)))
            node->steps.push_back({SimulatedHidrawStep::Report, std::move(*answer)});
    }
    changed_.notify_all();
    return static_cast<ssize_t>(size);
}

std::vector<std::string> SimulatedHidraw::listFolder(const std::string &folder)
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    // The class path ends in a slash, so the folder is expected without one: "/sys/class/hidraw".
    // Any other folder lists as empty.
    if (folder + "/" == kClass) {
        for (const auto &[name, node] : nodes_) {
            if (!node->gone)
                names.push_back(name);
        }
    }
    return names;
}

// The result ends in the kernel name: "/sys/class/hidraw/hidraw0/device" gives
// ".../uhid/0003:0483:4F80.0001" for a node so named. An unknown or removed node gives an empty
// string.
std::string SimulatedHidraw::resolvePath(const std::string &path)
{
    std::lock_guard lock(mutex_);
    for (const auto &[name, node] : nodes_) {
        if (!node->gone && path == kClass + name + "/device")
            return "/sys/devices/virtual/misc/uhid/" + node->info.kernelName;
    }
    return {};
}

int SimulatedHidraw::createThread(pthread_t *thread, void *(*body)(void *), void *argument)
{
    {
        std::lock_guard lock(mutex_);
        if (!threadErrors_.empty()) {
            // The error is returned and errno left alone, as pthread_create() does. A 0 is used up
            // too and lets the thread start.
            const int error = threadErrors_.front();
            threadErrors_.pop_front();
            if (error != 0)
                return error;
        }
    }
    return ::pthread_create(thread, nullptr, body, argument);
}

// Each entry captures this object, so the table and its copies must not be used after it is
// destroyed.
HidOps SimulatedHidraw::ops()
{
    HidOps ops;
    ops.open = [this](const char *path, int flags) { return open(path, flags); };
    ops.close = [this](int fd) { return close(fd); };
    ops.ioctl = [this](int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); };
    ops.poll = [this](pollfd *fds, nfds_t count, int timeoutMs) { return poll(fds, count, timeoutMs); };
    ops.read = [this](int fd, void *buffer, std::size_t size) { return read(fd, buffer, size); };
    ops.write = [this](int fd, const void *buffer, std::size_t size) { return write(fd, buffer, size); };
    ops.listFolder = [this](const std::string &folder) { return listFolder(folder); };
    ops.resolvePath = [this](const std::string &path) { return resolvePath(path); };
    ops.createThread = [this](pthread_t *thread, void *(*body)(void *), void *argument) {
        return createThread(thread, body, argument);
    };
    return ops;
}

} // namespace divari
