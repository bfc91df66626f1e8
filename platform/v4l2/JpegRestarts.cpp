/*
 * Finds the places where a decoder can enter a JPEG's entropy data without decoding what lies
 * above. Reading walks the header segments once, up to the scan, and keeps the picture's geometry,
 * the restart interval and two byte offsets. The search for a row then counts restart markers from
 * the scan's start, so it needs the same bytes that were read before. Data that break a rule on
 * the way give null rather than a guess.
 */
#include "platform/v4l2/JpegRestarts.h"

#include <algorithm>
#include <cstring>

namespace divari {

namespace {

int Word(const uint8_t *at)
{
    return (at[0] << 8) | at[1];
}

constexpr uint8_t kRst0 = 0xD0;
constexpr uint8_t kRst7 = 0xD7;

} // namespace

std::optional<JpegRestarts> JpegRestarts::Read(const uint8_t *jpeg, std::size_t size)
{
    if (!jpeg || size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return std::nullopt;
    JpegRestarts layout;
    int components = 0;
    std::size_t at = 2;
    for (;;) {
        if (at + 4 > size || jpeg[at] != 0xFF)
            return std::nullopt;
        // Stops on the last 0xFF of a run, so that the marker code is at `at + 1`.
        while (at + 4 <= size && jpeg[at + 1] == 0xFF) // fill bytes before a marker
            ++at;
        if (at + 4 > size)
            return std::nullopt;
        const uint8_t marker = jpeg[at + 1];
        const std::size_t length = static_cast<std::size_t>(Word(jpeg + at + 2));
        const uint8_t *segment = jpeg + at + 4;
        // The length counts its own two bytes but not the marker's. Once this holds, the whole
        // segment lies inside the data, and the branches below need only check `body`.
        if (length < 2 || at + 2 + length > size)
            return std::nullopt;
        const std::size_t body = length - 2;
        if (marker == 0xC0 || marker == 0xC1) {
            if (body < 6)
                return std::nullopt;
            components = segment[5];
            if (segment[0] != 8 || (components != 1 && components != 3) || body < 6 + 3 * std::size_t(components))
                return std::nullopt;
            // Two marker bytes, two length bytes and the precision byte come before the height.
            layout.heightAt = at + 5;
            layout.height = Word(segment + 1);
            layout.width = Word(segment + 3);
            int maxH = 1, maxV = 1;
            for (int c = 0; c < components; ++c) {
                const int h = segment[7 + 3 * c] >> 4, v = segment[7 + 3 * c] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return std::nullopt;
                maxH = std::max(maxH, h);
                maxV = std::max(maxV, v);
            }
            // A one-component scan has one block per MCU, whatever its sampling.
            if (components == 1 && (maxH != 1 || maxV != 1))
                return std::nullopt;
            layout.mcuRowHeight = 8 * maxV;
            // Rounded up, as a partly covered MCU is coded whole: 1920 wide with maxH 2 gives 1935
            // / 16 = 120.
            layout.mcusPerRow = (layout.width + 8 * maxH - 1) / (8 * maxH);
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                   || marker == 0xDC) {
            return std::nullopt; // progressive, lossless, arithmetic, or a height given after the scan
        } else if (marker == 0xDD) {
            if (body < 2)
                return std::nullopt;
            layout.interval = Word(segment);
        } else if (marker == 0xDA) {
            if (components == 0 || body < 1 || segment[0] != components)
                return std::nullopt;
            layout.scanAt = at + 2 + length;
            break;
        } else if (marker == 0xD8 || marker == 0xD9 || (marker >= kRst0 && marker <= kRst7) || marker == 0x01) {
            return std::nullopt;
        }
        at += 2 + length;
    }
    // An interval of 0 means no restarts; refusing it here also keeps the divisions by `interval`
    // below from dividing by zero.
    if (layout.interval <= 0 || layout.width <= 0 || layout.height <= 0)
        return std::nullopt;
    return layout;
}

bool JpegRestarts::startsInterval(int mcuRow) const
{
    const int rows = (height + mcuRowHeight - 1) / mcuRowHeight;
    // With 120 MCUs per row and an interval of 240, rows 0, 2, 4 and so on qualify.
    return mcuRow >= 0 && mcuRow < rows && static_cast<int64_t>(mcuRow) * mcusPerRow % interval == 0;
}

std::optional<std::size_t> JpegRestarts::find(const uint8_t *jpeg, std::size_t size, int mcuRow) const
{
    if (!startsInterval(mcuRow) || scanAt > size)
        return std::nullopt;
    // Row 4 in that example comes after 480 / 240 = 2 markers; row 0 needs none and yields
    // `scanAt`.
    const int64_t markers = static_cast<int64_t>(mcuRow) * mcusPerRow / interval;
    std::size_t at = scanAt;
    for (int64_t seen = 0; seen < markers;) {
        const void *found = std::memchr(jpeg + at, 0xFF, size - at);
        if (!found)
            return std::nullopt;
        const std::size_t ff = static_cast<std::size_t>(static_cast<const uint8_t *>(found) - jpeg);
        if (ff + 1 >= size)
            return std::nullopt;
        const uint8_t next = jpeg[ff + 1];
        if (next == 0x00) { // a data byte 0xFF, stuffed
            at = ff + 2;
        } else if (next == 0xFF) { // fill byte before a marker
            at = ff + 1;
        } else if (next >= kRst0 && next <= kRst7) {
            // Marker numbers run 0 to 7 and start over, so the ninth must be RST0 again; a lost
            // marker shows up as a mismatch.
            if (next - kRst0 != seen % 8)
                return std::nullopt;
            ++seen;
            at = ff + 2;
        } else {
            return std::nullopt; // the scan ended before that row
        }
    }
    return at;
}

} // namespace divari
