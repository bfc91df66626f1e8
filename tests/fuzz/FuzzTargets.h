#pragma once

#include <cstddef>
#include <cstdint>

// The readers of files found in the save folder, each as one entry that
// takes a whole file's bytes. libFuzzer programs call them (the fuzz build),
// and the corpus replay test calls them on every file of corpus/<target>.
// Each returns 0; a fault shows as a crash or a sanitizer report.
namespace divari::fuzz {

// A still through the thumbnail decode (both decode methods).
int StillThumbnail(const uint8_t *data, std::size_t size);
// A recording through the thumbnail path.
int RecordingThumbnail(const uint8_t *data, std::size_t size);
// A recording through the playback window's reader: open, properties, reads,
// seeks and reads after them.
int RecordingPlayer(const uint8_t *data, std::size_t size);
// A recording through the repair of a file cut off before its index; a
// repaired result must itself read as complete with every frame kept.
int RecordingRepair(const uint8_t *data, std::size_t size);
// A HID device's report descriptor through the parser of its report lengths.
int HidReportDescriptor(const uint8_t *data, std::size_t size);

// Silences what the libraries print about damaged files (once, before the
// first entry).
void QuietLibraries();

} // namespace divari::fuzz
