/*
 * Plays the kernel's side of a HID channel in memory: ops() wraps the private calls in a table,
 * and the channel's threads then work on the same records that the tests script and inspect.
 * open() ties a made-up descriptor to a node's name, and nodeOf() leads later calls from there to
 * the node's record. poll() announces a report step and read() takes it off the queue. One mutex
 * guards the whole state, and one condition variable carries news both ways: new steps and an
 * opened gate to the workers, counts of polls and writes to the waiting tests.
 */
#include "FakeHid.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace divari::fake {

namespace {
constexpr auto kHangGuard = std::chrono::seconds(10);
const std::string kClass = "/sys/class/hidraw/";
} // namespace

Bytes LabDescriptor(const std::vector<uint8_t> &inputIds, const std::vector<uint8_t> &outputIds)
{
    Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15,
               0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x07};
    // The counter runs on from the inputs to the outputs, so the two lists share no usage: ids {5}
    // and {1} give 5 the usage 0x02 and 1 the usage 0x03. An empty list adds nothing, which makes
    // a device without reports in that direction.
    uint8_t usage = 0x02;
    for (uint8_t id : inputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x81, 0x02});
    for (uint8_t id : outputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x91, 0x02});
    d.push_back(0xC0);
    return d;
}

void FakeHidKernel::addNode(const std::string &name, FakeHidNode node)
{
    std::lock_guard lock(mutex_);
    // Adding a name again starts from a blank record: counts, steps and written reports are
    // dropped, and a node that was gone is back.
    nodes_[name] = Node{};
    nodes_[name].info = std::move(node);
}

void FakeHidKernel::removeNode(const std::string &name)
{
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(name);
    if (it == nodes_.end())
        return;
    // An open descriptor keeps the node's record: it now reports the hang-up.
    it->second.gone = true;
    // With no descriptor left on it the record can go; otherwise it stays, so that nodeOf() finds
    // a record for every open descriptor.
    if (std::none_of(open_.begin(), open_.end(), [&](const auto &entry) { return entry.second == name; }))
        nodes_.erase(it);
    changed_.notify_all();
}

void FakeHidKernel::script(const std::string &name, std::vector<HidStep> steps)
{
    std::lock_guard lock(mutex_);
    for (HidStep &step : steps)
        nodes_.at(name).steps.push_back(std::move(step));
    changed_.notify_all();
}

void FakeHidKernel::closeWriteGate()
{
    std::lock_guard lock(mutex_);
    gateClosed_ = true;
}

void FakeHidKernel::openWriteGate()
{
    std::lock_guard lock(mutex_);
    gateClosed_ = false;
    changed_.notify_all();
}

bool FakeHidKernel::waitForWritesAtGate(int count)
{
    std::unique_lock lock(mutex_);
    // Counts arrivals at the gate over all nodes since the start, and opening the gate does not
    // reset it: a second held write is awaited with 2.
    return changed_.wait_for(lock, kHangGuard, [&] { return atGate_ >= count; });
}

void FakeHidKernel::failNextWrite(const std::string &name, int error)
{
    std::lock_guard lock(mutex_);
    nodes_.at(name).writeError = error;
}

void FakeHidKernel::failThreads(std::vector<int> errors)
{
    std::lock_guard lock(mutex_);
    threadErrors_.assign(errors.begin(), errors.end());
}

std::vector<Bytes> FakeHidKernel::written(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(name);
    return it == nodes_.end() ? std::vector<Bytes>{} : it->second.written;
}

bool FakeHidKernel::waitForWritten(const std::string &name, std::size_t count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return nodes_.at(name).written.size() >= count; });
}

bool FakeHidKernel::waitForPolls(const std::string &name, int count)
{
    std::unique_lock lock(mutex_);
    // poll() counts itself before it waits, so reaching the count says that many polls have begun,
    // not that the last one has returned.
    return changed_.wait_for(lock, kHangGuard, [&] { return nodes_.at(name).polls >= count; });
}

int FakeHidKernel::polls(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    return nodes_.at(name).polls;
}

int FakeHidKernel::reads(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    return nodes_.at(name).reads;
}

int FakeHidKernel::callsAfterHangUp(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    return nodes_.at(name).callsAfterGone;
}

int FakeHidKernel::openDescriptors() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

int FakeHidKernel::callsOnClosed() const
{
    std::lock_guard lock(mutex_);
    return callsOnClosed_;
}

FakeHidKernel::Node *FakeHidKernel::nodeOf(int fd)
{
    auto it = open_.find(fd);
    if (it == open_.end()) {
        ++callsOnClosed_;
        errno = EBADF;
        return nullptr;
    }
    return &nodes_.at(it->second);
}

int FakeHidKernel::open(const char *path, int flags)
{
    std::lock_guard lock(mutex_);
    const std::string text = path;
    const std::string prefix = "/dev/";
    auto it = text.rfind(prefix, 0) == 0 ? nodes_.find(text.substr(prefix.size())) : nodes_.end();
    if (it == nodes_.end() || it->second.gone) {
        errno = ENOENT;
        return -1;
    }
    if (it->second.info.openError != 0) {
        errno = it->second.info.openError;
        return -1;
    }
    // Accepts nothing but O_RDWR with O_NONBLOCK, so a channel that opens a node in another way
    // fails its tests.
    if ((flags & O_ACCMODE) != O_RDWR || !(flags & O_NONBLOCK)) {
        errno = EINVAL;
        return -1;
    }
    // Numbers are never reused, so a late call on a closed descriptor cannot land on a newer one
    // and shows in callsOnClosed_.
    const int fd = nextFd_++;
    open_[fd] = it->first;
    return fd;
}

