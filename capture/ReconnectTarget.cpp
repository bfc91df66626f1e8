/*
 * Picks the device to reopen in one pass over the listing.
 */
#include "capture/ReconnectTarget.h"

namespace divari {

std::optional<CaptureDeviceInfo> ReconnectTarget(const std::vector<CaptureDeviceInfo> &listed,
                                                 const std::string &name, const std::string &previousId)
{
    std::optional<CaptureDeviceInfo> first;
    for (const CaptureDeviceInfo &device : listed) {
        if (device.name != name)
            continue;
        // Ends the search at once, even when `first` already holds an earlier device of that name.
        if (device.id == previousId)
            return device;
        if (!first)
            first = device;
    }
    return first;
}

} // namespace divari
