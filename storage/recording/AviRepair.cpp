/*
 * Reads the chunk structure of an AVI recording, tells whether its index is whole, and rebuilds a
 * missing one either in a copy that replaces the file or inside the file itself. Walk turns a
 * Source into a Layout, Repairable decides whether there is work, MakePlan fixes the sizes and
 * offsets of the result, and WriteRepaired streams it into a Sink. That one writer serves memory,
 * a new file and the in-place repair, where PatchSink reduces its output to the differences. The
 * plan and the written bytes must agree exactly, because the index offsets come from the plan.
 * Before success is reported, the result is walked again from its bytes.
 */
#include "storage/recording/AviRepair.h"

#include "storage/recording/AviH264Writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace divari {

namespace {

// Size field of a RIFF or list that was never filled in. Walk lets such a list reach to the end of
// what encloses it; MakePlan refuses lists large enough to collide with this value.
constexpr uint32_t kOpenSize = 0xFFFFFFFFu;
// Bytes of a frame looked at to tell a key frame (x264 puts its SEI of about
// 700 bytes before the first slice).
constexpr size_t kKeyProbeBytes = 4096;
// Step for copying, comparing and zeroing, so that a large frame or tail needs no buffer of its
// own size.
constexpr size_t kCopyBlock = 1u << 20;
// avienc's AVI_INDEX_* values.
constexpr uint32_t kIndexFlagKey = 0x10;
constexpr uint32_t kNotKeyBit = 0x80000000u;

// Packs four characters with the first in the lowest byte, so the result compares directly with
// what Le32 reads from a file: "RIFF" becomes 0x46464952. The array of five makes the compiler
// reject a code that is not four characters long.
uint32_t Tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// AVI numbers have their lowest byte first. Building them from single bytes works at any
// alignment, which matters because chunk fields are read straight out of byte vectors.
uint32_t Le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Lowest byte first, the counterpart of Le32: 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void Put64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// RIFF chunks start at even offsets, so odd data are followed by one byte that the size field does
// not count: 101 gives 102, 50 stays 50. The 64-bit result keeps a size of 0xFFFFFFFF from
// wrapping to 0.
uint64_t Padded(uint32_t size)
{
    return uint64_t(size) + (size & 1u);
}

// Random access to the bytes being read: a file or a buffer.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // All `n` bytes at `offset`, or false.
    virtual bool read(uint64_t offset, void *into, size_t n) = 0;
};

class BufferSource final : public Source {
public:
    explicit BufferSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, void *into, size_t n) override
    {
        // Written as a subtraction so that a huge offset or length from a damaged file cannot
        // overflow the sum. With 100 bytes, offset 96 and n 8 the test is 8 > 4, and the read is
        // refused.
        if (offset > bytes_.size() || n > bytes_.size() - offset)
            return false;
        if (n)
            std::memcpy(into, bytes_.data() + offset, n);
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
};

// Reads through a window of the file, so that walking the chunk headers in
// order costs one system call per window, not one per chunk.
class FileSource final : public Source {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void *into, size_t n) override
    {
        if (offset > size_ || n > size_ - offset)
            return false;
        auto *out = static_cast<uint8_t *>(into);
        // Reads above 64 KiB go past the window: they would use up most of it and gain nothing
        // from being copied twice.
        if (n > kWindow / 4)
            return ReadDirect(offset, out, n);
        // The window starts at the requested offset, because the walk moves forward. A read at
        // 1000 loads bytes 1000 to 263143; a later 8-byte read at 263140 would cross that end and
        // loads a new window.
        if (offset < windowStart_ || offset + n > windowStart_ + window_.size()) {
            window_.resize(size_t(std::min<uint64_t>(kWindow, size_ - offset)));
            if (!ReadDirect(offset, window_.data(), window_.size())) {
                // An emptied window matches no later read, so half-filled contents are not handed
                // out after an error.
                window_.clear();
                return false;
            }
            windowStart_ = offset;
        }
        std::memcpy(out, window_.data() + (offset - windowStart_), n);
        return true;
    }
    int fd() const { return fd_; }

private:
    static constexpr size_t kWindow = 256u << 10;
    bool ReadDirect(uint64_t offset, uint8_t *out, size_t n)
    {
        while (n > 0) {
            // pread leaves the descriptor's file position alone, so reading can be mixed with
            // writes through the same descriptor. An end of file before `n` bytes counts as
            // failure.
            const ssize_t got = ::pread(fd_, out, n, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            offset += uint64_t(got);
            n -= size_t(got);
        }
        return true;
    }
    int fd_;
    uint64_t size_;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
};

// One video chunk as it lies in the source. `size` leaves out the 8-byte chunk header and the pad
// byte, so the data start at offset + 8.
struct Frame {
    uint64_t offset; // of the chunk header
    uint32_t id;
    uint32_t size;
    bool key;
};

// A RIFF owns a contiguous slice of the shared frame vector: with 500 and 300 frames the slices
// start at 0 and 500. Whoever removes frames must shorten the vector and the last slice together,
// as TrimToRoom does.
struct Riff {
    uint64_t moviAt = 0;   // offset of the movi LIST header
    size_t firstFrame = 0; // index into Layout::frames
    size_t frameCount = 0;
};

// What the walk found.
struct Layout {
    std::string error; // set when the file cannot be read as an AVI recording
    bool indexed = false;
    std::vector<uint8_t> header; // bytes before the first movi list
    // Offsets into `header` of the fields to patch; 0 when absent.
    size_t avihFrames = 0;
    size_t strhLength = 0;
    size_t indx = 0;           // chunk header of the super index (indx or its JUNK placeholder)
    uint32_t indxCapacity = 0; // entries it has room for
    // Stays 0 while the super index is still a JUNK placeholder, which makes a file of several
    // RIFFs count as not indexed.
    uint32_t indxInUse = 0;
    size_t odml = 0; // header of the odml LIST (JUNK until closed)
    size_t dmlhFrames = 0;
    std::vector<Riff> riffs;
    std::vector<Frame> frames;
    bool hasIdx1 = false;
    bool openSizes = false; // a RIFF or movi size was never written
    // Moved forward by frames alone. JUNK and ix chunks behind the last frame leave it where it
    // is, so Repairable counts them among the dropped bytes.
    uint64_t validEnd = 0;  // end of the last whole chunk
};

bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Stream data chunk ("00dc", "00db", ...).
bool IsStreamChunk(uint32_t id)
{
    // The lowest byte of the id is the first character: for "00dc" a and b are the stream digits,
    // c is 'd' and d is 'c'.
    const uint8_t a = uint8_t(id), b = uint8_t(id >> 8), c = uint8_t(id >> 16), d = uint8_t(id >> 24);
    if (!IsDigit(a) || !IsDigit(b))
        return false;
    return (c == 'd' && (d == 'c' || d == 'b')) || (c == 'w' && d == 'b') || (c == 'p' && d == 'c') ||
           (c == 't' && d == 'x');
}

bool IsVideoOfStream0(uint32_t id)
{
    // Looks at three characters and leaves the fourth open, so it relies on IsStreamChunk having
    // accepted the id first.
    return uint8_t(id) == '0' && uint8_t(id >> 8) == '0' && uint8_t(id >> 16) == 'd';
}