int FakeHidKernel::close(int fd)
{
    std::lock_guard lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
        ++callsOnClosed_;
        errno = EBADF;
        return -1;
    }
    open_.erase(it);
    return 0;
}

int FakeHidKernel::ioctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard lock(mutex_);
    Node *node = nodeOf(fd);
    if (!node)
        return -1;
    if (request == HIDIOCGRAWINFO) {
        if (node->info.infoFails) {
            errno = EIO;
            return -1;
        }
        auto *info = static_cast<hidraw_devinfo *>(arg);
        info->bustype = BUS_USB;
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
        const std::size_t count = std::min<std::size_t>(descriptor->size, node->info.descriptor.size());
        std::copy_n(node->info.descriptor.begin(), count, descriptor->value);
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

int FakeHidKernel::poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (count != 1)
        return -1;
    pollfd &p = fds[0];
    p.revents = 0;
    Node *node = nodeOf(p.fd);
    if (!node) {
        p.revents = POLLNVAL;
        return 1;
    }
    // A write is always possible as far as poll() tells, even on a node that is gone. Such a poll
    // returns before the counting below.
    if (p.events & POLLOUT) {
        p.revents = POLLOUT;
        return 1;
    }
    const bool wantsInput = p.events & POLLIN;
    // A poll without POLLIN wakes for a hang-up or an interruption, but a queued report leaves it
    // to time out: a reader with a report still to hand over can watch the device without reading
    // on.
    const auto ready = [&] {
        if (node->gone || node->steps.empty())
            return node->gone;
        const HidStep::Kind kind = node->steps.front().kind;
        return wantsInput || kind == HidStep::HangUp || kind == HidStep::PollInterrupted;
    };
    // Counted before the wait, so the poll during which the node goes away is not held against the
    // reader; the next one is.
    if (node->gone)
        ++node->callsAfterGone;
    ++node->polls;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    if (node->gone) {
        p.revents = POLLHUP | POLLERR;
        return 1;
    }
    if (!ready())
        return 0;
    switch (node->steps.front().kind) {
    case HidStep::PollInterrupted:
        node->steps.pop_front();
        errno = EINTR;
        return -1;
    case HidStep::HangUp:
        // The step stays in the queue; gone is what makes every later poll for input and every
        // read report the loss.
        node->gone = true;
        p.revents = POLLHUP | POLLERR;
        return 1;
    default:
        p.revents = POLLIN;
        return 1;
    }
}

ssize_t FakeHidKernel::read(int fd, void *buffer, std::size_t size)
{
    std::lock_guard lock(mutex_);
    Node *node = nodeOf(fd);
    if (!node)
        return -1;
    ++node->reads;
    changed_.notify_all();
    if (node->gone) {
        ++node->callsAfterGone;
        errno = ENODEV;
        return -1;
    }
    if (node->steps.empty()) {
        errno = EAGAIN;
        return -1;
    }
    HidStep step = node->steps.front();
    switch (step.kind) {
    case HidStep::ReadGone:
        node->gone = true;
        errno = ENODEV;
        return -1;
    case HidStep::ReadInterrupted:
    case HidStep::ReadAgain:
        node->steps.pop_front();
        errno = step.kind == HidStep::ReadInterrupted ? EINTR : EAGAIN;
        return -1;
    default:
        break;
    }
    // The whole step goes even when the reader has less room, so the rest of a long report is
    // lost: 11 bytes read with room for 8 lose 3.
    node->steps.pop_front();
    // hidraw hands over at most what the reader has room for.
    const std::size_t n = std::min(size, step.bytes.size());
    std::memcpy(buffer, step.bytes.data(), n);
    return static_cast<ssize_t>(n);
}

ssize_t FakeHidKernel::write(int fd, const void *buffer, std::size_t size)
{
    std::unique_lock lock(mutex_);
    if (!nodeOf(fd))
        return -1;
    // The gate has no time limit: a test that closes it must open it again before anything waits
    // for the writer to finish.
    if (gateClosed_) {
        ++atGate_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !gateClosed_; });
    }
    // Looked up again because the wait lets go of the lock, and the descriptor may have been
    // closed or the node removed meanwhile.
    Node *node = nodeOf(fd);
    if (!node)
        return -1;
    if (node->gone) {
        errno = ENODEV;
        return -1;
    }
    if (node->writeError != 0) {
        errno = node->writeError;
        node->writeError = 0;
        return -1;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    node->written.emplace_back(bytes, bytes + size);
    changed_.notify_all();
    return static_cast<ssize_t>(size);
}

// The functions keep a pointer to this object, which must outlive whatever holds the table.
HidOps FakeHidKernel::ops()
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
        // kClass ends in a slash and the folder is expected without one; any other folder lists as
        // empty. The names come sorted, from the map.
        if (folder + "/" == kClass) {
            for (const auto &[name, node] : nodes_) {
                if (!node.gone)
                    names.push_back(name);
            }
        }
        return names;
    };
    ops.resolvePath = [this](const std::string &path) {
        std::lock_guard lock(mutex_);
        for (const auto &[name, node] : nodes_) {
            if (!node.gone && path == kClass + name + "/device")
                return "/sys/devices/virtual/misc/uhid/" + node.info.kernelName;
        }
        return std::string();
    };
    ops.createThread = [this](pthread_t *thread, void *(*body)(void *), void *argument) {
        {
            std::lock_guard lock(mutex_);
            // The error is the return value, as with pthread_create, and errno is left alone. A 0
            // in the list uses up its turn and starts the thread: {0, EAGAIN} fails the second
            // creation.
            if (!threadErrors_.empty()) {
                const int error = threadErrors_.front();
                threadErrors_.pop_front();
                if (error != 0)
                    return error;
            }
        }
        return pthread_create(thread, nullptr, body, argument);
    };
    return ops;
}

} // namespace divari::fake
