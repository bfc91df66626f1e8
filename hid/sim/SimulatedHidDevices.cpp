/*
 * Turns the user's device names into a list of roles and builds the hidraw backend on a simulated
 * kernel. Option values and the environment value go through the same check into one set, and the
 * list is filled only when every name was good.
 */
#include "hid/sim/SimulatedHidDevices.h"

#include <set>

namespace divari {

namespace {

std::string Trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one empty part, which the
// caller skips.
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(
            Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

SimulatedHidChoice ParseSimulatedHid(const std::vector<std::string> &optionValues,
                                     const std::string &environmentValue)
{
    SimulatedHidChoice choice;
    std::set<HidRole> chosen;
    const auto take = [&](const std::vector<std::string> &names, bool mustName) {
        bool named = false;
        for (const std::string &name : names) {
            if (name.empty())
                continue;
            const auto role = HidRoleFromOption(name);
            if (!role) {
                choice.error = "divari: unknown simulated HID device '" + name +
                               "' (known: " + SimulatedHidKnownNames() + ")";
                return false;
            }
            chosen.insert(*role);
            named = true;
        }
        if (mustName && !named) {
            choice.error = std::string("divari: --") + kSimulateHidOption +
                           " names no device (known: " + SimulatedHidKnownNames() + ")";
            return false;
        }
        return true;
    };
    // Each value is checked on its own, so a value of "," is an error even when another value
    // names a device.
    for (const std::string &value : optionValues) {
        if (!take(Split(value, ','), true))
            return choice;
    }
    if (!take(Split(environmentValue, ';'), false))
        return choice;
    // Walking the fixed table instead of the names gives its order and drops repeats:
    // "strobe,footswitch,strobe" becomes footswitch, strobe.
    for (HidRole role : kSimulatedHidRoles) {
        if (chosen.count(role))
            choice.devices.push_back(role);
    }
    return choice;
}

// The kernel is built first because the channels receive its operations table, whose entries point
// into it.
SimulatedHidDevices::SimulatedHidDevices(const std::vector<HidRole> &devices, MessageService &messages,
                                         std::ostream &log)
    : kernel_(devices), devices_(kernel_.ops(), messages, log)
{
}

} // namespace divari
