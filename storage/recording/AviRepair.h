#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace divari {

struct AviFileOps;

// Recordings cut off before AviH264Writer::close() (a crash, a kill, a power
// loss) hold their frames but no index and no frame counts: players then
// cannot seek them. The repair rebuilds what close() would have written from
// the frames actually in the file:
//   - idx1 of the first RIFF, and when the file has more than one RIFF
//     (over 1 GiB) the OpenDML indexes: an ix00 standard index at the end of
//     every movi list and the indx super index in the stream header;
//   - the frame counts of avih, strh and the odml dmlh header, and the sizes
//     of the open RIFF and movi lists.
// A chunk cut off at the end of the file is dropped; everything else keeps
// its bytes and its order.
//
// Nothing here uses widgets or the clock: the readers take a path or a byte
// buffer, so they also run under a fuzzer. No allocation follows a size that
// the file claims without a bound below.

enum class AviIndexState {
    Complete, // closed normally (or already repaired)
    Missing,  // cut off: no index, open sizes, or a super index short of the RIFFs
    NotAvi,   // not a RIFF AVI file, or too damaged to tell
};

enum class AviRepairOutcome {
    Repaired,
    NotNeeded, // the file has its index
    Busy,      // a writer holds the file (it is being recorded)
    Failed,    // left as it was; `reason` says why
};

struct AviRepairResult {
    AviRepairOutcome outcome = AviRepairOutcome::Failed;
    std::string reason;
    // Why the file was left as it was, in words for the window's notice;
    // empty when the reason is no matter for the user (not a recording of
    // this program, damaged beyond the cut).
    std::string forUser;
    int64_t frames = 0;        // frames in the repaired file
    int64_t riffs = 0;         // RIFF lists (more than one: OpenDML)
    uint64_t droppedBytes = 0; // cut-off tail that held no whole frame
    uint64_t bytes = 0;        // size of the repaired file
    uint64_t framesEnd = 0;    // in place: where the last frame kept ends
};

// Bounds on what a header may ask for.
inline constexpr uint64_t kAviMaxHeaderBytes = 16u << 20;
inline constexpr int64_t kAviMaxFrames = int64_t(1) << 24; // 77 hours at 60 fps

// A quick look at the file's outer structure (a few small reads, whatever
// its size): does it have the index that close() writes?
AviIndexState CheckAviIndex(const std::string &path);
AviIndexState CheckAviIndex(std::span<const uint8_t> bytes);

// Counts the whole video frames in the file by walking its chunks (the
// header's count is not trusted); -1 when it is not an AVI file.
int64_t CountAviFrames(const std::string &path);
int64_t CountAviFrames(std::span<const uint8_t> bytes);

// Repairs the file: the repaired file is written beside it under a hidden
// temporary name, synced, read back and compared with the frames of the
// original, and only then renamed over it. When the drive has no room for
// that copy, the index is written into the file itself instead
// (IndexAviInPlace). A file it cannot repair, or whose writer still holds it
// (AviH264Writer keeps an exclusive flock while recording), stays as it was.
// `cancel`, when given and set, ends the repair early (Failed, the original
// untouched): the program is closing.
AviRepairResult RepairAvi(const std::string &path, const std::atomic<bool> *cancel = nullptr);
// Writes the index of a cut-off recording into the file itself, behind its
// last whole frame, and fixes the header's counts and sizes: no copy, so it
// needs room only for the index. `fd` is open for reading and writing; the
// caller holds the file's lock. Writes go through `ops` (null: the system
// calls). The file may not grow past `roomEnd`: with a smaller value, frames
// are dropped from its end until the index fits (the recorder at a full drive
// or at the file-size limit); with kAviNoRoomLimit a file whose index does
// not fit is left as it was (`forUser` says so).
// Every step leaves a file that this function can take again: the torn tail
// is zeroed, the index appended and synced, and only then are the sizes
// written that make it a closed file, the outer RIFF's last. On success
// `bytes` is the file's size and `frames` its frames; the frames must lie
// where the repaired file has them (the writer's own layout), else nothing
// is written.
inline constexpr uint64_t kAviNoRoomLimit = ~uint64_t(0);
AviRepairResult IndexAviInPlace(int fd, const AviFileOps *ops, uint64_t roomEnd);

// The same over bytes: `repaired` receives the repaired file when the
// outcome is Repaired.
AviRepairResult RepairAvi(std::span<const uint8_t> bytes, std::vector<uint8_t> *repaired);

} // namespace divari
