/*
 * Walks a HID report descriptor item by item and adds up how many bits each report identifier
 * carries as input, output and feature report. Global items change the state that later main items
 * are counted with, so their order matters; push and pop save and restore that state. The first
 * malformed item ends the parse with an error and no lengths. At the end the longest report of a
 * kind is rounded up to bytes and one byte is added for the identifier.
 */
#include "hid/HidReportDescriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace divari {

namespace {

// Item types and tags of the short items that decide report lengths.
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kMainInput = 0x8;
constexpr uint8_t kMainOutput = 0x9;
constexpr uint8_t kMainFeature = 0xB;
constexpr uint8_t kGlobalReportSize = 0x7;
constexpr uint8_t kGlobalReportId = 0x8;
constexpr uint8_t kGlobalReportCount = 0x9;
constexpr uint8_t kGlobalPush = 0xA;
constexpr uint8_t kGlobalPop = 0xB;
constexpr uint8_t kLongItemPrefix = 0xFE;

// Deeper nesting than any real device uses; it bounds what a hostile
// descriptor can make the parser keep.
constexpr std::size_t kMaxPushDepth = 32;
constexpr uint64_t kMaxReportBits = uint64_t{kHidMaxReportBytes} * 8;

struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

HidReportLengths Refuse(std::string why)
{
    HidReportLengths lengths;
    lengths.error = std::move(why);
    return lengths;
}

} // namespace

HidReportLengths ParseReportDescriptor(std::span<const uint8_t> descriptor)
{
    GlobalState global;
    std::vector<GlobalState> stack;
    // Bits per report identifier, one table per kind (input, output, feature).
    std::array<std::map<uint32_t, uint64_t>, 3> bits;
    // Neither flag is ever cleared, so a pop back to identifier 0 still cannot mix numbered and
    // unnumbered reports.
    bool sawId = false;
    bool sawUnnumbered = false;

    std::size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at];
        if (prefix == kLongItemPrefix) {
            // Long items carry no report layout: skip them whole.
            if (at + 3 > descriptor.size())
                return Refuse("long item cut short");
            const std::size_t size = descriptor[at + 1];
            if (at + 3 + size > descriptor.size())
                return Refuse("long item cut short");
            at += 3 + size;
            continue;
        }
        // Size codes 0 to 2 mean that many data bytes, code 3 means four.
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > descriptor.size())
            return Refuse("item cut short at byte " + std::to_string(at));
        // Data is little-endian: the bytes 34 12 give 0x1234.
        uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= uint32_t{descriptor[at + 1 + i]} << (8 * i);
        // Prefix 0x75 splits into size 1, type 1 and tag 7: a report size with one data byte.
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        // Moved on before the item is handled, since a main item of no interest continues the loop
        // from below.
        at += 1 + size;

        if (type == kTypeGlobal) {
            switch (tag) {
            case kGlobalReportSize:
                global.reportSize = value;
                break;
            case kGlobalReportCount:
                global.reportCount = value;
                break;
            case kGlobalReportId:
                // Identifier 0 stands for no identifier here, and an identifier must fit the one
                // byte in front of a report.
                if (value == 0 || value > 0xFF)
                    return Refuse("report identifier " + std::to_string(value));
                if (sawUnnumbered)
                    return Refuse("reports with and without identifier");
                global.reportId = value;
                sawId = true;
                break;
            case kGlobalPush:
                if (stack.size() >= kMaxPushDepth)
                    return Refuse("push nested too deep");
                stack.push_back(global);
                break;
            case kGlobalPop:
                if (stack.empty())
                    return Refuse("pop without push");
                global = stack.back();
                stack.pop_back();
                break;
            default:
                break;
            }
        } else if (type == kTypeMain) {
            int kind = -1;
            if (tag == kMainInput)
                kind = 0;
            else if (tag == kMainOutput)
                kind = 1;
            else if (tag == kMainFeature)
                kind = 2;
            if (kind < 0)
                continue;
            if (global.reportId == 0) {
                if (sawId)
                    return Refuse("reports with and without identifier");
                sawUnnumbered = true;
            }
            // 64-bit product: both factors are at most 32 bits wide.
            const uint64_t fieldBits = uint64_t{global.reportSize} * global.reportCount;
            // Creates the entry even for a field of zero bits, so that the kind counts as present.
            uint64_t &total = bits[static_cast<std::size_t>(kind)][global.reportId];
            // The field is tested alone first, so that the sum cannot wrap around.
            if (fieldBits > kMaxReportBits || total + fieldBits > kMaxReportBits)
                return Refuse("report longer than " + std::to_string(kHidMaxReportBytes) + " bytes");
            total += fieldBits;
        }
    }

    HidReportLengths lengths;
    lengths.numbered = sawId;
    std::array<uint16_t *, 3> out = {&lengths.input, &lengths.output, &lengths.feature};
    for (std::size_t kind = 0; kind < bits.size(); ++kind) {
        uint64_t longest = 0;
        // Rounds up to whole bytes: 12 bits take (12 + 7) / 8 = 2.
        for (const auto &[id, count] : bits[kind])
            longest = std::max(longest, (count + 7) / 8);
        // A kind the descriptor never mentions keeps its initial length instead of getting a lone
        // identifier byte.
        if (bits[kind].empty())
            continue;
        // The identifier byte counts even for unnumbered devices: 64 bits give 8 bytes and a
        // length of 9.
        if (longest + 1 > kHidMaxReportBytes)
            return Refuse("report longer than " + std::to_string(kHidMaxReportBytes) + " bytes");
        *out[kind] = static_cast<uint16_t>(longest + 1);
    }
    lengths.ok = true;
    return lengths;
}

} // namespace divari
