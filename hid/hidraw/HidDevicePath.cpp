/*
 * Finds the device node for a vendor and product id by looking through sysfs, without opening any
 * device. FindHidDevicePath lists the hidraw class, sorts the nodes by number and takes the ids
 * from the last part of each node's resolved device path. Names that do not parse are passed over,
 * not reported.
 */
#include "hid/hidraw/HidDevicePath.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace divari {

namespace {

constexpr const char *kHidrawClass = "/sys/class/hidraw";
constexpr unsigned kBusUsb = 0x0003;

// The number of "hidrawN"; nothing for other names.
std::optional<unsigned> NodeNumber(const std::string &name)
{
    const std::string prefix = "hidraw";
    // At least one character must follow the prefix, so "hidraw" alone is refused.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned number = 0;
    const char *first = name.data() + prefix.size();
    const char *last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // The digits must reach the end of the name: "hidraw1x" stops early and is refused, as is a
    // number too large for unsigned.
    if (error != std::errc() || end != last)
        return std::nullopt;
    return number;
}

// Reads one hexadecimal field up to `stop`; moves `text` behind it.
std::optional<unsigned> HexField(std::string_view &text, char stop)
{
    // On failure `text` stays where it was. From "0003:0483:4F80.0001", stop ':' gives 3 and
    // leaves "0483:4F80.0001".
    const std::size_t end = text.find(stop);
    if (end == std::string_view::npos || end == 0)
        return std::nullopt;
    unsigned value = 0;
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + end, value, 16);
    if (error != std::errc() || ptr != text.data() + end)
        return std::nullopt;
    text.remove_prefix(end + 1);
    return value;
}

} // namespace

std::string FindHidDevicePath(const HidOps &ops, uint16_t vendor, uint16_t product)
{
    std::vector<std::pair<unsigned, std::string>> nodes;
    for (const std::string &name : ops.listFolder(kHidrawClass)) {
        if (const auto number = NodeNumber(name))
            nodes.emplace_back(*number, name);
    }
    // Pairs sort by number first; sorted as text, hidraw10 would come before hidraw2.
    std::sort(nodes.begin(), nodes.end());
    for (const auto &[number, name] : nodes) {
        const std::string device = ops.resolvePath(std::string(kHidrawClass) + "/" + name + "/device");
        const std::size_t slash = device.rfind('/');
        // This view points into `device`, which must outlive the parsing below. An unresolved,
        // empty path yields an empty name and no match.
        std::string_view kernelName = slash == std::string::npos ? std::string_view(device)
                                                                 : std::string_view(device).substr(slash + 1);
        const auto bus = HexField(kernelName, ':');
        const auto vid = HexField(kernelName, ':');
        const auto pid = HexField(kernelName, '.');
        // An empty optional never equals a number, so a field that failed to parse rules the node
        // out.
        if (bus == kBusUsb && vid == vendor && pid == product)
            return "/dev/" + name;
    }
    return {};
}

} // namespace divari