bool AllZero(Source &source, uint64_t from, uint64_t to)
{
    uint8_t block[4096];
    while (from < to) {
        // Goes through the range in blocks of 4096 bytes. A failed read counts as "not zero", so
        // an unreadable tail is not mistaken for blocks never written; an empty range counts as
        // zero.
        const size_t n = size_t(std::min<uint64_t>(sizeof block, to - from));
        if (!source.read(from, block, n))
            return false;
        for (size_t i = 0; i < n; ++i)
            if (block[i])
                return false;
        from += n;
    }
    return true;
}

// 1: an IDR slice comes first, 0: another slice does, -1: no H.264 slice in
// the bytes looked at (another codec, or no Annex B stream).
int H264Key(const uint8_t *p, size_t n)
{
    // Looks for the start code 00 00 01 and takes the low five bits of the byte behind it. 0x65
    // gives 5, an IDR slice; 0x41 gives 1, another slice; 0x67 gives 7, a parameter set, and the
    // search goes on. A four-byte start code is found too, since it ends in the same three bytes.
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            const int type = p[i + 3] & 0x1F;
            if (type == 5)
                return 1;
            if (type >= 1 && type <= 4)
                return 0;
            i += 2;
        }
    }
    return -1;
}

// Walks the chunks of a movi list from `from` up to `end`. Stops at the
// first chunk that does not fit (a cut-off tail); an unknown chunk is an
// error unless only zeros follow (blocks a power loss left unwritten).
bool WalkMovi(Source &source, uint64_t from, uint64_t end, bool open, Layout &layout)
{
    // Returning false with an empty layout.error means that a read failed; Walk then supplies the
    // words. Every other false return has set the error itself.
    uint64_t at = from;
    std::vector<uint8_t> probe;
    while (at + 8 <= end) {
        uint8_t head[8];
        if (!source.read(at, head, 8))
            return false;
        const uint32_t id = Le32(head);
        const uint32_t size = Le32(head + 4);
        const uint64_t next = at + 8 + Padded(size);
        if (IsStreamChunk(id)) {
            // The pad byte is left out of this test. With at = 1000, size 101 and end = 1109 the
            // frame fits exactly and is kept although its pad was never written; `next` is 1110
            // and ends the loop.
            if (at + 8 + size > end) {
                if (!open) {
                    layout.error = "a frame runs past its list";
                    return false;
                }
                break; // cut off while written
            }
            if (!IsVideoOfStream0(id)) {
                layout.error = "more than one stream";
                return false;
            }
            // Bounds the memory that a damaged or hostile-looking size pattern, such as a long run
            // of empty chunks, can make the walk use.
            if (int64_t(layout.frames.size()) >= kAviMaxFrames) {
                layout.error = "too many frames";
                return false;
            }
            // The start of the frame is enough to find its first slice, so the walk does not read
            // whole frames. For an empty chunk the probe is empty as well.
            probe.resize(size_t(std::min<uint64_t>(size, kKeyProbeBytes)));
            if (!source.read(at + 8, probe.data(), probe.size()))
                return false;
            const int key = H264Key(probe.data(), probe.size());
            // Without H.264 slices every frame stands alone; an empty chunk
            // (a place the recording kept without a frame) is none.
            layout.frames.push_back(Frame{at, id, size, size > 0 && key != 0});
            layout.validEnd = std::min<uint64_t>(next, source.size());
        } else if (id == Tag("JUNK") || (uint8_t(id) == 'i' && uint8_t(id >> 8) == 'x')) {
            // Padding and the old standard indexes: rebuilt.
            if (at + 8 + size > end) {
                if (!open) {
                    layout.error = "an index runs past its list";
                    return false;
                }
                break;
            }
        } else if (id == Tag("idx1") && open) {
            // An index after the frames of a list whose size was never
            // written: an in-place repair cut off before it finished. It
            // is written again.
            break;
        } else {
            // Zeros are accepted up to the end of the source, not just of this list. A single
            // other byte in that stretch makes the repair refuse the file instead of cutting off
            // data it does not understand.
            if (AllZero(source, at, source.size()))
                break;
            layout.error = "unknown data in the frames at byte " + std::to_string(at);
            return false;
        }
        at = next;
    }
    return true;
}

// Reads the header list and finds the fields to patch.
bool ParseHeader(Layout &layout)
{
    // Fixed offsets at the start: "RIFF" at 0, its size at 4, "AVI " at 8, "LIST" at 12, its size
    // at 16, "hdrl" at 20, and the first chunk inside at 24.
    const std::vector<uint8_t> &h = layout.header;
    // hdrl sits right after "RIFF" size "AVI ".
    if (h.size() < 24 || Le32(&h[12]) != Tag("LIST") || Le32(&h[20]) != Tag("hdrl")) {
        layout.error = "no header list";
        return false;
    }
    // A list's size counts from its type code, here at byte 20, hence 20 plus the size. The bound
    // by the header's length keeps the reads below inside the vector.
    const uint64_t hdrlEnd = std::min<uint64_t>(h.size(), 20 + uint64_t(Le32(&h[16])));
    int streams = 0;
    for (uint64_t at = 24; at + 8 <= hdrlEnd;) {
        const uint32_t id = Le32(&h[at]);
        const uint32_t size = Le32(&h[at + 4]);
        const uint64_t end = at + 8 + uint64_t(size);
        // A chunk that runs past its list ends the search. Fields not found by then stay 0, and
        // the checks at the end decide whether the file can do without them.
        if (end > hdrlEnd)
            break;
        if (id == Tag("avih") && size >= 56) {
            // dwTotalFrames lies 16 bytes into the avih data, after the 8-byte chunk header.
            layout.avihFrames = at + 8 + 16;
        } else if (id == Tag("LIST") && size >= 4 && Le32(&h[at + 8]) == Tag("strl")) {
            ++streams;
            // Starts behind the LIST header and its type code, 12 bytes in. This walk follows the
            // same rule as the outer one and stops at a chunk that does not fit.
            for (uint64_t s = at + 12; s + 8 <= end;) {
                const uint32_t sid = Le32(&h[s]);
                const uint32_t ssize = Le32(&h[s + 4]);
                if (s + 8 + uint64_t(ssize) > end)
                    break;
                if (sid == Tag("strh") && ssize >= 48 && Le32(&h[s + 8]) == Tag("vids"))
                    layout.strhLength = s + 8 + 32;
                else if ((sid == Tag("indx") || sid == Tag("JUNK")) && ssize >= 24 + 16 && !layout.indx) {
                    // The first chunk of this kind with room for at least one entry is taken. Its
                    // data are 24 fixed bytes and then 16 per entry, so a chunk size of 4120 gives
                    // room for (4120 - 24) / 16 = 256 RIFFs.
                    layout.indx = s;
                    layout.indxCapacity = (ssize - 24) / 16;
                    layout.indxInUse = sid == Tag("indx") ? Le32(&h[s + 12]) : 0;
                }
                s += 8 + Padded(ssize);
            }
        } else if ((id == Tag("LIST") || id == Tag("JUNK")) && size >= 16 &&
                   Le32(&h[at + 8]) == Tag("odml") && Le32(&h[at + 12]) == Tag("dmlh") &&
                   Le32(&h[at + 16]) >= 4) {
            // The list holds "odml" at +8, "dmlh" at +12, the size of dmlh at +16 and the total
            // frame count at +20. The size test above covers these bytes, so the count can later
            // be patched without another bound check.
            layout.odml = at;
            layout.dmlhFrames = at + 20;
        }
        at = end + (size & 1u);
    }
    // The two frame counts and a single stream are required for any repair. The super index and
    // odml are not: MakePlan asks for them when there is more than one RIFF.
    if (streams != 1 || !layout.strhLength || !layout.avihFrames) {
        layout.error = streams != 1 ? "not one stream" : "no video stream header";
        return false;
    }
    return true;
}

