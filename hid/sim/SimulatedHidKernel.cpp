/*
 * Keeps the state of the simulated devices and lends them nodes on a simulated hidraw kernel.
 * Output reports arrive through a node's answer callback, are recorded and may produce a reply;
 * input goes the other way through send(). Two locks are involved: the callbacks run inside the
 * hidraw lock and then take mutex_, so the methods here release mutex_ before they call hidraw_.
 */
#include "hid/sim/SimulatedHidKernel.h"

#include "hid/HidDeviceTable.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace divari {

std::string SimulatedHidKnownNames()
{
    std::string names;
    for (HidRole role : kSimulatedHidRoles) {
        if (!names.empty())
            names += ", ";
        names += HidDevice(role).option;
    }
    return names;
}

// A role listed twice is added once. No lock is needed, since no other thread can know the object
// yet.
SimulatedHidKernel::SimulatedHidKernel(const std::vector<HidRole> &devices)
{
    for (HidRole role : devices)
        devices_.emplace(role, Device{});
    strobe_.plugged(SimulatedStrobe::Clock::now());
    for (const auto &[role, device] : devices_)
        hidraw_.addNode(NodeName(role), node(role, device.generation));
}

// The number is the role's place in the table, not among the devices present: CameraKey is hidraw1
// even without a foot switch.
std::string SimulatedHidKernel::NodeName(HidRole role)
{
    const auto at = std::find(std::begin(kSimulatedHidRoles), std::end(kSimulatedHidRoles), role);
    return "hidraw" + std::to_string(at - std::begin(kSimulatedHidRoles));
}

SimulatedHidrawNode SimulatedHidKernel::node(HidRole role, int generation)
{
    const HidDeviceRow &row = HidDevice(role);
    SimulatedHidrawNode node;
    char name[32];
    // The last group is the generation cut to 16 bits, so a device plugged for the second time
    // ends in ".0002".
    std::snprintf(name, sizeof name, "0003:%04X:%04X.%04X", row.vendor, row.product,
                  static_cast<unsigned>(generation) & 0xFFFFu);
    node.kernelName = name;
    node.vendor = row.vendor;
    node.product = row.product;
    node.descriptor = HidDeviceDescriptor(row);
    // Runs in the writer's thread under the hidraw lock. The lookup cannot fail, because nodes are
    // made only for roles in devices_ and entries are never erased.
    node.answer = [this, role](std::span<const uint8_t> report) -> std::optional<std::vector<uint8_t>> {
        std::lock_guard lock(mutex_);
        devices_.at(role).written.emplace_back(report.begin(), report.end());
        if (role != HidRole::Strobe)
            return std::nullopt;
        // The command is kept before the answer is made, so strobeFrames() shows them in that
        // order.
        keepFrame(false, {report.begin(), report.end()});
        auto answer = strobe_.answer(report);
        if (answer)
            keepFrame(true, *answer);
        return answer;
    };
    if (role == HidRole::Strobe) {
        node.due = [this]() -> std::optional<std::vector<uint8_t>> {
            std::lock_guard lock(mutex_);
            auto frame = strobe_.autoReport(SimulatedStrobe::Clock::now());
            if (frame)
                keepFrame(true, *frame);
            return frame;
        };
    }
    return node;
}

std::vector<HidRole> SimulatedHidKernel::devices() const
{
    std::lock_guard lock(mutex_);
    std::vector<HidRole> roles;
    for (HidRole role : kSimulatedHidRoles) {
        if (devices_.count(role))
            roles.push_back(role);
    }
    return roles;
}

bool SimulatedHidKernel::has(HidRole role) const
{
    std::lock_guard lock(mutex_);
    return devices_.count(role) != 0;
}

bool SimulatedHidKernel::plugged(HidRole role) const
{
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(role);
    return it != devices_.end() && it->second.plugged;
}

void SimulatedHidKernel::plug(HidRole role)
{
    int generation = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(role);
        if (it == devices_.end() || it->second.plugged)
            return;
        it->second.plugged = true;
        // The number is taken under the lock and used after it, as addNode() must be called with
        // mutex_ free.
        generation = ++it->second.generation;
        if (role == HidRole::Strobe)
            strobe_.plugged(SimulatedStrobe::Clock::now());
    }
    hidraw_.addNode(NodeName(role), node(role, generation));
    // Raised last, so a listener that looks for the device finds its node, and may call back in
    // without meeting a held mutex_.
    deviceChanges_.raise();
}

void SimulatedHidKernel::unplug(HidRole role)
{
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(role);
        if (it == devices_.end() || !it->second.plugged)
            return;
        // Only the flag changes: the entry keeps its generation and written reports for the next
        // plug.
        it->second.plugged = false;
    }
    hidraw_.removeNode(NodeName(role));
    deviceChanges_.raise();
}

bool SimulatedHidKernel::send(HidRole role, std::vector<uint8_t> report)
{
    if (!has(role))
        return false;
    // This also cuts: a report longer than the device's length loses its tail.
    report.resize(HidDevice(role).reportBytes, 0);
    const std::vector<uint8_t> sent = report;
    if (!hidraw_.input(NodeName(role), std::move(report)))
        return false;
    // Only a report the node accepted is kept as a frame.
    if (role == HidRole::Strobe) {
        std::lock_guard lock(mutex_);
        keepFrame(true, sent);
    }
    return true;
}

// The lock ends before send(), which takes the same non-recursive mutex itself.
bool SimulatedHidKernel::sendStrobeStatus(uint8_t code)
{
    std::vector<uint8_t> frame;
    {
        std::lock_guard lock(mutex_);
        frame = strobe_.statusFrame(code);
    }
    return send(HidRole::Strobe, std::move(frame));
}

void SimulatedHidKernel::setStrobeAutoReport(std::chrono::milliseconds period)
{
    std::lock_guard lock(mutex_);
    strobe_.setAutoReportPeriod(period);
    strobe_.plugged(SimulatedStrobe::Clock::now());
}

std::vector<SimulatedHidFrame> SimulatedHidKernel::strobeFrames() const
{
    std::lock_guard lock(mutex_);
    return {strobeFrames_.begin(), strobeFrames_.end()};
}

std::vector<std::vector<uint8_t>> SimulatedHidKernel::written(HidRole role) const
{
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(role);
    return it == devices_.end() ? std::vector<std::vector<uint8_t>>{} : it->second.written;
}

int SimulatedHidKernel::openDescriptors() const
{
    return hidraw_.openDescriptors();
}

// The caller holds mutex_. With eight frames kept, a ninth pushes out the oldest.
void SimulatedHidKernel::keepFrame(bool fromDevice, std::vector<uint8_t> bytes)
{
    strobeFrames_.push_back({fromDevice, std::move(bytes)});
    while (strobeFrames_.size() > kFramesKept)
        strobeFrames_.pop_front();
}

// The table's entries refer to hidraw_, so this object must outlive whoever uses them.
HidOps SimulatedHidKernel::ops()
{
    return hidraw_.ops();
}

} // namespace divari
