#pragma once

#include "hid/HidOps.h"
#include "hid/SimulatedHidModel.h"
#include "platform/DeviceChangeListeners.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace divari {

// One frame the simulated strobe light took or sent, for the window that
// drives the simulated devices.
struct SimulatedHidFrame {
    bool fromDevice = false; // a status frame of the light; else a command frame of the program
    std::vector<uint8_t> bytes;
};

// An in-process stand-in for the kernel's hidraw nodes of the simulated
// devices: the HID channels run on its operations table exactly as on the
// system's. Each device has a fixed node (footswitch hidraw0, camerakey
// hidraw1, strobe hidraw2) while plugged; unplugging hangs up every
// descriptor open on it, as the kernel does. Thread-safe: the channels'
// workers call in while the GUI thread presses buttons.
class SimulatedHidKernel {
public:
    static constexpr std::size_t kFramesKept = 8;

    // The devices that exist, each plugged at start.
    explicit SimulatedHidKernel(const std::vector<SimulatedHidKind> &devices);
    SimulatedHidKernel(const SimulatedHidKernel &) = delete;
    SimulatedHidKernel &operator=(const SimulatedHidKernel &) = delete;

    std::vector<SimulatedHidKind> devices() const;
    bool has(SimulatedHidKind kind) const;
    bool plugged(SimulatedHidKind kind) const;
    void plug(SimulatedHidKind kind);
    void unplug(SimulatedHidKind kind);
    // An input report from the device, zero-padded to the report length;
    // false when the device is absent or unplugged.
    bool send(SimulatedHidKind kind, std::vector<uint8_t> report);
    // The strobe light sends the status frame of one code with its current
    // value (4: the frequency it works at); false when it is unplugged.
    bool sendStrobeStatus(uint8_t code);
    // How often the strobe light, an automatic strobe, reports its working
    // frequency (0: never); SimulatedStrobe::kAutoReportPeriod at start.
    void setStrobeAutoReport(std::chrono::milliseconds period);
    // The strobe light's last frames, oldest first.
    std::vector<SimulatedHidFrame> strobeFrames() const;
    // The program's output reports to the device, in order.
    std::vector<std::vector<uint8_t>> written(SimulatedHidKind kind) const;
    // Descriptors the channels hold open.
    int openDescriptors() const;

    HidOps ops();
    // Raised by plug() and unplug() when a device's presence changed.
    DeviceChangeListeners &deviceChanges() { return deviceChanges_; }

private:
    struct Device {
        SimulatedHidInfo info;
        bool plugged = true;
        int generation = 1; // grows with every plug: the kernel's device number
        std::deque<std::vector<uint8_t>> input;
        std::vector<std::vector<uint8_t>> written;
    };
    struct Descriptor {
        SimulatedHidKind kind;
        int generation;
    };

    static std::string NodeName(SimulatedHidKind kind);
    Device *deviceOfNode(const std::string &node);
    // The device behind an open descriptor; nullptr (errno set) when the
    // descriptor is not open or its device went away.
    Device *deviceOf(int fd, bool &gone);
    void keepFrame(bool fromDevice, std::vector<uint8_t> bytes);
    // Queues the strobe's frequency report when it is due (mutex_ held).
    void strobeAutoReport();

    int open(const char *path, int flags);
    int close(int fd);
    int ioctl(int fd, unsigned long request, void *arg);
    int poll(pollfd *fds, nfds_t count, int timeoutMs);
    ssize_t read(int fd, void *buffer, std::size_t size);
    ssize_t write(int fd, const void *buffer, std::size_t size);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<SimulatedHidKind, Device> devices_;
    std::map<int, Descriptor> open_;
    int nextFd_ = 1000;
    SimulatedStrobe strobe_;
    std::deque<SimulatedHidFrame> strobeFrames_;
    DeviceChangeListeners deviceChanges_;
};

} // namespace divari