// Walks the file. `frames`: walk every frame (else only the outer lists,
// skipping the movi lists by their sizes).
Layout Walk(Source &source, bool frames)
{
    // Every early return carries layout.error, so callers must look at it before using the rest.
    Layout layout;
    const uint64_t fileSize = source.size();
    uint8_t head[12];
    if (fileSize < 12 || !source.read(0, head, 12) || Le32(head) != Tag("RIFF") ||
        Le32(head + 8) != Tag("AVI ")) {
        layout.error = "not an AVI file";
        return layout;
    }
    uint64_t riffAt = 0;
    bool idx1Whole = false;
    for (int riffIndex = 0;; ++riffIndex) {
        uint8_t riffHead[12];
        if (riffAt + 12 > fileSize || !source.read(riffAt, riffHead, 12))
            break;
        if (Le32(riffHead) != Tag("RIFF") || Le32(riffHead + 8) != Tag(riffIndex == 0 ? "AVI " : "AVIX")) {
            if (riffIndex > 0 && AllZero(source, riffAt, fileSize))
                break;
            layout.error = "unknown data after the frames at byte " + std::to_string(riffAt);
            return layout;
        }
        const uint32_t riffSize = Le32(riffHead + 4);
        // A size that reaches past the end of the file is treated like one never written: the file
        // was cut off after the size was set. Its list is then read up to the end of the file.
        const bool riffOpen = riffSize == kOpenSize || riffAt + 8 + uint64_t(riffSize) > fileSize;
        layout.openSizes |= riffOpen;
        const uint64_t riffEnd = riffOpen ? fileSize : riffAt + 8 + uint64_t(riffSize);
        bool sawMovi = false;
        for (uint64_t at = riffAt + 12; at + 8 <= riffEnd;) {
            uint8_t chunk[12] = {};
            // Fewer than 12 bytes may be left, enough for a chunk header without a list type. The
            // zeroed array keeps the missing bytes from looking like a type.
            if (!source.read(at, chunk, std::min<uint64_t>(12, riffEnd - at)))
                break;
            const uint32_t id = Le32(chunk);
            const uint32_t size = Le32(chunk + 4);
            const bool isList = id == Tag("LIST") && at + 12 <= riffEnd;
            if (riffIndex == 0 && !sawMovi && !(isList && Le32(chunk + 8) == Tag("movi"))) {
                // The header part: kept as it is, within a bound.
                if (size == kOpenSize || at + 8 + uint64_t(size) > riffEnd ||
                    at + 8 + uint64_t(size) > kAviMaxHeaderBytes) {
                    layout.error = "header cut off or too large";
                    return layout;
                }
                // The chunks before the first movi list are just stepped over here. Once that list
                // is found, everything up to it is read in one piece, so unknown header chunks
                // survive the repair unchanged.
                at += 8 + Padded(size);
                continue;
            }
            if (isList && Le32(chunk + 8) == Tag("movi")) {
                if (riffIndex == 0 && !sawMovi) {
                    // `at` is the offset of the movi header, which makes header.size() also the
                    // place where the repaired file puts its first movi list.
                    layout.header.resize(size_t(at));
                    if (!source.read(0, layout.header.data(), layout.header.size()) || !ParseHeader(layout))
                        return layout;
                }
                if (sawMovi) {
                    layout.error = "two frame lists in one RIFF";
                    return layout;
                }
                sawMovi = true;
                // An open movi list ends with its RIFF, and nothing behind it can be told from
                // frames by its size. The chunk loop therefore stops after it.
                const bool moviOpen = size == kOpenSize || at + 8 + uint64_t(size) > riffEnd;
                layout.openSizes |= moviOpen;
                const uint64_t moviEnd = moviOpen ? riffEnd : at + 8 + uint64_t(size);
                Riff riff;
                riff.moviAt = at;
                riff.firstFrame = layout.frames.size();
                if (frames && !WalkMovi(source, at + 12, moviEnd, moviOpen, layout)) {
                    if (layout.error.empty())
                        layout.error = "read error";
                    return layout;
                }
                // Stays 0 when the frames are not walked; the RIFF is still recorded, since the
                // test for a complete index needs the number of RIFFs.
                riff.frameCount = layout.frames.size() - riff.firstFrame;
                layout.riffs.push_back(riff);
                if (moviOpen)
                    break;
                at = moviEnd + (size & 1u);
                continue;
            }
            // idx1 belongs to the first RIFF alone; later RIFFs are covered by the super index.
            // One that is cut off is noted as present but not whole.
            if (id == Tag("idx1") && riffIndex == 0) {
                layout.hasIdx1 = true;
                idx1Whole = at + 8 + uint64_t(size) <= riffEnd;
            }
            if (size == kOpenSize || at + 8 + uint64_t(size) > riffEnd)
                break;
            at += 8 + Padded(size);
        }
        // A later RIFF without a movi list holds no frames and is left out of the layout. Its open
        // size, if it has one, has already been noted, so the file still counts as not indexed.
        if (!sawMovi) {
            if (riffIndex == 0) {
                layout.error = "no frame list";
                return layout;
            }
            break; // a RIFF begun just before the cut
        }
        // An open RIFF has been taken up to the end of the file, so there is no place at which a
        // next one could start.
        if (riffOpen)
            break;
        riffAt = riffEnd + (riffSize & 1u);
        if (riffAt >= fileSize)
            break;
    }
    if (layout.riffs.empty()) {
        layout.error = "no frame list";
        return layout;
    }
    // With one RIFF, written sizes and a whole idx1 are enough. With three RIFFs the super index
    // must have at least three entries in use; two would leave the last part of the recording out
    // of reach for a player.
    layout.indexed = !layout.openSizes && layout.hasIdx1 && idx1Whole &&
                     (layout.riffs.size() == 1 || layout.indxInUse >= layout.riffs.size());
    return layout;
}

// Where the repaired file is written: a file descriptor or a buffer.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool write(const void *data, size_t n) = 0;
    // Copies `n` bytes of the original at `offset`.
    virtual bool copy(Source &source, uint64_t offset, uint64_t n) = 0;
};

