#include "storage/recording/AviH264Writer.h"

#include "storage/recording/AviRepair.h"
#include "storage/recording/WriteBehind.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace divari {

namespace {

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Returns false in every case, so a caller can report and leave in one statement; a null `error`
// drops the text.
bool Fail(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

// What the muxer hands to the file at once; the size of FFmpeg's own file
// buffer.
constexpr int kIoBufferSize = 32768;
// What may wait for the drive while it is slow: at 10 Mbit/s, 25 s of
// recording; the encoder waits only beyond it.
constexpr std::size_t kWriteBehindBytes = 32 << 20;

// Room kept on the drive beyond what the file holds, for its index: 24 bytes
// a chunk (16 in idx1, 8 in an OpenDML ix00) for the chunks so far and ten
// seconds more (lost frames come as empty chunks, several at once); one frame
// at 3 bytes a pixel (twice its raw 4:2:0 size, above what x264 makes of
// noise); 64 KiB for the index headers and the file system's block rounding.
// At 30 fps and 1280 x 720: 2.8 MB, and 2.6 MB more an hour. It is grown in
// steps of kRoomStep, so that a fallocate comes every few seconds at most.
constexpr int64_t kIndexBytesPerChunk = 24;
constexpr double kRoomSeconds = 10.0;
constexpr int64_t kRoomBytesPerPixel = 3;
constexpr int64_t kRoomSlack = 64 << 10;
constexpr int64_t kRoomStep = 8 << 20;

bool IsRoomError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

std::shared_ptr<const AviFileOps> SharedSystemOps()
{
    static const std::shared_ptr<const AviFileOps> ops =
        std::make_shared<const AviFileOps>(SystemAviFileOps());
    return ops;
}

} // namespace

AviFileOps SystemAviFileOps()
{
    AviFileOps ops;
    ops.open = [](const char *path, int flags, mode_t mode) {
        const int fd = ::open(path, flags, mode);
        // Held until the file is closed with its index: the repair of
        // cut-off recordings (AviRepair) leaves a locked file alone.
        if (fd >= 0)
            ::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    };
    ops.write = [](int fd, const void *data, std::size_t size) { return ::write(fd, data, size); };
    ops.lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); };
    ops.fdatasync = [](int fd) { return ::fdatasync(fd); };
    ops.close = [](int fd) { return ::close(fd); };
    ops.ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); };
    ops.fallocate = [](int fd, int mode, off_t offset, off_t length) {
        return ::fallocate(fd, mode, offset, length);
    };
    return ops;
}

AviH264Writer::AviH264Writer() : AviH264Writer(AviH264Options{}) {}

// ops_ reads options_, which works because options_ is declared first in the class and so is
// initialised first.
AviH264Writer::AviH264Writer(AviH264Options options)
    : options_(std::move(options)), ops_(options_.fileOps ? options_.fileOps : SharedSystemOps())
{
}

// The result of close() is lost here; a caller that needs to know whether the file was completed
// calls close() itself.
AviH264Writer::~AviH264Writer()
{
    close();
}

