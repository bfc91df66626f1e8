#include "library/playback/RecordingReader.h"

#include "capture/StoredPictureLimits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <vector>

namespace divari {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargestLibavBlock = std::size_t(128) << 20;

struct FormatDeleter {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecDeleter {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ScaleDeleter {
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

bool Positive(AVRational rate)
{
    return rate.num > 0 && rate.den > 0;
}

// A whole number of frames as a property: what a damaged header declares may
// be anything.
double Finite(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

struct RecordingReader::Decoder {
    std::string path;
    int callTimeoutMs = 0;
    Clock::time_point deadline{};

    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    // The picture of the last position read (or, when `held`, of the next).
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    // Decoded, and its place not reached yet (`hasAhead`): the places before
    // it are empty ones of a recording that kept its time, and show `frame`.
    std::unique_ptr<AVFrame, FrameDeleter> ahead{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, ScaleDeleter> scale;
    int stream = -1;
    AVRational timeBase{0, 1};
    AVRational rate{0, 1};
    int64_t startTime = 0;

    int width = 0;
    int height = 0;
    double fps = 0.0;
    double frameCount = 0.0;

    int next = 0;          // index of the frame the next read returns
    bool held = false;     // `frame` holds that frame already (after a seek)
    bool draining = false; // the file ended; the decoder gives what it holds
    bool hasAhead = false;
    int64_t aheadPlace = 0;
    bool shown = false; // `frame` is a whole picture an empty place may show again

    static int Interrupt(void *opaque)
    {
        const auto *self = static_cast<const Decoder *>(opaque);
        return self->callTimeoutMs > 0 && Clock::now() > self->deadline ? 1 : 0;
    }

    void StartCall()
    {
        if (callTimeoutMs > 0)
            deadline = Clock::now() + std::chrono::milliseconds(callTimeoutMs);
    }

    // Opens the file and its video decoder; `reason` says why not.
    bool Open(QString &reason);
    // The next decoded frame into `ahead`; false at the end or when the
    // file cannot be read further.
    bool Decode();
    // The place of a decoded frame on the timeline, from its time stamp; -1
    // when it has none.
    int64_t PlaceOf(const AVFrame &decoded) const;
    // Makes the frame decoded ahead the current one.
    void TakeAhead();
    // The next frame of the declared size into `frame`; frames of another
    // size are passed over, their positions counted. An empty place (no
    // frame of its own: the camera stalled, or frames were lost) gives the
    // picture before it again, so positions are times.
    bool Next();
    // The decoded frame is of the declared size and a known pixel format: a
    // picture can be made of it.
    bool FrameIsWhole() const
    {
        return frame->width == width && frame->height == height && frame->format >= 0;
    }
    enum class Sought { Found, PastTheEnd, NotByTime };
    Sought SeekByTimestamp(int position);
    bool StepFromStart(int position);
    bool Convert(cv::Mat &picture);
};

bool RecordingReader::Decoder::Open(QString &reason)
{
    reason = QStringLiteral("cannot be opened");
    format.reset();
    codec.reset();
    held = false;
    draining = false;
    hasAhead = false;
    shown = false;
    next = 0;
    if (!frame || !ahead || !packet)
        return false;

    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return false;
    raw->interrupt_callback = AVIOInterruptCB{&Decoder::Interrupt, this};
    // The file itself and nothing it names.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return false; // avformat_open_input frees the context on failure
    format.reset(raw);

    // What the header declares is checked before any frame is decoded (the
    // stream probe below decodes a few, and each decoder refuses a picture
    // larger than the largest allowed).
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *p = format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width > 0 || p->height > 0) &&
            !StoredPictureSizeAllowed(p->width, p->height, &reason))
            return false;
    }
    const std::string maxPixels = std::to_string(MaxStoredPicturePixels());
    std::vector<AVDictionary *> probeOptions(format->nb_streams, nullptr);
    for (AVDictionary *&o : probeOptions)
        av_dict_set(&o, "max_pixels", maxPixels.c_str(), 0);
    const int probed = avformat_find_stream_info(format.get(), probeOptions.data());
    for (AVDictionary *&o : probeOptions)
        av_dict_free(&o);
    if (probed < 0)
        return false;