class BufferSink final : public Sink {
public:
    explicit BufferSink(std::vector<uint8_t> &out) : out_(out) {}
    bool write(const void *data, size_t n) override
    {
        const auto *p = static_cast<const uint8_t *>(data);
        out_.insert(out_.end(), p, p + n);
        return true;
    }
    bool copy(Source &source, uint64_t offset, uint64_t n) override
    {
        const size_t at = out_.size();
        // Grows first and reads straight into the new part. After a failed read the buffer holds
        // zeros there, and the caller has to throw it away.
        out_.resize(at + size_t(n));
        return source.read(offset, out_.data() + at, size_t(n));
    }

private:
    std::vector<uint8_t> &out_;
};

class FileSink final : public Sink {
public:
    FileSink(int fd, const std::atomic<bool> *cancel) : fd_(fd), cancel_(cancel) {}
    bool write(const void *data, size_t n) override
    {
        const auto *p = static_cast<const uint8_t *>(data);
        while (n > 0) {
            const ssize_t done = ::write(fd_, p, n);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            p += done;
            n -= size_t(done);
        }
        return true;
    }
    bool copy(Source &source, uint64_t offset, uint64_t n) override
    {
        // In the kernel where it can (a reflink on file systems that share
        // blocks); through a buffer otherwise.
        if (auto *file = dynamic_cast<FileSource *>(&source)) {
            // The kernel advances `in` as it copies, while the null output offset makes it use and
            // move the file position of fd_. Copies and plain writes therefore follow each other
            // in the right order.
            loff_t in = loff_t(offset);
            uint64_t left = n;
            while (left > 0) {
                if (cancel_ && cancel_->load())
                    return false;
                const ssize_t done = ::copy_file_range(file->fd(), &in, fd_, nullptr,
                                                       size_t(std::min<uint64_t>(left, kCopySlice)), 0);
                if (done < 0 && errno == EINTR)
                    continue;
                // Neither an error nor a copy of 0 bytes is final here. The buffered loop takes
                // over and reports the failure if the trouble is real.
                if (done <= 0)
                    break;
                left -= uint64_t(done);
            }
            if (left == 0)
                return true;
            // Continues behind what the kernel has already copied. Starting at the old offset
            // again would write those bytes twice.
            offset += n - left;
            n = left;
        }
        std::vector<uint8_t> block(size_t(std::min<uint64_t>(n, kCopyBlock)));
        while (n > 0) {
            const size_t step = size_t(std::min<uint64_t>(n, block.size()));
            if ((cancel_ && cancel_->load()) || !source.read(offset, block.data(), step) ||
                !write(block.data(), step))
                return false;
            offset += step;
            n -= step;
        }
        return true;
    }

private:
    // Copies in slices, so that a cancel is seen within a fraction of a second.
    static constexpr uint64_t kCopySlice = 64u << 20;
    int fd_;
    const std::atomic<bool> *cancel_;
};

// Sizes and offsets of the result, worked out before a byte is written, because the header at the
// front needs numbers that depend on everything behind it.
struct Plan {
    std::vector<uint64_t> moviPayload; // bytes of the frame chunks of each RIFF
    std::vector<uint64_t> riffAt;      // where each RIFF starts in the repaired file
    uint64_t total = 0;
    bool odml = false;
};

// Chunk header, 24 fixed bytes and 8 bytes per frame: three frames take 8 + 24 + 24 = 56.
uint64_t IxBytes(size_t frames)
{
    return 8 + 24 + 8 * uint64_t(frames);
}

bool MakePlan(const Layout &layout, Plan &plan, std::string &error)
{
    // A single RIFF does with idx1. Several need the super index and the odml list, and both must
    // already have room in the header: making the header longer would move every frame.
    plan.odml = layout.riffs.size() > 1;
    if (plan.odml && (!layout.indx || layout.indxCapacity < layout.riffs.size() || !layout.odml)) {
        error = "no room for the extended index";
        return false;
    }
    uint64_t at = 0;
    for (size_t r = 0; r < layout.riffs.size(); ++r) {
        const Riff &riff = layout.riffs[r];
        uint64_t payload = 0;
        for (size_t i = 0; i < riff.frameCount; ++i)
            payload += 8 + Padded(layout.frames[riff.firstFrame + i].size);
        plan.moviPayload.push_back(payload);
        plan.riffAt.push_back(at);
        // Example for one RIFF with a header of 4096 bytes and frames of 101 and 50 bytes: the
        // payload is 110 + 58 = 168, movi 180, idx1 8 + 32 = 40, and the total 4316.
        const uint64_t movi = 12 + payload + (plan.odml ? IxBytes(riff.frameCount) : 0);
        uint64_t riffBytes =
            r == 0 ? layout.header.size() + movi + 8 + 16 * uint64_t(riff.frameCount) : 12 + movi;
        // Size fields have 32 bits and leave out the first 8 bytes of the RIFF. The bound also
        // covers the lists inside it, since they are smaller.
        if (riffBytes - 8 > 0xFFFFFFF0u) {
            error = "a RIFF list would be too large";
            return false;
        }
        at += riffBytes;
    }
    plan.total = at;
    return true;
}

