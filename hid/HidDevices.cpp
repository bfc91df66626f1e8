/*
 * Applies the per-role operations to whole sets of roles. The loops walk kHidRoles, not the
 * caller's set, so devices open in the same order however the set was built. One role's failure
 * only leaves it out of the result; the loop goes on to the next.
 */
#include "hid/HidDevices.h"

#include "hid/HidDeviceTable.h"

#include <array>

namespace divari {

HidRoles HidDevices::Open(HidRoles roles)
{
    HidRoles opened;
    for (HidRole role : kHidRoles) {
        if (roles.has(role) && OpenDevice(role))
            opened.add(role);
    }
    return opened;
}

HidRoles HidDevices::OpenMissing(HidRoles roles)
{
    HidRoles open;
    for (HidRole role : kHidRoles) {
        // The test of stillOpen() comes first: OpenDevice would close and reopen a channel whose
        // device is still attached.
        if (roles.has(role) && (Channel(role).stillOpen() || OpenDevice(role)))
            open.add(role);
    }
    return open;
}

void HidDevices::Close(HidRoles roles)
{
    for (HidRole role : kHidRoles) {
        if (roles.has(role))
            CloseDevice(role);
    }
}

void HidDevices::CloseHidChannels()
{
    for (HidRole role : kHidRoles)
        CloseDevice(role);
}

bool HidDevices::WriteCameraControlReport(uint8_t code, uint8_t value)
{
    const std::array<uint8_t, 4> report = {kCameraCommandReport, 0x00, code, value};
    return WriteCameraControlReport(std::span<const uint8_t>(report));
}

} // namespace divari
