#pragma once

// A scripted stand-in for the kernel behind the HID channels' operations
// table: hidraw nodes in a small sysfs with their ids and report
// descriptors; input steps that poll() and read() play in order; every
// written report recorded; writes that can be held at a gate.

#include "hid/HidOps.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace divari::fake {

using Bytes = std::vector<uint8_t>;

struct HidStep {
    enum Kind {
        Report,          // poll: POLLIN; read: the bytes, cut to the reader's room
        PollInterrupted, // poll: -1 EINTR
        ReadInterrupted, // poll: POLLIN; read: -1 EINTR, then the next step
        ReadAgain,       // poll: POLLIN; read: -1 EAGAIN, then the next step
        HangUp,          // poll: POLLHUP | POLLERR, every later call too
        ReadGone,        // poll: POLLIN; read: -1 ENODEV, every later call too
    };
    Kind kind = Report;
    Bytes bytes;
};

struct FakeHidNode {
    std::string kernelName; // "0003:0483:4F80.0001"
    uint16_t vendor = 0x0483;
    uint16_t product = 0;
    Bytes descriptor;
    int openError = 0;      // errno of open(), 0 to open
    bool infoFails = false; // HIDIOCGRAWINFO fails
    bool descriptorFails = false;
};

// The report descriptor of the lab devices: 7 data bytes per identifier.
Bytes LabDescriptor(const std::vector<uint8_t> &inputIds, const std::vector<uint8_t> &outputIds);

class FakeHidKernel {
public:
    // Adds /dev/<name> with the device's sysfs entry.
    void addNode(const std::string &name, FakeHidNode node);
    void removeNode(const std::string &name);

    // Steps for the next reads of the node, played in order.
    void script(const std::string &name, std::vector<HidStep> steps);

    // Writes wait at the gate until it opens (each waiting write is counted).
    void closeWriteGate();
    void openWriteGate();
    bool waitForWritesAtGate(int count);
    // The next write of the node fails once with this errno.
    void failNextWrite(const std::string &name, int error);
    // The next thread creations fail with these errors (0: starts).
    void failThreads(std::vector<int> errors);

    // Reports written to the node, in order.
    std::vector<Bytes> written(const std::string &name) const;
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
        FakeHidNode info;
        std::deque<HidStep> steps;
        std::vector<Bytes> written;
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
    Node *nodeOf(int fd); // nullptr for a closed descriptor (counted)

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Node> nodes_;
    std::map<int, std::string> open_;
    int nextFd_ = 100;
    int callsOnClosed_ = 0;
    bool gateClosed_ = false;
    int atGate_ = 0;
    std::deque<int> threadErrors_;
};

} // namespace divari::fake