bool WriteRepaired(Source &source, const Layout &layout, const Plan &plan, Sink &sink)
{
    const size_t n0 = layout.riffs[0].frameCount;
    const uint64_t total = layout.frames.size();
    // Patched in a copy, because `layout` is still needed unchanged for the comparison afterwards.
    std::vector<uint8_t> header = layout.header;
    const uint64_t riff0Bytes = plan.riffAt.size() > 1 ? plan.riffAt[1] : plan.total;
    Put32(&header[4], uint32_t(riff0Bytes - 8));
    // avih counts the first RIFF's frames (all of them without OpenDML).
    Put32(&header[layout.avihFrames], uint32_t(n0));
    // The stream's length counts the frames of all RIFFs, unlike the avih field, which stops at
    // the first one.
    Put32(&header[layout.strhLength], uint32_t(total));
    // dwSuggestedBufferSize: the largest frame, as close() writes it.
    uint32_t largest = 0;
    for (const Frame &f : layout.frames)
        largest = std::max(largest, f.size);
    Put32(&header[layout.strhLength + 4], largest);
    if (plan.odml) {
        uint8_t *indx = &header[layout.indx];
        const uint32_t indxSize = Le32(indx + 4);
        // Clears the whole body, so that remains of an earlier index or of the JUNK placeholder do
        // not appear as entries behind those in use.
        std::memset(indx + 8, 0, indxSize);
        Put32(indx, Tag("indx"));
        Put16(indx + 8, 4); // longs per entry
        indx[10] = 0;       // sub type
        indx[11] = 0;       // AVI_INDEX_OF_INDEXES
        Put32(indx + 12, uint32_t(layout.riffs.size()));
        Put32(indx + 16, layout.frames.front().id);
        for (size_t r = 0; r < layout.riffs.size(); ++r) {
            uint8_t *entry = indx + 32 + 16 * r;
            // Start of the frame chunks of this RIFF. The ix00 chunk is written right behind them,
            // so adding the payload gives the offset the entry must hold, counted from the start
            // of the file.
            const uint64_t moviData = plan.riffAt[r] + (r == 0 ? layout.header.size() : 12) + 12;
            Put64(entry, moviData + plan.moviPayload[r]);
            Put32(entry + 8, uint32_t(IxBytes(layout.riffs[r].frameCount)));
            Put32(entry + 12, uint32_t(layout.riffs[r].frameCount));
        }
        // Turns the list from JUNK into one that players read; before this its frame count was
        // hidden from them.
        Put32(&header[layout.odml], Tag("LIST"));
        Put32(&header[layout.dmlhFrames], uint32_t(total));
    }
    if (!sink.write(header.data(), header.size()))
        return false;

    for (size_t r = 0; r < layout.riffs.size(); ++r) {
        const Riff &riff = layout.riffs[r];
        // Has to match the layout that MakePlan assumed: the first movi list follows the kept
        // header, later ones follow the 12 bytes of their RIFF header.
        const uint64_t moviAt = plan.riffAt[r] + (r == 0 ? layout.header.size() : 12);
        const uint64_t moviBytes = 12 + plan.moviPayload[r] + (plan.odml ? IxBytes(riff.frameCount) : 0);
        uint8_t lists[24];
        size_t used = 0;
        if (r > 0) {
            const uint64_t riffBytes =
                (r + 1 < plan.riffAt.size() ? plan.riffAt[r + 1] : plan.total) - plan.riffAt[r];
            Put32(lists, Tag("RIFF"));
            Put32(lists + 4, uint32_t(riffBytes - 8));
            Put32(lists + 8, Tag("AVIX"));
            used = 12;
        }
        Put32(lists + used, Tag("LIST"));
        Put32(lists + used + 4, uint32_t(moviBytes - 8));
        Put32(lists + used + 8, Tag("movi"));
        if (!sink.write(lists, used + 12))
            return false;

        // Runs of frames that lie back to back are copied at once.
        for (size_t i = 0; i < riff.frameCount;) {
            const Frame &first = layout.frames[riff.firstFrame + i];
            // Extends the run while the next frame starts exactly where the current one and its
            // pad byte end. Old ix or JUNK chunks in between end the run and so drop out of the
            // result.
            size_t j = i;
            uint64_t end = first.offset + 8 + first.size;
            while (j + 1 < riff.frameCount) {
                const Frame &cur = layout.frames[riff.firstFrame + j];
                const Frame &next = layout.frames[riff.firstFrame + j + 1];
                if (next.offset != cur.offset + 8 + Padded(cur.size))
                    break;
                ++j;
                end = next.offset + 8 + next.size;
            }
            if (!sink.copy(source, first.offset, end - first.offset))
                return false;
            const Frame &last = layout.frames[riff.firstFrame + j];
            // The run stops before the pad byte of its last frame, which is written here instead.
            // In a cut-off file that byte may not exist, and copying it would read past the end.
            if (last.size & 1u) {
                const uint8_t pad = 0;
                if (!sink.write(&pad, 1))
                    return false;
            }
            i = j + 1;
        }

        const uint64_t moviFourcc = moviAt + 8;
        if (plan.odml) {
            std::vector<uint8_t> ix(size_t(IxBytes(riff.frameCount)), 0);
            Put32(&ix[0], Tag("ix00"));
            Put32(&ix[4], uint32_t(ix.size() - 8));
            Put16(&ix[8], 2);
            ix[10] = 0;
            ix[11] = 1; // AVI_INDEX_OF_CHUNKS
            Put32(&ix[12], uint32_t(riff.frameCount));
            Put32(&ix[16], layout.frames.front().id);
            Put64(&ix[20], moviFourcc);
            // Counts along in the repaired file, while f.offset belongs to the original. Both
            // indexes must use the new place.
            uint64_t at = moviAt + 12;
            for (size_t i = 0; i < riff.frameCount; ++i) {
                const Frame &f = layout.frames[riff.firstFrame + i];
                // These offsets lead to the data behind the chunk header, counted from the base
                // stored above. The first frame gets 12; the one after a frame of 101 bytes gets
                // 12 + 110 = 122.
                Put32(&ix[32 + 8 * i], uint32_t(at + 8 - moviFourcc));
                // The top bit marks a frame that cannot be decoded by itself. One of 5000 bytes
                // (0x1388) is entered as 0x80001388, a key frame of that size as 0x1388.
                Put32(&ix[36 + 8 * i], f.size | (f.key ? 0 : kNotKeyBit));
                at += 8 + Padded(f.size);
            }
            if (!sink.write(ix.data(), ix.size()))
                return false;
        }
        if (r == 0) {
            std::vector<uint8_t> idx1(size_t(8 + 16 * uint64_t(n0)), 0);
            Put32(&idx1[0], Tag("idx1"));
            Put32(&idx1[4], uint32_t(idx1.size() - 8));
            uint64_t at = moviAt + 12;
            for (size_t i = 0; i < n0; ++i) {
                const Frame &f = layout.frames[i];
                uint8_t *e = &idx1[8 + 16 * i];
                Put32(e, f.id);
                Put32(e + 4, f.key ? kIndexFlagKey : 0);
                // Unlike ix00, idx1 leads to the chunk header: the first frame gets 4, and the one
                // after a frame of 101 bytes gets 114. Mixing up the two conventions shifts every
                // frame by 8 bytes.
                Put32(e + 8, uint32_t(at - moviFourcc));
                Put32(e + 12, f.size);
                at += 8 + Padded(f.size);
            }
            if (!sink.write(idx1.data(), idx1.size()))
                return false;
        }
    }
    return true;
}

// The repaired bytes read back: indexed, the same frames in the same RIFFs,
// each with the same bytes.
bool Verify(Source &original, const Layout &before, Source &repaired, std::string &error,
            const std::atomic<bool> *cancel = nullptr)
{
    // Uses the same walk that found the damage, so the result must pass the very test that
    // CheckAviIndex applies.
    const Layout after = Walk(repaired, true);
    if (!after.error.empty() || !after.indexed || after.frames.size() != before.frames.size() ||
        after.riffs.size() != before.riffs.size()) {
        error = "the repaired file did not read back whole";
        return false;
    }
    for (size_t r = 0; r < after.riffs.size(); ++r)
        if (after.riffs[r].frameCount != before.riffs[r].frameCount) {
            error = "the repaired file did not read back whole";
            return false;
        }
    // Two fixed blocks serve all frames; a frame above 1 MiB is compared in several steps.
    std::vector<uint8_t> a(kCopyBlock), b(kCopyBlock);
    for (size_t i = 0; i < after.frames.size(); ++i) {
        if (cancel && cancel->load()) {
            error = "cancelled";
            return false;
        }
        const Frame &x = before.frames[i];
        const Frame &y = after.frames[i];
        // `key` is derived again from the copied bytes, not read from the new index. Comparing it
        // and the id first saves reading the data of a frame that cannot match.
        if (x.size != y.size || x.id != y.id || x.key != y.key) {
            error = "frame " + std::to_string(i) + " differs after the repair";
            return false;
        }
        for (uint64_t done = 0; done < x.size;) {
            const size_t step = size_t(std::min<uint64_t>(x.size - done, a.size()));
            if (!original.read(x.offset + 8 + done, a.data(), step) ||
                !repaired.read(y.offset + 8 + done, b.data(), step) ||
                std::memcmp(a.data(), b.data(), step) != 0) {
                error = "frame " + std::to_string(i) + " differs after the repair";
                return false;
            }
            done += step;
        }
    }
    return true;
}

