#pragma once

#include <opencv2/core/mat.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace divari {

class WriteBehind;

// The system calls the writer stores its file with, so that a test can make
// them fail. Each behaves like the system call of its name: a failure returns
// -1 and leaves the reason in errno.
struct AviFileOps {
    std::function<int(const char *path, int flags, mode_t mode)> open;
    std::function<ssize_t(int fd, const void *data, std::size_t size)> write;
    std::function<off_t(int fd, off_t offset, int whence)> lseek;
    std::function<int(int fd)> fdatasync;
    std::function<int(int fd)> close;
    std::function<int(int fd, off_t length)> ftruncate;
    std::function<int(int fd, int mode, off_t offset, off_t length)> fallocate;
};

// The real system calls.
AviFileOps SystemAviFileOps();

// The slice threads a recording's encoder uses.
inline constexpr int kRecordingEncoderThreads = 1;

// Encoder settings. The defaults are what recording uses; the benchmark
// tries others.
struct AviH264Options {
    std::string preset = "ultrafast";
    // "zerolatency" keeps no frame inside the encoder: what was written is
    // in the file at the next flush, and a second core is used by slices.
    std::string tune = "zerolatency";
    // Slice threads of libx264. Sized for the work, not the machine: one
    // thread encodes 1280 x 720 ultrafast at several times 60 fps, and on a
    // many-core machine x264's own choice (0) starts a thread a core whose
    // hand-offs cost more CPU than the frame's encode
    // (docs/PERFORMANCE.md).
    int threads = kRecordingEncoderThreads;
    int crf = 23;
    // Extra libx264 settings. The 8x8 transform makes the stream High
    // profile, which the PACS's video transfer syntax names (ultrafast
    // alone writes Constrained Baseline); x264 takes the level from the
    // size and rate (720p60: 3.2, 1080p30: 4.0). Its cost is in
    // docs/PERFORMANCE.md.
    std::string x264Params = "8x8dct=1";
    // Key frame distance in seconds of the declared rate, so a player seeks
    // to within this much.
    double keyIntervalSeconds = 1.0;
    // BGR to YUV 4:2:0 with OpenCV (true) or libswscale (false).
    bool opencvColour = true;
    // Null: the real system calls.
    std::shared_ptr<const AviFileOps> fileOps;
};

// Writes an AVI file with one H.264 video stream, four-character code X264,
// encoded by libx264 through libavcodec. BGR frames in; every frame written
// is one frame in the file, in order. A frame may name its place on the
// file's timeline (frame `slot` plays at slot / fps seconds): the places it
// passes over are empty chunks, which players show as the frame before, so
// the file keeps the length of the time it was recorded in.
//
// The file has no index until close(). FFmpeg's demuxer reads such a file
// from its start, so after flush() everything written so far plays even if
// the process dies before close(). While open the file carries an exclusive
// flock(2), so that AviRepair never rewrites a recording under its writer.
//
// A full drive still ends with an indexed file: the room for the index is
// taken on the drive from the start, as blocks kept beyond the end of the
// file (fallocate, FALLOC_FL_KEEP_SIZE), and grown with the recording. When
// the drive has no more room (or the file reaches the file system's size
// limit) the recording ends: the file is cut back to its last whole frame and
// the index written into the room kept (AviRepair's IndexAviInPlace). Where
// the file system keeps no room that way, or at the size limit, the last
// frames make way for the index.
class AviH264Writer {
public:
    AviH264Writer();
    explicit AviH264Writer(AviH264Options options);
    ~AviH264Writer();
    AviH264Writer(const AviH264Writer &) = delete;
    AviH264Writer &operator=(const AviH264Writer &) = delete;

    // Creates the file. `fps` is the rate declared in the file (any positive
    // rate, kept as a fraction: 29.97 stays 29.97). The size must be even in both
    // directions (4:2:0). On failure nothing is left on disk and `error`
    // (when given) says why.
    bool open(const std::string &path, double fps, cv::Size size, std::string *error);
    bool isOpen() const { return format_ != nullptr; }
    cv::Size size() const { return size_; }

