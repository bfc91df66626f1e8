#pragma once

#include <opencv2/core/mat.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace divari {

// The system calls the writer stores its file with, so that a test can make
// them fail. Each behaves like the system call of its name: a failure returns
// -1 and leaves the reason in errno.
struct AviFileOps {
    std::function<int(const char *path, int flags, mode_t mode)> open;
    std::function<ssize_t(int fd, const void *data, std::size_t size)> write;
    std::function<off_t(int fd, off_t offset, int whence)> lseek;
    std::function<int(int fd)> fdatasync;
    std::function<int(int fd)> close;
};

// The real system calls.
AviFileOps SystemAviFileOps();

// Encoder settings. The defaults are what recording uses; the benchmark
// tries others.
struct AviH264Options {
    std::string preset = "ultrafast";
    // "zerolatency" keeps no frame inside the encoder: what was written is
    // in the file at the next flush, and a second core is used by slices.
    std::string tune = "zerolatency";
    // 0 lets x264 choose from the number of cores.
    int threads = 0;
    int crf = 23;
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
    // Hands everything encoded so far to the file (a crash of the program
    // then loses none of it).
    bool flush();
    // flush(), then waits until the disk holds it (survives a power loss).
    bool sync();
    // Writes the index and closes the file. Idempotent. False when the file
    // could not be completed (fileError() says why). A `length` beyond the
    // last place written extends the timeline to that many frames, the last
    // picture held to the end (a recording that lost its camera before the
    // stop still lasts until the stop).
    bool close(int64_t length = 0);

    int64_t framesWritten() const { return frames_; }
    // Places on the timeline so far, empty ones included.
    int64_t length() const { return length_; }
    // The errno of the first failed write, flush, sync or close of the open
    // (or last) file; 0 while every one succeeded. Once set, nothing more
    // reaches the file: a full disk or a dead drive does not come back in
    // the middle of a recording.
    int fileError() const { return fileError_; }

private:
    bool convert(const cv::Mat &bgr);
    bool drainPackets();
    bool writeEmptyUpTo(int64_t slot);
    void release();
    bool openFile(const std::string &path, std::string *error);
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
    int fileError_ = 0;
    cv::Size size_;
    cv::Mat scaled_;
    cv::Mat i420_;
    int64_t frames_ = 0;
    int64_t lastPts_ = -1; // of the last frame handed to the encoder
    int64_t length_ = 0;   // places handed to the muxer
};

} // namespace divari