bool AviH264Writer::open(const std::string &path, double fps, cv::Size size, std::string *error)
{
    // x264 prints its statistics for every closed file; only errors matter here.
    static std::once_flag quietLog;
    std::call_once(quietLog, [] { av_log_set_level(AV_LOG_ERROR); });
    close();
    fileError_ = 0;
    if (!(fps > 0) || !std::isfinite(fps))
        return Fail(error, "frame rate must be positive");
    if (size.width <= 0 || size.height <= 0 || size.width % 2 != 0 || size.height % 2 != 0)
        return Fail(error, "frame size must be positive and even");

    const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder)
        return Fail(error, "no libx264 encoder in libavcodec");
    int rc = avformat_alloc_output_context2(&format_, nullptr, "avi", path.c_str());
    if (rc < 0 || !format_)
        return Fail(error, "no AVI muxer: " + AvError(rc));

    const AVRational rate = av_d2q(fps, 1001000);
    const AVRational tick = av_inv_q(rate);
    codec_ = avcodec_alloc_context3(encoder);
    stream_ = avformat_new_stream(format_, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !stream_ || !frame_ || !packet_) {
        release();
        return Fail(error, "out of memory");
    }
    codec_->width = size.width;
    codec_->height = size.height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = tick;
    codec_->framerate = rate;
    codec_->gop_size = std::max(1, static_cast<int>(std::lround(fps * options_.keyIntervalSeconds)));
    codec_->max_b_frames = 0;
    codec_->thread_count = options_.threads;
    // Both converters produce BT.601 with video range.
    codec_->colorspace = AVCOL_SPC_SMPTE170M;
    codec_->color_range = AVCOL_RANGE_MPEG;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary *settings = nullptr;
    av_dict_set(&settings, "preset", options_.preset.c_str(), 0);
    if (!options_.tune.empty())
        av_dict_set(&settings, "tune", options_.tune.c_str(), 0);
    av_dict_set_int(&settings, "crf", options_.crf, 0);
    if (!options_.x264Params.empty())
        av_dict_set(&settings, "x264-params", options_.x264Params.c_str(), 0);
    rc = avcodec_open2(codec_, encoder, &settings);
    av_dict_free(&settings);
    if (rc < 0) {
        release();
        return Fail(error, "libx264 refuses the settings: " + AvError(rc));
    }

    rc = avcodec_parameters_from_context(stream_->codecpar, codec_);
    stream_->codecpar->codec_tag = MKTAG('X', '2', '6', '4');
    stream_->time_base = tick;
    stream_->avg_frame_rate = rate;
    stream_->r_frame_rate = rate;
    if (rc < 0) {
        release();
        return Fail(error, "stream parameters: " + AvError(rc));
    }

    size_ = size;
    fps_ = fps;
    frames_ = 0;
    indexed_ = false;
    filePos_ = fileEnd_ = sizeLimit_ = keptEnd_ = 0;
    keepsRoom_ = true;
    chunks_ = 0;
    frameEnds_.clear();
    lastPts_ = -1;
    length_ = 0;
    if (!openFile(path, error)) {
        release();
        return false;
    }
    rc = avformat_write_header(format_, nullptr);
    if (rc < 0) {
        release();
        std::remove(path.c_str());
        return Fail(error, "AVI header: " + AvError(rc));
    }

    if (!options_.opencvColour) {
        sws_ = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height,
                              AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = size.width;
        frame_->height = size.height;
        if (!sws_ || av_frame_get_buffer(frame_, 0) < 0) {
            release();
            std::remove(path.c_str());
            return Fail(error, "no colour converter");
        }
    }
    // A drive without room for the index from the start takes no
    // recording: it ends at once as a full drive does.
    keepRoom();
    return true;
}

bool AviH264Writer::openFile(const std::string &path, std::string *error)
{
    // Read too: after a full drive the index is rebuilt from the file.
    fd_ = ops_->open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return Fail(error, "cannot create " + path + ": " + std::strerror(errno));
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    if (buffer)
        io_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WritePacket, &Seek);
    if (io_)
        behind_ = std::make_unique<WriteBehind>(*ops_, fd_, kWriteBehindBytes);
    if (!io_) {
        av_free(buffer);
        return Fail(error, "out of memory");
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

int AviH264Writer::WritePacket(void *opaque, uint8_t *data, int size)
{
    auto *self = static_cast<AviH264Writer *>(opaque);
    if (self->failed())
        return AVERROR(self->fileError_);
    if (!self->behind_->put(self->filePos_, data, static_cast<std::size_t>(size))) {
        if (!self->failed())
            self->fileError_ = EIO;
        return AVERROR(self->fileError_);
    }
    self->filePos_ += size;
    self->fileEnd_ = std::max(self->fileEnd_, self->filePos_);
    return size;
}

// The muxer's own position: only the file's thread moves the file's.
int64_t AviH264Writer::Seek(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<AviH264Writer *>(opaque);
    if (whence & AVSEEK_SIZE)
        return self->fileEnd_;
    whence &= ~AVSEEK_FORCE;
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->filePos_ : self->fileEnd_;
    const int64_t at = base + offset;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || at < 0) {
        // The index would land in the wrong place.
        if (self->fileError_ == 0)
            self->fileError_ = EINVAL;
        return AVERROR(EINVAL);
    }
    self->filePos_ = at;
    return at;
}

bool AviH264Writer::failed()
{
    if (fileError_ == 0 && behind_) {
        fileError_ = behind_->error();
        if (fileError_ == EFBIG)
            sizeLimit_ = behind_->failedAt();
    }
    return fileError_ != 0;
}

