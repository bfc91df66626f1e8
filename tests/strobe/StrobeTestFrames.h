#pragma once

// The strobe light's frames written out byte by byte, as the light takes
// them, for the tests of the protocol, its dialog and the window.

#include "strobe/StrobeFrames.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace divari::test {

// The five bytes of a frame in a report, zero-padded to the report length.
inline std::vector<uint8_t> StrobeFrame(std::initializer_list<uint8_t> five)
{
    std::vector<uint8_t> bytes(five);
    bytes.resize(kStrobeReportBytes, 0);
    return bytes;
}

// The start-up sequence with the stored defaults: type, mode, sync,
// brightness, manual frequency.
inline const std::vector<std::vector<uint8_t>> kStrobeDefaultSequence = {
    StrobeFrame({0x02, 0x02, 0x00, 0x00, 0x04}), StrobeFrame({0x02, 0x03, 0x00, 0x00, 0x05}),
    StrobeFrame({0x02, 0x05, 0x00, 0x01, 0x08}), StrobeFrame({0x02, 0x06, 0x00, 0x0A, 0x12}),
    StrobeFrame({0x02, 0x07, 0x00, 0x64, 0x6D}),
};

} // namespace divari::test