    const AVCodec *decoder = nullptr;
    stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return false;
    AVStream *video = format->streams[stream];
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (int(i) != stream)
            format->streams[i]->discard = AVDISCARD_ALL;
    width = video->codecpar->width;
    height = video->codecpar->height;
    if (!StoredPictureSizeAllowed(width, height, &reason))
        return false;
    reason = QStringLiteral("cannot be opened");

    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), video->codecpar) < 0)
        return false;
    codec->max_pixels = MaxStoredPicturePixels();
    // One thread: the thumbnails decode several recordings at once on the
    // pool, and the player wants each frame as soon as its packet is in (a
    // frame-threaded decoder holds back one frame per thread, and a seek
    // decodes through them again).
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return false;

    timeBase = video->time_base;
    startTime = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    rate = Positive(video->avg_frame_rate) ? video->avg_frame_rate
                                           : av_guess_frame_rate(format.get(), video, nullptr);
    fps = Positive(rate) ? Finite(av_q2d(rate)) : 0.0;
    // A recording without a frame count declares how long it lasts.
    frameCount = double(video->nb_frames);
    if (frameCount <= 0.0) {
        double seconds = format->duration != AV_NOPTS_VALUE ? double(format->duration) / AV_TIME_BASE : 0.0;
        if (seconds <= 0.0 && video->duration != AV_NOPTS_VALUE && Positive(timeBase))
            seconds = double(video->duration) * av_q2d(timeBase);
        frameCount = std::max(0.0, Finite(std::floor(seconds * fps + 0.5)));
    }
    reason.clear();
    return true;
}

bool RecordingReader::Decoder::Decode()
{
    for (;;) {
        const int received = avcodec_receive_frame(codec.get(), ahead.get());
        if (received == 0)
            return true;
        // A frame the decoder cannot make is a damaged one: it reads on.
        if (received == AVERROR_EOF || draining)
            return false;
        const int got = av_read_frame(format.get(), packet.get());
        if (got < 0) {
            // The end, a read error or the call's time is up: the decoder
            // still gives the frames it holds.
            draining = true;
            if (got == AVERROR_EXIT || avcodec_send_packet(codec.get(), nullptr) < 0)
                return false;
            continue;
        }
        if (packet->stream_index == stream) {
            // A packet the decoder refuses is a damaged frame: the next
            // one is tried.
            avcodec_send_packet(codec.get(), packet.get());
        }
        av_packet_unref(packet.get());
    }
}

int64_t RecordingReader::Decoder::PlaceOf(const AVFrame &decoded) const
{
    const int64_t stamp = decoded.best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE || !Positive(rate) || !Positive(timeBase))
        return -1;
    const double place = std::round(double(stamp - startTime) * av_q2d(timeBase) * av_q2d(rate));
    return std::isfinite(place) && std::abs(place) < 1e15 ? int64_t(place) : -1;
}

void RecordingReader::Decoder::TakeAhead()
{
    av_frame_unref(frame.get());
    av_frame_move_ref(frame.get(), ahead.get());
    hasAhead = false;
}

bool RecordingReader::Decoder::Next()
{
    if (held) {
        held = false;
        ++next;
        return true;
    }
    for (;;) {
        if (!hasAhead) {
            if (!Decode())
                return false;
            hasAhead = true;
            aheadPlace = PlaceOf(*ahead);
        }
        // Empty places within the declared length (a damaged time stamp far
        // ahead does not hold the picture past it).
        const bool empty = aheadPlace > next && (frameCount <= 0 || next < frameCount);
        if (empty && shown) {
            ++next;
            return true;
        }
        if (empty) {
            // Nothing shown before it: the first picture stands for the
            // places before its own.
            av_frame_unref(frame.get());
            if (av_frame_ref(frame.get(), ahead.get()) < 0)
                TakeAhead();
        } else {
            TakeAhead();
        }
        ++next;
        shown = FrameIsWhole();
        if (shown)
            return true;
    }
}