int AviH264Writer::fileError() const
{
    if (fileError_ != 0 || !behind_)
        return fileError_;
    return behind_->error();
}

bool AviH264Writer::convert(const cv::Mat &bgr)
{
    const cv::Mat *source = &bgr;
    if (bgr.size() != size_) {
        cv::resize(bgr, scaled_, size_, 0, 0, cv::INTER_NEAREST);
        source = &scaled_;
    }
    if (sws_) {
        if (av_frame_make_writable(frame_) < 0)
            return false;
        const uint8_t *planes[1] = {source->data};
        const int strides[1] = {static_cast<int>(source->step[0])};
        sws_scale(sws_, planes, strides, 0, size_.height, frame_->data, frame_->linesize);
        return true;
    }
    // One buffer: the Y plane, then U, then V, each without padding. The
    // frame owns it, so that libavcodec takes a reference rather than a copy
    // of every frame; it is used again once the encoder has let it go.
    const int w = size_.width;
    const int h = size_.height;
    if (!frame_->buf[0] || !av_frame_is_writable(frame_)) {
        av_frame_unref(frame_);
        frame_->buf[0] = av_buffer_alloc(static_cast<std::size_t>(w) * h * 3 / 2);
        if (!frame_->buf[0])
            return false;
    }
    uint8_t *const i420 = frame_->buf[0]->data;
    cv::Mat planes(h * 3 / 2, w, CV_8UC1, i420);
    cv::cvtColor(*source, planes, cv::COLOR_BGR2YUV_I420);
    if (planes.data != i420)
        return false;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = w;
    frame_->height = h;
    frame_->data[0] = i420;
    frame_->data[1] = i420 + w * h;
    frame_->data[2] = i420 + w * h + (w / 2) * (h / 2);
    frame_->linesize[0] = w;
    frame_->linesize[1] = w / 2;
    frame_->linesize[2] = w / 2;
    return true;
}

bool AviH264Writer::write(const cv::Mat &bgr, int64_t slot)
{
    if (!format_ || failed() || bgr.empty() || bgr.type() != CV_8UC3)
        return false;
    if (!convert(bgr))
        return false;
    frame_->pts = std::max(slot, lastPts_ + 1);
    const int rc = avcodec_send_frame(codec_, frame_);
    if (rc < 0)
        return false;
    lastPts_ = frame_->pts;
    ++frames_;
    return drainPackets();
}

bool AviH264Writer::writeEmptyUpTo(int64_t slot)
{
    // Written here rather than left to the muxer, which fills a gap only
    // after the first frame and refuses one of more than 60000 frames (a
    // camera unplugged for half an hour would end the recording).
    while (length_ < slot && !failed()) {
        AVPacket *empty = av_packet_alloc();
        if (!empty)
            return false;
        empty->stream_index = stream_->index;
        empty->pts = length_;
        empty->dts = length_;
        empty->duration = 1;
        const int rc = av_write_frame(format_, empty);
        av_packet_free(&empty);
        if (rc < 0)
            return false;
        ++length_;
    }
    // A long gap adds as many entries to the index.
    chunks_ = std::max(chunks_, length_);
    return keepRoom();
}

