/*
 * Builds HID report descriptors from short byte pieces and checks the lengths
 * ParseReportDescriptor computes from them, or that it refuses them. The pieces are joined in
 * stream order, because size, count and identifier items act on the input, output and feature
 * items that follow. One table holds accepted and refused descriptors and a single loop runs both
 * kinds. A separate test feeds a long run of nested Push items.
 */
#include "hid/HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace divari;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes kHead = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}; // vendor page, application collection
// With the identifier byte added, these 56 bits make the length 8 that many cases expect.
const Bytes kBytes7 = {0x75, 0x08, 0x95, 0x07};                 // 7 fields of 8 bits
const Bytes kEnd = {0xC0};

// 0x85 is the Report ID item with one data byte, so an identifier above 255 needs the two-byte
// form 0x86, which its case spells out by hand.
Bytes Id(uint8_t id)
{
    return {0x85, id};
}
const Bytes kInput = {0x81, 0x02};
const Bytes kOutput = {0x91, 0x02};
const Bytes kFeature = {0xB1, 0x02};

// Lengths are in bytes and include byte 0 for the identifier. In "longest wins" report 2 has 56 +
// 56 + 3 = 115 bits, which round up to 15 bytes, plus 1 gives 16. At the limit, 0x3FFF = 16383
// bytes plus 1 gives 16384, while a count of 0x4000 is one byte too long.
struct Case {
    const char *name;
    Bytes descriptor;
    bool ok;
    uint16_t input;
    uint16_t output;
    uint16_t feature;
    // True once the descriptor carries a Report ID item; the lengths count byte 0 either way.
    bool numbered;
};

TEST(HidReportDescriptor, LengthsAndRefusals)
{
    const Case cases[] = {
        // The lab's foot switch: two input reports, no output.
        {"foot switch", Join({kHead, kBytes7, Id(5), kInput, Id(6), kInput, kEnd}), true, 8, 0, 0, true},
        {"camera key", Join({kHead, kBytes7, Id(5), kInput, Id(1), kOutput, kEnd}), true, 8, 8, 0, true},
        // The longest report of a kind decides; fields of one report add up.
        {"longest wins",
         Join({kHead, kBytes7, Id(1), kInput, Id(2), kInput, kInput, {0x75, 0x01, 0x95, 0x03}, kInput, kEnd}),
         true, 16, 0, 0, true},
        // No identifiers: byte 0 is still reserved for one.
        {"unnumbered", Join({kHead, kBytes7, kInput, kOutput, kFeature, kEnd}), true, 8, 8, 8, false},
        {"bits round up", Join({kHead, {0x75, 0x01, 0x95, 0x09}, kInput, kEnd}), true, 3, 0, 0, false},
        {"empty", {}, true, 0, 0, 0, false},
        // Long items are skipped whole, their data included.
        {"long item", Join({kHead, {0xFE, 0x02, 0x10, 0x81, 0x02}, kBytes7, kInput, kEnd}), true, 8, 0, 0,
         false},
        // Push keeps the report size and count; Pop brings them back.
        {"push pop", Join({kHead, kBytes7, Id(3), {0xA4}, {0x95, 0x20}, kInput, {0xB4}, kOutput, kEnd}), true,
         33, 8, 0, true},
        // 4-byte item data.
        {"four-byte count", Join({kHead, {0x75, 0x08, 0x97, 0x10, 0x00, 0x00, 0x00}, kInput, kEnd}), true, 17,
         0, 0, false},
        {"hidraw limit", Join({kHead, {0x75, 0x08, 0x96, 0xFF, 0x3F}, kInput, kEnd}), true, 16384, 0, 0,
         false},

        {"cut in item data", Join({kHead, {0x75}}), false, 0, 0, 0, false},
        {"cut four-byte item", Join({kHead, {0x97, 0x01, 0x02}}), false, 0, 0, 0, false},
        {"cut long item", Join({kHead, {0xFE, 0x05, 0x10, 0x00}}), false, 0, 0, 0, false},
        {"long item header cut", Join({kHead, {0xFE, 0x05}}), false, 0, 0, 0, false},
        {"report id 0", Join({kHead, kBytes7, Id(0), kInput, kEnd}), false, 0, 0, 0, false},
        {"report id above 255", Join({kHead, kBytes7, {0x86, 0x00, 0x01}, kInput, kEnd}), false, 0, 0, 0,
         false},
        {"pop without push", Join({kHead, kBytes7, {0xB4}, kInput, kEnd}), false, 0, 0, 0, false},
        {"report before the first id", Join({kHead, kBytes7, kInput, Id(2), kInput, kEnd}), false, 0, 0, 0,
         false},
        {"pop back to no id", Join({kHead, kBytes7, {0xA4}, Id(2), kInput, {0xB4}, kInput, kEnd}), false, 0,
         0, 0, false},
        // Size x count beyond 32 bits must not wrap into a small length.
        {"size times count overflows",
         Join({kHead, {0x77, 0x00, 0x00, 0x00, 0x80, 0x97, 0x02, 0x00, 0x00, 0x00}, kInput, kEnd}), false, 0,
         0, 0, false},
        {"beyond hidraw's limit", Join({kHead, {0x75, 0x08, 0x96, 0x00, 0x40}, kInput, kEnd}), false, 0, 0, 0,
         false},
        {"fields add up beyond the limit",
         Join({kHead, {0x75, 0x08, 0x96, 0x00, 0x20}, kInput, kInput, kEnd}), false, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HidReportLengths got = ParseReportDescriptor(c.descriptor);
        EXPECT_EQ(got.ok, c.ok) << got.error;
        // A refusal must come with an error text. Its lengths are not compared, so the zeros in
        // the refused rows are only fillers.
        if (!c.ok) {
            EXPECT_FALSE(got.error.empty());
            continue;
        }
        EXPECT_EQ(got.input, c.input);
        EXPECT_EQ(got.output, c.output);
        EXPECT_EQ(got.feature, c.feature);
        EXPECT_EQ(got.numbered, c.numbered);
    }
}

TEST(HidReportDescriptor, DeepPushIsRefusedNotStored)
{
    // 0xA4 is a whole Push item without data, so the refusal cannot come from an item cut short,
    // only from the pushes themselves.
    const Bytes pushes(100000, 0xA4);
    const HidReportLengths got = ParseReportDescriptor(pushes);
    EXPECT_FALSE(got.ok);
}

} // namespace
