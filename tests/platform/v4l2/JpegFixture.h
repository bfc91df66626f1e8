#pragma once

#include <cstdint>
#include <vector>

namespace divari::fake {

// A JPEG of one colour (4:2:2, as UVC cameras send), encoded with libjpeg-turbo.
std::vector<uint8_t> SolidJpeg(int width, int height, uint8_t blue, uint8_t green, uint8_t red);

} // namespace divari::fake
