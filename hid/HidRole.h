#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

namespace divari {

// What a HID device is to the program. A role has one row in the device
// table (hid/HidDeviceTable.h) and one channel in each kind of HidDevices.
// The order is the one in which a connection opens its devices: the camera
// head's interface before the foot switch.
enum class HidRole : uint8_t { CameraKey, FootSwitch, Strobe };

inline constexpr HidRole kHidRoles[] = {HidRole::CameraKey, HidRole::FootSwitch, HidRole::Strobe};
inline constexpr std::size_t kHidRoleCount = std::size(kHidRoles);

constexpr std::size_t HidRoleIndex(HidRole role)
{
    return static_cast<std::size_t>(role);
}

// A set of roles, walked in the roles' order.
class HidRoles {
public:
    constexpr HidRoles() = default;
    constexpr HidRoles(std::initializer_list<HidRole> roles)
    {
        for (HidRole role : roles)
            add(role);
    }

    constexpr bool has(HidRole role) const { return (bits_ & Bit(role)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr void add(HidRole role) { bits_ = static_cast<uint8_t>(bits_ | Bit(role)); }
    constexpr void remove(HidRole role) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(role)); }
    // Those of this set that are not in `other`.
    constexpr HidRoles without(HidRoles other) const
    {
        HidRoles rest;
        rest.bits_ = static_cast<uint8_t>(bits_ & ~other.bits_);
        return rest;
    }
    constexpr bool operator==(const HidRoles &) const = default;

private:
    static constexpr uint8_t Bit(HidRole role) { return static_cast<uint8_t>(1u << HidRoleIndex(role)); }
    uint8_t bits_ = 0;
};

} // namespace divari