bool AviH264Writer::drainPackets()
{
    bool ok = true;
    for (;;) {
        const int rc = avcodec_receive_packet(codec_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return false;
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // Without B-frames a packet's dts is its frame's place.
        if (!writeEmptyUpTo(packet_->dts) || av_write_frame(format_, packet_) < 0) {
            ok = false;
        } else if (!failed()) {
            length_ = packet_->dts + 1;
            // Every place is a chunk of the index, empty ones too.
            chunks_ = length_;
            frameEnds_.push_back(avio_tell(io_));
            if (!keepRoom())
                ok = false;
        }
        av_packet_unref(packet_);
    }
    return ok;
}

bool AviH264Writer::handOver()
{
    if (!format_)
        return false;
    avio_flush(io_);
    return !failed();
}

uint64_t AviH264Writer::bytesHandedOver() const
{
    return behind_ ? behind_->accepted() : 0;
}

uint64_t AviH264Writer::bytesInFile() const
{
    return behind_ ? behind_->stored() : 0;
}

bool AviH264Writer::flush()
{
    if (!handOver() || !behind_->drain()) {
        failed();
        return false;
    }
    return true;
}

bool AviH264Writer::sync()
{
    if (!flush())
        return false;
    if (ops_->fdatasync(fd_) != 0) {
        fileError_ = errno;
        return false;
    }
    return true;
}

bool AviH264Writer::close(int64_t length)
{
    if (!format_)
        return fileError_ == 0;
    if (io_) {
        // The last picture once more at the end, so that every player runs
        // to it; the places between are empty. The frame still holds it.
        if (length > lastPts_ + 1 && frames_ > 0 && !failed()) {
            frame_->pts = length - 1;
            if (avcodec_send_frame(codec_, frame_) >= 0) {
                lastPts_ = frame_->pts;
                drainPackets();
            }
        }
        // After a failed write this only tidies up: nothing more reaches the file.
        if (avcodec_send_frame(codec_, nullptr) >= 0)
            drainPackets();
        av_write_trailer(format_);
        avio_flush(io_);
        behind_->finish();
        if (failed())
            fileEnd_ = behind_->end();
        if (fileError_ == 0 && ops_->fdatasync(fd_) != 0)
            fileError_ = errno;
        if (fileError_ == 0) {
            indexed_ = true;
            // The room kept and not taken by the index goes back to the drive.
            const off_t end = ops_->lseek(fd_, 0, SEEK_END);
            if (end >= 0)
                ops_->ftruncate(fd_, end);
        } else if (IsRoomError(fileError_)) {
            finishAfterFullDrive();
        }
    }
    release();
    return fileError_ == 0;
}

bool AviH264Writer::keepRoom()
{
    if (failed())
        return false;
    if (!keepsRoom_)
        return true;
    const int64_t chunks = chunks_ + static_cast<int64_t>(std::ceil(fps_ * kRoomSeconds));
    const int64_t need = avio_tell(io_) + kIndexBytesPerChunk * chunks +
                         kRoomBytesPerPixel * int64_t(size_.area()) + kRoomSlack;
    if (need <= keptEnd_)
        return true;
    // A whole step where the drive has it, else what is needed now.
    for (const int64_t end : {need + kRoomStep, need}) {
        int rc;
        do {
            rc = ops_->fallocate(fd_, FALLOC_FL_KEEP_SIZE, keptEnd_, end - keptEnd_);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            keptEnd_ = end;
            return true;
        }
        if (errno == EOPNOTSUPP || errno == ENOSYS) {
            // This file system keeps no room: at a full drive the last
            // frames make way for the index.
            keepsRoom_ = false;
            return true;
        }
    }
    // The drive is full: the recording ends here, while the room kept
    // still takes its index.
    fileError_ = errno;
    return false;
}

void AviH264Writer::finishAfterFullDrive()
{
    // What the muxer still holds cannot reach the file any more; the file
    // has what it took, and room kept beyond.
    const off_t size = ops_->lseek(fd_, 0, SEEK_END);
    const int64_t held = std::max<int64_t>(fileEnd_, size);
    const int64_t room = sizeLimit_ > 0 ? sizeLimit_ : std::max(held, keptEnd_);
    AviRepairResult done = IndexAviInPlace(fd_, ops_.get(), uint64_t(room));
    if (done.outcome != AviRepairOutcome::Repaired && room > held)
        done = IndexAviInPlace(fd_, ops_.get(), uint64_t(held));
    const int64_t whole = done.outcome == AviRepairOutcome::Repaired ? int64_t(done.framesEnd) : held;
    indexed_ = done.outcome == AviRepairOutcome::Repaired;
    frames_ = std::upper_bound(frameEnds_.begin(), frameEnds_.end(), whole) - frameEnds_.begin();
}

void AviH264Writer::release()
{
    if (behind_) {
        behind_->finish();
        failed();
        behind_.reset();
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (format_)
        format_->pb = nullptr;
    if (fd_ >= 0 && ops_->close(fd_) != 0 && fileError_ == 0)
        fileError_ = errno;
    fd_ = -1;
    avformat_free_context(format_);
    format_ = nullptr;
    stream_ = nullptr;
    avcodec_free_context(&codec_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    sws_ = nullptr;
}

} // namespace divari
