#pragma once

#include "platform/CaptureBackend.h"

#include <optional>
#include <string>
#include <vector>

namespace divari {

// The device a reconnection opens: the listed device of exactly `name`. A
// camera plugged in again may come back under another node, so the name
// decides; among devices of that name the one of `previousId` (the same
// node, when it stayed) comes first, else the first listed. None when no
// listed device has that name.
std::optional<CaptureDeviceInfo> ReconnectTarget(const std::vector<CaptureDeviceInfo> &listed,
                                                 const std::string &name, const std::string &previousId);

} // namespace divari
