#pragma once

// An in-process stand-in for the kernel's hidraw interface, behind the HID
// channels' operations table: hidraw nodes in a small sysfs with their ids
// and report descriptors, input that poll() and read() play in order, every
// written report recorded, and the kernel's failures on demand (refused
// opens, unreadable ids, interrupted calls, hang-ups, writes held at a gate,
// workers that cannot start). The simulated devices run on it, and so do the
// tests of the channels. Thread-safe: the channels' workers call in while
// another thread plugs, unplugs and sends.

#include "hid/HidDeviceTable.h"
#include "hid/HidOps.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace divari {

// One step of a node's input, as its reader's poll() and read() meet it.
struct SimulatedHidrawStep {
    enum Kind {
        Report,          // poll: POLLIN; read: the bytes, cut to the reader's room
        PollInterrupted, // poll: -1 EINTR
        ReadInterrupted, // poll: POLLIN; read: -1 EINTR, then the next step
        ReadAgain,       // poll: POLLIN; read: -1 EAGAIN, then the next step
        HangUp,          // poll: POLLHUP | POLLERR, every later call too
        ReadGone,        // poll: POLLIN; read: -1 ENODEV, every later call too
    };
    Kind kind = Report;
    std::vector<uint8_t> bytes;
};

// A node as the kernel shows it, and what its device does of its own.
struct SimulatedHidrawNode {
    std::string kernelName; // of the HID device in sysfs: "0003:0483:4F80.0001"
    uint16_t vendor = kHidVendor;
    uint16_t product = 0;
    std::vector<uint8_t> descriptor;
    int openError = 0;      // errno of open(), 0 to open
    bool infoFails = false; // HIDIOCGRAWINFO fails
    bool descriptorFails = false;
    // The device's answer to a report written to it, which joins its input.
    // Called under the kernel's lock: it must not call the kernel.
    std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> written)> answer = nullptr;
    // A report the device sends on its own time, if one is due; looked at
    // whenever its reader polls, so at most one poll period late. Under the
    // kernel's lock too.
    std::function<std::optional<std::vector<uint8_t>>()> due = nullptr;
};

class SimulatedHidraw {
public:
    SimulatedHidraw() = default;
    SimulatedHidraw(const SimulatedHidraw &) = delete;
    SimulatedHidraw &operator=(const SimulatedHidraw &) = delete;

    // Adds /dev/<name> with its sysfs entry; a node of that name that went
    // away stays gone for the descriptors still open on it.
    void addNode(const std::string &name, SimulatedHidrawNode node);
    // The device goes away: every descriptor open on it hangs up, as the
    // kernel's do on an unplug.
    void removeNode(const std::string &name);

    // Steps for the next reads of the node, played in order.
    void script(const std::string &name, std::vector<SimulatedHidrawStep> steps);
    // One input report from the device; false when the node is absent or gone.
    bool input(const std::string &name, std::vector<uint8_t> report);

    // Writes wait at the gate until it opens (each waiting write is counted).
    void closeWriteGate();
    void openWriteGate();
    bool waitForWritesAtGate(int count);
    // The next write of the node fails once with this errno.
    void failNextWrite(const std::string &name, int error);
    // The next thread creations fail with these errors (0: starts).
    void failThreads(std::vector<int> errors);

    // Reports written to the node, in order.
    std::vector<std::vector<uint8_t>> written(const std::string &name) const;
    // Blocks until the node has this many written reports (or a hang guard ends).
    bool waitForWritten(const std::string &name, std::size_t count);
    // Blocks until the node's reader has polled this many times in all.
    bool waitForPolls(const std::string &name, int count);
    int polls(const std::string &name) const;
    int reads(const std::string &name) const;
    // Polls and reads after the node reported its hang-up: a spinning reader.
    int callsAfterHangUp(const std::string &name) const;
    // Descriptors open now, and calls on descriptors already closed.
    int openDescriptors() const;
    int callsOnClosed() const;

    HidOps ops();

private:
    struct Node {
        SimulatedHidrawNode info;
        std::deque<SimulatedHidrawStep> steps;
        std::vector<std::vector<uint8_t>> written;
        int writeError = 0;
        int polls = 0;
        int reads = 0;
        bool gone = false;
        int callsAfterGone = 0;
    };
    int open(const char *path, int flags);
    int close(int fd);
    int ioctl(int fd, unsigned long request, void *arg);
    int poll(pollfd *fds, nfds_t count, int timeoutMs);
    ssize_t read(int fd, void *buffer, std::size_t size);
    ssize_t write(int fd, const void *buffer, std::size_t size);
    std::vector<std::string> listFolder(const std::string &folder);
    std::string resolvePath(const std::string &path);
    int createThread(pthread_t *thread, void *(*body)(void *), void *argument);
    // The node an open descriptor holds; null for a closed one (counted).
    std::shared_ptr<Node> nodeOf(int fd);
    Node &named(const std::string &name) const;
    // The device's own report, when due, joins its input.
    void takeDue(Node &node);

    mutable std::mutex mutex_;
    // Input, hang-ups, writes and the gate: what the channels' workers wait for.
    std::condition_variable changed_;
    // Polls and reads counted, for those who watch the workers; apart, so
    // that one reader's poll does not wake the others.
    std::condition_variable polled_;
    // By name: the node there now, or the last one that went away. An open
    // descriptor holds its own node, so a node added again under the same
    // name is a new device to it.
    std::map<std::string, std::shared_ptr<Node>> nodes_;
    std::map<int, std::shared_ptr<Node>> open_;
    int nextFd_ = 100;
    int callsOnClosed_ = 0;
    bool gateClosed_ = false;
    int atGate_ = 0;
    std::deque<int> threadErrors_;
};

} // namespace divari