AviRepairResult Failed(std::string reason)
{
    AviRepairResult result;
    result.outcome = AviRepairOutcome::Failed;
    result.reason = std::move(reason);
    return result;
}

AviRepairResult Failed(std::string reason, std::string forUser)
{
    AviRepairResult result = Failed(std::move(reason));
    result.forUser = std::move(forUser);
    return result;
}

// A full drive, a used-up quota and the file-size limit: the errors that lead to advice for the
// user and, when a copy was being made, to the repair inside the file.
bool IsRoomError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Words for the window when a file stays without its index for lack of room.
std::string RoomForUser(int error)
{
    return error == EFBIG ? "it has reached the largest file size the drive allows"
                          : "the drive is full; make room on it and start the program again";
}

// Takes the repaired file as WriteRepaired produces it and keeps what differs
// from the file as it is: the bytes behind its last kept frame (the index)
// and the header fields to patch. A frame that would have to move fails it:
// such a file cannot be repaired in place.
class PatchSink final : public Sink {
public:
    // A stretch of neighbouring bytes that must change. Places in the original and in the repaired
    // file are the same here, since frames may not move.
    struct Patch {
        uint64_t at;
        std::vector<uint8_t> bytes;
    };

    PatchSink(Source &file, uint64_t keepEnd) : file_(file), keepEnd_(keepEnd) {}
    bool write(const void *data, size_t n) override
    {
        const auto *p = static_cast<const uint8_t *>(data);
        uint8_t old[4096];
        // Up to keepEnd the stream is compared with the file and nothing is written. This part
        // holds the header and, with several RIFFs, also the indexes and list headers between the
        // frames.
        while (n > 0 && pos_ < keepEnd_) {
            const size_t step = size_t(std::min<uint64_t>({n, keepEnd_ - pos_, sizeof old}));
            if (!file_.read(pos_, old, step))
                return false;
            for (size_t i = 0; i < step; ++i)
                if (p[i] != old[i])
                    Differs(pos_ + i, p[i]);
            p += step;
            n -= step;
            pos_ += step;
        }
        // Everything from keepEnd on is kept whole, without looking at what the file has there
        // now.
        tail.insert(tail.end(), p, p + n);
        pos_ += n;
        return true;
    }
    bool copy(Source &, uint64_t offset, uint64_t n) override
    {
        // A run may be kept just where the stream has arrived at its old place. With several RIFFs
        // this asks that the index chunks between the frames already have the size the repair
        // gives them; a frame moved by one byte fails it.
        if (offset != pos_ || offset + n > keepEnd_ || !tail.empty())
            return false;
        pos_ += n;
        return true;
    }

    std::vector<Patch> patches;
    std::vector<uint8_t> tail; // from keepEnd on

private:
    void Differs(uint64_t at, uint8_t byte)
    {
        // Extends the last patch when the byte follows it directly. One field can end up in two
        // patches: FF FF FF FF against C3 FF A1 00 changes byte 0 and then bytes 2 and 3.
        if (patches.empty() || patches.back().at + patches.back().bytes.size() != at)
            patches.push_back(Patch{at, {}});
        patches.back().bytes.push_back(byte);
    }

    Source &file_;
    uint64_t keepEnd_;
    uint64_t pos_ = 0;
};

