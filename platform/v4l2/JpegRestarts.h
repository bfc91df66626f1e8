#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace divari {

// Where a camera's JPEG may be entered in the middle. Many UVC cameras put a
// restart marker after every run of MCUs (often one MCU row): the entropy
// data after a marker decode on their own, so a second decoder can start
// there instead of decoding its way down from the top.
//
// Only the kind of JPEG cameras send is read: baseline or extended
// sequential, one scan holding every component, a restart interval set
// before the scan, and the height in the frame header.
struct JpegRestarts {
    int width = 0;
    int height = 0;
    int mcuRowHeight = 0;  // pixel rows per MCU row
    int mcusPerRow = 0;
    int interval = 0;      // MCUs between restart markers
    std::size_t heightAt = 0;  // offset of the frame header's two height bytes
    std::size_t scanAt = 0;    // offset of the first entropy-coded byte

    // Null when the data carry no restart markers, or are not of that kind.
    static std::optional<JpegRestarts> Read(const uint8_t *jpeg, std::size_t size);

    // Whether a restart interval begins at the start of MCU row `mcuRow`.
    bool startsInterval(int mcuRow) const;

    // Offset of MCU row `mcuRow`'s first entropy-coded byte: just after the
    // marker that ends the interval before it (the scan's start for row 0).
    // Null when the row does not start an interval or the markers found do
    // not count up as they must (damaged data).
    std::optional<std::size_t> find(const uint8_t *jpeg, std::size_t size, int mcuRow) const;
};

} // namespace divari
