#pragma once

#include "hid/HidOps.h"
#include "hid/HidRole.h"
#include "hid/sim/SimulatedHidraw.h"
#include "hid/sim/SimulatedStrobe.h"
#include "platform/DeviceChangeListeners.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace divari {

// The simulated devices in the order the simulation lists them: on its
// command line and as the nodes hidraw0, hidraw1 and hidraw2.
inline constexpr HidRole kSimulatedHidRoles[] = {HidRole::FootSwitch, HidRole::CameraKey, HidRole::Strobe};
// "footswitch, camerakey, strobe": for messages.
std::string SimulatedHidKnownNames();

// One frame the simulated strobe light took or sent, for the window that
// drives the simulated devices.
struct SimulatedHidFrame {
    bool fromDevice = false; // a status frame of the light; else a command frame of the program
    std::vector<uint8_t> bytes;
};

// The simulated devices of the device table on the simulated hidraw kernel:
// the HID channels run on its operations table exactly as on the system's.
// Each device has a fixed node while plugged; unplugging hangs up every
// descriptor open on it, as the kernel does, and plugging it again makes a
// new device of it. Thread-safe: the channels' workers call in while the GUI
// thread presses buttons.
class SimulatedHidKernel {
public:
    static constexpr std::size_t kFramesKept = 8;

    // The devices that exist, each plugged at start.
    explicit SimulatedHidKernel(const std::vector<HidRole> &devices);
    SimulatedHidKernel(const SimulatedHidKernel &) = delete;
    SimulatedHidKernel &operator=(const SimulatedHidKernel &) = delete;

    // In the simulation's order.
    std::vector<HidRole> devices() const;
    bool has(HidRole role) const;
    bool plugged(HidRole role) const;
    void plug(HidRole role);
    void unplug(HidRole role);
    // An input report from the device, zero-padded to the report length;
    // false when the device is absent or unplugged.
    bool send(HidRole role, std::vector<uint8_t> report);
    // The strobe light sends the status frame of one code with its current
    // value (4: the frequency it works at); false when it is unplugged.
    bool sendStrobeStatus(uint8_t code);
    // How often the strobe light, an automatic strobe, reports its working
    // frequency (0: never); SimulatedStrobe::kAutoReportPeriod at start.
    void setStrobeAutoReport(std::chrono::milliseconds period);
    // The strobe light's last frames, oldest first.
    std::vector<SimulatedHidFrame> strobeFrames() const;
    // The program's output reports to the device, in order, over every time
    // it was plugged.
    std::vector<std::vector<uint8_t>> written(HidRole role) const;
    // Descriptors the channels hold open.
    int openDescriptors() const;

    HidOps ops();
    // Raised by plug() and unplug() when a device's presence changed.
    DeviceChangeListeners &deviceChanges() { return deviceChanges_; }

private:
    struct Device {
        bool plugged = true;
        int generation = 1; // grows with every plug: the kernel's device number
        std::vector<std::vector<uint8_t>> written;
    };

    static std::string NodeName(HidRole role);
    // The node of the device as plugged for the `generation`th time.
    SimulatedHidrawNode node(HidRole role, int generation);
    void keepFrame(bool fromDevice, std::vector<uint8_t> bytes);

    // The devices' own state; taken inside the kernel's lock by the nodes'
    // answers, so never held while calling the kernel.
    mutable std::mutex mutex_;
    std::map<HidRole, Device> devices_;
    SimulatedStrobe strobe_;
    std::deque<SimulatedHidFrame> strobeFrames_;
    SimulatedHidraw hidraw_;
    DeviceChangeListeners deviceChanges_;
};

} // namespace divari
