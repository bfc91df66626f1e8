#pragma once

#include "hid/HidDevices.h"
#include "hid/hidraw/HidrawDevices.h"
#include "hid/sim/SimulatedHidKernel.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace divari {

// The devices of `--simulate-hid` (footswitch, camerakey, strobe, any
// subset) and of DIVARI_SIMULATE_HID.
inline constexpr char kSimulateHidOption[] = "simulate-hid";
inline constexpr char kSimulateHidVariable[] = "DIVARI_SIMULATE_HID";

struct SimulatedHidChoice {
    std::vector<HidRole> devices; // each once, in the order footswitch, camerakey, strobe
    std::string error;            // one line for the user; empty when the names were good
};

// The simulated devices named by the option values (each a ','-separated
// list) and the environment value (';'-separated); blanks around names are
// ignored. An unknown name, or an option that names no device, is an error
// that lists the known names. An empty environment value names none.
SimulatedHidChoice ParseSimulatedHid(const std::vector<std::string> &optionValues,
                                     const std::string &environmentValue);

// Simulated HID devices: the program's own hidraw backend on a simulated
// kernel, so that everything above the system calls runs as with real
// devices.
class SimulatedHidDevices final : public HidDevices {
public:
    SimulatedHidDevices(const std::vector<HidRole> &devices, MessageService &messages, std::ostream &log);

    HidChannel &Channel(HidRole role) override { return devices_.Channel(role); }
    bool OpenDevice(HidRole role) override { return devices_.OpenDevice(role); }
    void CloseDevice(HidRole role) override { devices_.CloseDevice(role); }
    bool HidCameraControl() const override { return devices_.HidCameraControl(); }
    SimulatedHidKernel *simulatedKernel() override { return &kernel_; }
    bool WriteCameraControlReport(std::span<const uint8_t> report) override
    {
        return devices_.WriteCameraControlReport(report);
    }
    using HidDevices::WriteCameraControlReport;
    DeviceChangeListeners *deviceChanges() override { return &kernel_.deviceChanges(); }
    void setRefusedListener(RefusedListener listener) override
    {
        devices_.setRefusedListener(std::move(listener));
    }

private:
    SimulatedHidKernel kernel_; // outlives the channels that call into it
    HidrawDevices devices_;
};

} // namespace divari