RecordingReader::Decoder::Sought RecordingReader::Decoder::SeekByTimestamp(int position)
{
    if (!Positive(rate) || !Positive(timeBase))
        return Sought::NotByTime;
    // Frame `position` starts at position / rate seconds; the demuxer goes
    // back to the key frame before it, and the decoder forward from there.
    const int64_t target = startTime + av_rescale_q(position, av_inv_q(rate), timeBase);
    if (av_seek_frame(format.get(), stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        return Sought::NotByTime;
    avcodec_flush_buffers(codec.get());
    draining = false;
    held = false;
    hasAhead = false;
    shown = false;
    while (Decode()) {
        const int64_t place = PlaceOf(*ahead);
        if (place < 0)
            return Sought::NotByTime;
        if (place < position) {
            TakeAhead();
            shown = FrameIsWhole();
            continue;
        }
        next = position;
        if (place > position) {
            // No key frame before it that the demuxer knows.
            if (!shown)
                return Sought::NotByTime;
            // An empty place: the picture before it shows there.
            hasAhead = true;
            aheadPlace = place;
            held = true;
            return Sought::Found;
        }
        TakeAhead();
        shown = FrameIsWhole();
        if (!shown) {
            // Damaged: the next read goes on after it.
            next = position + 1;
            return Sought::Found;
        }
        held = true;
        return Sought::Found;
    }
    // The frames ran out after a key frame the demuxer found: the position
    // lies past the end (the seek bar's last place), and reading from the
    // start would only find the same.
    next = position;
    return Sought::PastTheEnd;
}

bool RecordingReader::Decoder::StepFromStart(int position)
{
    // A file without an index, or without time stamps: from the start,
    // counting the frames (the first one is a key frame).
    QString reason;
    if (!Open(reason))
        return false;
    while (next < position)
        if (!Next())
            return false;
    return true;
}

bool RecordingReader::Decoder::Convert(cv::Mat &picture)
{
    // Sized from the decoded frame, which Next() has matched against the
    // declared size.
    const int w = frame->width;
    const int h = frame->height;
    scale.reset(sws_getCachedContext(scale.release(), w, h, AVPixelFormat(frame->format), w, h,
                                     AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scale)
        return false;
    picture.create(h, w, CV_8UC3);
    uint8_t *planes[4] = {picture.data, nullptr, nullptr, nullptr};
    const int strides[4] = {int(picture.step), 0, 0, 0};
    return sws_scale(scale.get(), frame->data, frame->linesize, 0, h, planes, strides) == h;
}

RecordingReader::RecordingReader() = default;
RecordingReader::~RecordingReader() = default;

bool RecordingReader::open(const std::string &path, int callTimeoutMs)
{
    release();
    reason_.clear();
    // What a damaged file makes the decoders say goes to the log only when
    // it is an error, as the recorder has it. And libav allocates the sizes a
    // file's headers name (extradata, index) before it reads them: a damaged
    // header asks for gigabytes, zeroed, per reader. The bound is libav's
    // own, for the whole process; no block the recorder or a reader of the
    // program's recordings needs comes near it (the index of a whole day at
    // 60 fps still fits).
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
        av_max_alloc(kLargestLibavBlock);
    });
    try {
        auto decoder = std::make_unique<Decoder>();
        decoder->path = path;
        decoder->callTimeoutMs = callTimeoutMs;
        decoder->StartCall();
        if (!decoder->Open(reason_))
            return false;
        decoder_ = std::move(decoder);
        return true;
    } catch (const std::exception &) {
        reason_ = QStringLiteral("cannot be opened");
        return false;
    }
}

void RecordingReader::release()
{
    decoder_.reset();
}

bool RecordingReader::isOpened() const
{
    return decoder_ && decoder_->format && decoder_->codec;
}

double RecordingReader::property(int id)
{
    if (!isOpened())
        return 0.0;
    switch (id) {
    case cv::CAP_PROP_FRAME_COUNT:
        return decoder_->frameCount;
    case cv::CAP_PROP_FPS:
        return decoder_->fps;
    case cv::CAP_PROP_FRAME_WIDTH:
        return decoder_->width;
    case cv::CAP_PROP_FRAME_HEIGHT:
        return decoder_->height;
    case cv::CAP_PROP_POS_FRAMES:
        return decoder_->next;
    default:
        return 0.0;
    }
}

bool RecordingReader::read(cv::Mat &frame)
{
    bool got = false;
    if (isOpened()) {
        decoder_->StartCall();
        try {
            got = decoder_->Next() && decoder_->Convert(frame);
        } catch (const std::exception &) {
            got = false;
        }
    }
    if (!got)
        frame.release();
    return got;
}

bool RecordingReader::grab()
{
    if (!isOpened())
        return false;
    decoder_->StartCall();
    return decoder_->Next();
}

bool RecordingReader::seek(int position)
{
    if (!isOpened() || position < 0)
        return false;
    Decoder &d = *decoder_;
    d.StartCall();
    if (position == d.next)
        return true;
    switch (d.SeekByTimestamp(position)) {
    case Decoder::Sought::Found:
        return true;
    case Decoder::Sought::PastTheEnd:
        return false;
    case Decoder::Sought::NotByTime:
        break;
    }
    return d.StepFromStart(position);
}

} // namespace divari
