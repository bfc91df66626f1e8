#pragma once

#include <string_view>

namespace divari {

class MessageService;

// True when the name is a known model; otherwise tells the user that the
// program cannot open other devices and returns false.
bool IsKnownDevice(std::string_view deviceName, MessageService &messages);

} // namespace divari