    // One 8-bit BGR frame at place `slot` of the timeline; a slot not after
    // the last one written (and -1) takes the next place. A frame of another
    // size is scaled to the file's size (nearest neighbour). False when it
    // could not be encoded or stored.
    bool write(const cv::Mat &bgr, int64_t slot = -1);
    // Hands everything encoded so far to the file's own thread and returns
    // at once; the file takes it as fast as the drive allows, normally at
    // once. False once the file has failed.
    bool handOver();
    // handOver(), then waits until the file has taken it (a crash of the
    // program then loses none of it).
    bool flush();
    // Bytes handed over so far, and those of them the file has taken: once
    // bytesInFile() reaches a count bytesHandedOver() gave, everything
    // handed over until then survives a crash of the program.
    uint64_t bytesHandedOver() const;
    uint64_t bytesInFile() const;
    // flush(), then waits until the disk holds it (survives a power loss).
    bool sync();
    // Writes the index and closes the file. Idempotent. False when the file
    // could not be completed (fileError() says why); after a full drive or
    // the file-size limit it still has its index when indexed() says so. A
    // `length` beyond the last place written extends the timeline to that
    // many frames, the last picture held to the end (a recording that lost
    // its camera before the stop still lasts until the stop).
    bool close(int64_t length = 0);

    // Frames in the file: after a full drive closed it, those that were
    // whole in it (a frame handed to the file is not yet on the drive).
    int64_t framesWritten() const { return frames_; }
    // The open file and the calls it is stored with, for a sync on another
    // thread (BackgroundSync); -1 while closed.
    int fileDescriptor() const { return fd_; }
    const AviFileOps &fileOps() const { return *ops_; }
    // The last close() left the file with its index.
    bool indexed() const { return indexed_; }
    // Places on the timeline so far, empty ones included.
    int64_t length() const { return length_; }
    // The errno of the first failed write, flush, sync or close of the open
    // (or last) file; 0 while every one succeeded. Once set, nothing more
    // reaches the file: a full disk or a dead drive does not come back in
    // the middle of a recording.
    int fileError() const;

private:
    bool convert(const cv::Mat &bgr);
    bool drainPackets();
    bool writeEmptyUpTo(int64_t slot);
    void release();
    bool openFile(const std::string &path, std::string *error);
    bool keepRoom();
    // Takes in the first failure of the file's own thread; true once the
    // file has failed.
    bool failed();
    void finishAfterFullDrive();
    static int WritePacket(void *opaque, uint8_t *data, int size);
    static int64_t Seek(void *opaque, int64_t offset, int whence);

    AviH264Options options_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVStream *stream_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *sws_ = nullptr;
    std::shared_ptr<const AviFileOps> ops_;
    AVIOContext *io_ = nullptr;
    int fd_ = -1;
    // Stores what the muxer writes; the muxer's positions are its own.
    std::unique_ptr<WriteBehind> behind_;
    int fileError_ = 0;
    cv::Size size_;
    cv::Mat scaled_;
    int64_t frames_ = 0;
    double fps_ = 30.0;
    bool indexed_ = false;
    // Where the muxer's position is, and the furthest byte it wrote (after
    // close(), the furthest byte the file took).
    int64_t filePos_ = 0;
    int64_t fileEnd_ = 0;
    // Set when a write met the file system's size limit: where it lies.
    int64_t sizeLimit_ = 0;
    // Kept for the index up to here; room keeping works on this drive.
    int64_t keptEnd_ = 0;
    bool keepsRoom_ = true;
    // Chunks the muxer has written (gaps in the time stamps included) and
    // where each frame's chunk ends in the file.
    int64_t chunks_ = 0;
    std::vector<int64_t> frameEnds_;
    int64_t lastPts_ = -1; // of the last frame handed to the encoder
    int64_t length_ = 0;   // places handed to the muxer
};

} // namespace divari