// All `n` bytes at `at` through the file operations; errno is set on failure.
bool WriteAt(const AviFileOps &ops, int fd, uint64_t at, const uint8_t *data, size_t n)
{
    // Moves the descriptor's file position, which the readers here do not depend on.
    if (ops.lseek(fd, off_t(at), SEEK_SET) < 0)
        return false;
    while (n > 0) {
        const ssize_t done = ops.write(fd, data, n);
        if (done < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so one is set here; callers build their
        // message and the advice for the user from it.
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        data += done;
        n -= size_t(done);
    }
    return true;
}

// Bytes one more frame adds to the repaired file: its chunk and its entries
// in idx1 (frames of the first RIFF) or ix00 (OpenDML).
uint64_t FrameCost(const Frame &frame, bool firstRiff, bool odml)
{
    // Example: a frame of 101 bytes in a file with one RIFF costs 8 + 102 + 16 = 126 bytes. The
    // sum has to follow MakePlan, or TrimToRoom would drop too few or too many frames.
    return 8 + Padded(frame.size) + (firstRiff ? 16 : 0) + (odml ? 8 : 0);
}

// Drops frames from the end until the repaired file fits below `roomEnd`.
bool TrimToRoom(Layout &layout, Plan &plan, uint64_t roomEnd, std::string &error)
{
    while (plan.total > roomEnd) {
        uint64_t over = plan.total - roomEnd;
        while (over > 0) {
            Riff &last = layout.riffs.back();
            // At least one frame stays, and the last RIFF is never removed as a whole: its header
            // lies in the file, and the in-place repair has no way to take it out.
            if (last.frameCount == 0 || layout.frames.size() <= 1) {
                error = "no room for the index";
                return false;
            }
            const uint64_t cost = FrameCost(layout.frames.back(), layout.riffs.size() == 1, plan.odml);
            // The smaller of the two values keeps the unsigned difference from wrapping. With 200
            // bytes too many and frames costing 126 each, two frames go: 200, 74, 0.
            over -= std::min(over, cost);
            layout.frames.pop_back();
            --last.frameCount;
        }
        if (layout.riffs.back().frameCount == 0) {
            error = "no room for the index";
            return false;
        }
        // MakePlan appends to the vectors of the plan, so it has to start from an empty one.
        plan = Plan{};
        if (!MakePlan(layout, plan, error))
            return false;
    }
    return true;
}

// Checks what the walk found; fills `result` when there is nothing to write.
bool Repairable(const Layout &layout, uint64_t fileSize, AviRepairResult &result)
{
    if (!layout.error.empty()) {
        result = Failed(layout.error);
        return false;
    }
    result.frames = int64_t(layout.frames.size());
    result.riffs = int64_t(layout.riffs.size());
    if (layout.indexed) {
        result.outcome = AviRepairOutcome::NotNeeded;
        return false;
    }
    if (layout.frames.empty()) {
        result = Failed("no whole frame in the file");
        return false;
    }
    // What lies behind the last whole frame. IndexInPlace sets its own value later, since it may
    // also have dropped frames for lack of room.
    result.droppedBytes = fileSize - std::min(fileSize, layout.validEnd);
    return true;
}

// Closes on every way out of a function. Whoever closes the descriptor earlier must set `fd` to
// -1, or it is closed a second time.
struct FdCloser {
    int fd = -1;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int OpenRead(const std::string &path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

AviRepairResult IndexInPlace(int fd, const AviFileOps &ops, uint64_t roomEnd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Failed("not a regular file");
    const uint64_t size = uint64_t(st.st_size);
    FileSource source(fd, size);
    Layout layout = Walk(source, true);
    AviRepairResult result;
    if (!Repairable(layout, size, result))
        return result;
    Plan plan;
    std::string error;
    if (!MakePlan(layout, plan, error))
        return Failed(error);
    // With a limit given, frames are dropped until the result fits below it and no space is
    // reserved. Without one, all frames are kept and the drive is asked for the room further down.
    if (roomEnd != kAviNoRoomLimit && !TrimToRoom(layout, plan, roomEnd, error))
        return Failed(error, RoomForUser(ENOSPC));
    const Frame &lastFrame = layout.frames.back();
    // The bytes before this point stay in place. The bound by the file size matters when the last
    // pad byte is absent: it then becomes the first byte of the tail.
    const uint64_t keepEnd = std::min<uint64_t>(lastFrame.offset + 8 + Padded(lastFrame.size), size);

    // A dry run: it reads the file and collects patches and tail in memory. A layout that cannot
    // be repaired in place is therefore refused before the first write.
    PatchSink patch(source, keepEnd);
    if (!WriteRepaired(source, layout, plan, patch))
        return Failed("the frames do not lie where the index needs them");
    if (keepEnd + patch.tail.size() != plan.total)
        return Failed("the index does not fit behind the frames");

    // Room for the index before anything is touched: a drive that has none
    // leaves the file as it was.
    if (roomEnd == kAviNoRoomLimit && plan.total > size) {
        // Reserves the blocks without changing the file's length, so a reader does not see a
        // longer file in the meantime.
        if (ops.fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(size), off_t(plan.total - size)) != 0) {
            const int why = errno;
            if (IsRoomError(why)) {
                // What it took of the drive is given back.
                ops.ftruncate(fd, off_t(size));
                return Failed(std::string("no room for the index: ") + std::strerror(why), RoomForUser(why));
            }
            // File systems without fallocate get an estimate from the free space instead, with 64
            // KiB to spare. Other errors do not stop the repair; a lack of room then shows up in
            // the writes.
            struct statvfs drive {};
            if (why == EOPNOTSUPP && ::fstatvfs(fd, &drive) == 0 &&
                uint64_t(drive.f_bavail) * drive.f_frsize < plan.total - size + (64u << 10))
                return Failed("no room for the index", RoomForUser(ENOSPC));
        }
    }

    // errno is read first, before the calls that build the text can change it.
    auto writeFailed = [](const char *what) {
        const int why = errno;
        return Failed(std::string(what) + ": " + std::strerror(why),
                      IsRoomError(why) ? RoomForUser(why) : "");
    };
    // The torn tail becomes zeros first: until the index is whole, whatever
    // follows the frames reads as blocks never written.
    if (size > keepEnd) {
        const std::vector<uint8_t> zeros(size_t(std::min<uint64_t>(size - keepEnd, kCopyBlock)), 0);
        for (uint64_t at = keepEnd; at < size;) {
            const size_t n = size_t(std::min<uint64_t>(size - at, zeros.size()));
            if (!WriteAt(ops, fd, at, zeros.data(), n))
                return writeFailed("cannot clear the cut-off tail");
            at += n;
        }
    }
    if (!WriteAt(ops, fd, keepEnd, patch.tail.data(), patch.tail.size()))
        return writeFailed("cannot write the index");
    // Also gives back the room kept beyond the end of the file.
    if (ops.ftruncate(fd, off_t(plan.total)) != 0 || ops.fdatasync(fd) != 0)
        return writeFailed("cannot complete the index");

    // The counts first, then the sizes of the lists: a file whose outer
    // size is written reads as closed, so that one comes last.
    auto rank = [&](const PatchSink::Patch &p) {
        // Tests for overlap and not for an equal start, because a patch may cover just some bytes
        // of a size field. If the field lies at 4 to 7, a patch of one byte at 6 still gets rank
        // 2.
        for (size_t r = 0; r < plan.riffAt.size(); ++r) {
            const uint64_t riffSize = plan.riffAt[r] + 4;
            if (p.at < riffSize + 4 && p.at + p.bytes.size() > riffSize)
                return 2;
        }
        for (const Riff &riff : layout.riffs)
            if (p.at < riff.moviAt + 8 && p.at + p.bytes.size() > riff.moviAt + 4)
                return 1;
        return 0;
    };
    // Within one rank the patches stay in file order, as the dry run produced them.
    std::stable_sort(patch.patches.begin(), patch.patches.end(),
                     [&](const PatchSink::Patch &a, const PatchSink::Patch &b) { return rank(a) < rank(b); });
    for (const PatchSink::Patch &p : patch.patches)
        if (!WriteAt(ops, fd, p.at, p.bytes.data(), p.bytes.size()))
            return writeFailed("cannot write the header");
    if (ops.fdatasync(fd) != 0)
        return writeFailed("cannot sync the index");

    // A new source, because `source` may still hold a window with the bytes from before the
    // writes.
    FileSource back(fd, plan.total);
    const Layout after = Walk(back, true);
    if (!after.error.empty() || !after.indexed || after.frames.size() != layout.frames.size())
        return Failed("the repaired file did not read back whole");
    result.outcome = AviRepairOutcome::Repaired;
    result.frames = int64_t(layout.frames.size());
    result.riffs = int64_t(layout.riffs.size());
    // Replaces the value from Repairable, so that frames given up for lack of room are counted as
    // well.
    result.droppedBytes = size - keepEnd;
    result.bytes = plan.total;
    result.framesEnd = keepEnd;
    return result;
}

} // namespace

AviIndexState CheckAviIndex(std::span<const uint8_t> bytes)
{
    BufferSource source(bytes);
    // The outer lists are enough to judge the index, so the cost hardly depends on the length of
    // the recording. Damage among the frames themselves is not noticed here.
    const Layout layout = Walk(source, false);
    if (!layout.error.empty())
        return AviIndexState::NotAvi;
    return layout.indexed ? AviIndexState::Complete : AviIndexState::Missing;
}

AviIndexState CheckAviIndex(const std::string &path)
{
    FdCloser file{OpenRead(path)};
    struct stat st {};
    // A file that cannot be opened and anything but a regular file get the same answer as a file
    // that is no AVI.
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return AviIndexState::NotAvi;
    FileSource source(file.fd, uint64_t(st.st_size));
    const Layout layout = Walk(source, false);
    if (!layout.error.empty())
        return AviIndexState::NotAvi;
    return layout.indexed ? AviIndexState::Complete : AviIndexState::Missing;
}

int64_t CountAviFrames(std::span<const uint8_t> bytes)
{
    BufferSource source(bytes);
    // Places kept without a picture are chunks of size 0 and count as frames, so the number
    // matches the length of the recording. An AVI without frames gives 0, an unreadable one -1.
    const Layout layout = Walk(source, true);
    return layout.error.empty() ? int64_t(layout.frames.size()) : -1;
}

int64_t CountAviFrames(const std::string &path)
{
    FdCloser file{OpenRead(path)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    FileSource source(file.fd, uint64_t(st.st_size));
    const Layout layout = Walk(source, true);
    return layout.error.empty() ? int64_t(layout.frames.size()) : -1;
}

AviRepairResult RepairAvi(std::span<const uint8_t> bytes, std::vector<uint8_t> *repaired)
{
    BufferSource source(bytes);
    const Layout layout = Walk(source, true);
    AviRepairResult result;
    if (!Repairable(layout, bytes.size(), result))
        return result;
    Plan plan;
    std::string error;
    if (!MakePlan(layout, plan, error))
        return Failed(error);
    std::vector<uint8_t> out;
    out.reserve(size_t(plan.total));
    BufferSink sink(out);
    // The length check catches a plan and a writer that disagree, in which case the offsets in the
    // new index would be wrong.
    if (!WriteRepaired(source, layout, plan, sink) || out.size() != plan.total)
        return Failed("write error");
    BufferSource back(out);
    if (!Verify(source, layout, back, error))
        return Failed(error);
    result.outcome = AviRepairOutcome::Repaired;
    result.bytes = out.size();
    // Handed over after the check has passed; in every other outcome the caller's vector is left
    // as it was.
    if (repaired)
        *repaired = std::move(out);
    return result;
}

AviRepairResult IndexAviInPlace(int fd, const AviFileOps *ops, uint64_t roomEnd)
{
    // Built once at the first call. The descriptor must allow reading and writing; it stays the
    // caller's, no lock is taken here, and its file position is not restored.
    static const AviFileOps system = SystemAviFileOps();
    return IndexInPlace(fd, ops ? *ops : system, roomEnd);
}

AviRepairResult RepairAvi(const std::string &path, const std::atomic<bool> *cancel)
{
    FdCloser original{OpenRead(path)};
    if (original.fd < 0)
        return Failed(std::string("cannot open: ") + std::strerror(errno));
    // The writer holds this lock from open to close.
    if (::flock(original.fd, LOCK_EX | LOCK_NB) != 0) {
        AviRepairResult busy;
        busy.outcome = errno == EWOULDBLOCK ? AviRepairOutcome::Busy : AviRepairOutcome::Failed;
        busy.reason =
            errno == EWOULDBLOCK ? "being recorded" : std::string("cannot lock: ") + std::strerror(errno);
        return busy;
    }
    // Kept for the whole repair: the size bounds the walk, the inode and device identify the file,
    // and its time and permissions go to the result.
    struct stat before {};
    if (::fstat(original.fd, &before) != 0 || !S_ISREG(before.st_mode))
        return Failed("not a regular file");
    FileSource source(original.fd, uint64_t(before.st_size));
    const Layout layout = Walk(source, true);
    AviRepairResult result;
    if (!Repairable(layout, uint64_t(before.st_size), result))
        return result;
    Plan plan;
    std::string error;
    if (!MakePlan(layout, plan, error))
        return Failed(error);

    // Without room for a copy beside it (a slack of 1 MiB for the file
    // system's own blocks) the index goes into the file itself.
    constexpr uint64_t kCopySlack = 1u << 20;
    // Opens the path a second time for writing and compares inode and device, so that a file put
    // there meanwhile is not written to. The lock belongs to `original`, stays held throughout,
    // and is not released when this second descriptor closes.
    auto inPlace = [&]() {
        FdCloser rw{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
        struct stat same {};
        if (rw.fd < 0 || ::fstat(rw.fd, &same) != 0 || same.st_ino != before.st_ino ||
            same.st_dev != before.st_dev)
            return Failed(std::string("cannot open it for writing: ") + std::strerror(errno));
        AviRepairResult done = IndexAviInPlace(rw.fd, nullptr, kAviNoRoomLimit);
        // The recording keeps its time.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::futimens(rw.fd, times);
        return done;
    };
    struct statvfs drive {};
    if (::fstatvfs(original.fd, &drive) == 0 &&
        uint64_t(drive.f_bavail) * drive.f_frsize < plan.total + kCopySlack)
        return inPlace();

    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // In the same folder, since rename works within one file system only. "/rec/a.avi" gives
    // "/rec/.a.avi.repair-XXXXXX", where mkostemp replaces the X characters in the string itself,
    // so `temp` then holds the real name.
    std::string temp = folder + "/." + name + ".repair-XXXXXX";
    FdCloser out{::mkostemp(temp.data(), O_CLOEXEC)};
    if (out.fd < 0)
        return IsRoomError(errno) ? inPlace()
                                  : Failed(std::string("cannot write beside it: ") + std::strerror(errno));
    // From here on every failure has to remove the temporary file. The text passed in is built
    // before the unlink, which could change errno.
    auto discard = [&temp](std::string why) {
        ::unlink(temp.c_str());
        return Failed(std::move(why));
    };
    FileSink sink(out.fd, cancel);
    if (!WriteRepaired(source, layout, plan, sink)) {
        // Saved at once, because the calls below may overwrite it. A cancel is tested before
        // errno, which has no meaning in that case.
        const int why = errno;
        if (!(cancel && cancel->load()) && IsRoomError(why)) {
            // The drive filled while the copy was written.
            ::unlink(temp.c_str());
            ::close(out.fd);
            // Unlinking alone does not free the blocks while the descriptor is open, and the
            // in-place repair needs that room. The -1 keeps the destructor from closing the number
            // again.
            out.fd = -1;
            return inPlace();
        }
        return discard(cancel && cancel->load()
                           ? std::string("cancelled")
                           : std::string("cannot write the repaired file: ") + std::strerror(why));
    }
    // The contents must be on the disk before the rename, or a power loss could leave the
    // recording's name on a file without its data.
    if (::fsync(out.fd) != 0)
        return discard("cannot sync the repaired file");
    struct stat written {};
    if (::fstat(out.fd, &written) != 0 || uint64_t(written.st_size) != plan.total)
        return discard("the repaired file has the wrong size");
    FileSource back(out.fd, uint64_t(written.st_size));
    // Compares every frame with the original while that still exists; after the rename there would
    // be nothing left to fall back on.
    if (!Verify(source, layout, back, error, cancel))
        return discard(error);

    // Still the same file, unchanged since it was read.
    struct stat now {
    }, named{};
    if (::fstat(original.fd, &now) != 0 || now.st_size != before.st_size ||
        now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
        ::stat(path.c_str(), &named) != 0 || named.st_ino != before.st_ino || named.st_dev != before.st_dev)
        return discard("the file changed while it was repaired");
    // The recording keeps its permissions and its time.
    ::fchmod(out.fd, before.st_mode & 07777);
    // Set before the rename, so the file never appears under its name with the time of the repair.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(out.fd, times);
    // Replaces the old file in one step: whoever opens the path gets either the old or the
    // repaired recording. The old data last until `original` closes.
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return discard(std::string("cannot replace the file: ") + std::strerror(errno));
    // Syncing the folder makes the new directory entry last through a power loss. A failure is
    // ignored, since the repaired file is already in place.
    if (FdCloser dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; dir.fd >= 0)
        ::fsync(dir.fd);
    result.outcome = AviRepairOutcome::Repaired;
    result.bytes = plan.total;
    return result;
}

} // namespace divari
