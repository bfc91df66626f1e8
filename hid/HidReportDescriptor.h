#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace divari {

// hidraw passes at most this many bytes per report, identifier included.
constexpr std::size_t kHidMaxReportBytes = 16384;

// The report lengths a device's report descriptor gives, as the channel
// buffers them: 1 + the longest report of each kind (byte 0 holds the report
// identifier, 0 for a device without identifiers), 0 for a kind the device
// does not have.
struct HidReportLengths {
    bool ok = false;
    std::string error; // why the descriptor was refused; empty when ok
    uint16_t input = 0;
    uint16_t output = 0;
    uint16_t feature = 0;
    bool numbered = false; // the device's reports carry an identifier byte
};

// Reads the main items of a report descriptor. A descriptor that is cut
// inside an item, uses identifier 0, pops more than it pushed, mixes reports
// with and without identifiers or describes a report beyond hidraw's limit
// is refused.
HidReportLengths ParseReportDescriptor(std::span<const uint8_t> descriptor);

} // namespace divari
