/*
 * Copies the H.264 packets of an AVI recording into an MP4 through libavformat. The AVI is locked
 * and its index checked before the demuxer opens it; then one output stream is set up with the
 * source's codec parameters and the packets are copied in a loop until the end of the file.
 * Header, packets, trailer and close must come in this order, and ok is set only once the close
 * has succeeded. Early returns rely on the unique_ptr deleters to release the contexts, the packet
 * and the lock.
 */
#include "storage/recording/Mp4Remux.h"

#include "storage/recording/AviRepair.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace divari {

namespace {

std::string AvText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct InputCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct OutputCloser {
    void operator()(AVFormatContext *context) const
    {
        // Closes the MP4 after an early return; on success avio_closep has already set pb to null.
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

Mp4RemuxResult Failed(std::string text)
{
    Mp4RemuxResult result;
    result.error = std::move(text);
    return result;
}

} // namespace

Mp4RemuxResult RemuxRecordingToMp4(const std::string &avi, const std::string &mp4)
{
    // The writer holds its file locked while it records, and a repair while
    // it rewrites one: neither is read half made. Held until the copy is done.
    const int lockFd = ::open(avi.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd < 0)
        return Failed(std::string("the recording cannot be read: ") + std::strerror(errno));
    // unique_ptr holds the address of the descriptor, so lockFd must be declared before it. As it
    // is declared before the contexts, it is destroyed after them, and closing the descriptor is
    // what gives up the flock.
    const std::unique_ptr<const int, void (*)(const int *)> lock(&lockFd,
                                                                 [](const int *fd) { ::close(*fd); });
    // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting for the
    // recording to end. The lock is shared, so several copies may read the same AVI together.
    if (::flock(lockFd, LOCK_SH | LOCK_NB) != 0)
        return Failed(errno == EWOULDBLOCK
                          ? "the recording is still being written: send it once it is closed"
                          : std::string("the recording cannot be read: ") + std::strerror(errno));
    // A file cut off before its index would go out short or not at all:
    // the start-up repair gives it back its index first.
    switch (CheckAviIndex(avi)) {
    case AviIndexState::Complete:
        break;
    case AviIndexState::Missing:
        return Failed(
            "the recording cannot be read: it was cut off before its index (repaired at the next start)");
    case AviIndexState::NotAvi:
        return Failed("the recording cannot be read: not an AVI recording, or damaged");
    }
    AVFormatContext *opened = nullptr;
    // On failure this frees the context itself, so `in` takes ownership only after the check.
    int rc = avformat_open_input(&opened, avi.c_str(), av_find_input_format("avi"), nullptr);
    if (rc < 0)
        return Failed("the recording cannot be read: " + AvText(rc));
    std::unique_ptr<AVFormatContext, InputCloser> in(opened);
    // Fills the stream's parameter sets from its first key frame, which the
    // MP4's sample description needs.
    rc = avformat_find_stream_info(in.get(), nullptr);
    if (rc < 0)
        return Failed("the recording cannot be read: " + AvText(rc));
    const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 || in->streams[index]->codecpar->codec_id != AV_CODEC_ID_H264)
        return Failed("the recording holds no H.264 video");
    const AVStream *source = in->streams[index];
    if (source->codecpar->extradata_size <= 0)
        return Failed("the recording's H.264 stream has no parameter sets (damaged?)");

    AVFormatContext *made = nullptr;
    rc = avformat_alloc_output_context2(&made, nullptr, "mp4", mp4.c_str());
    if (rc < 0 || !made)
        return Failed("no MP4 muxer: " + AvText(rc));
    std::unique_ptr<AVFormatContext, OutputCloser> out(made);
    AVStream *target = avformat_new_stream(out.get(), nullptr);
    if (!target)
        return Failed("no MP4 stream: out of memory");
    rc = avcodec_parameters_copy(target->codecpar, source->codecpar);
    if (rc < 0)
        return Failed("no MP4 stream: " + AvText(rc));
    target->codecpar->codec_tag = 0; // the AVI's X264 means nothing in MP4
    // Only a wish: avformat_write_header may choose another time base. The loop therefore rescales
    // to target->time_base as it stands after the header.
    target->time_base = source->time_base;
    const AVRational rate = source->avg_frame_rate.num > 0 ? source->avg_frame_rate : source->r_frame_rate;
    target->avg_frame_rate = rate;
    rc = avio_open(&out->pb, mp4.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return Failed("the MP4 cannot be written: " + AvText(rc));
    rc = avformat_write_header(out.get(), nullptr);
    if (rc < 0)
        return Failed("the MP4 cannot be written: " + AvText(rc));

    Mp4RemuxResult result;
    result.rateNum = rate.num;
    // A rate that is still unknown is reported as 0/1, so the fraction has no zero denominator.
    result.rateDen = rate.den > 0 ? rate.den : 1;
    result.width = source->codecpar->width;
    result.height = source->codecpar->height;
    result.profile = source->codecpar->profile;
    result.level = source->codecpar->level;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return Failed("out of memory");
    int64_t lastPts = AV_NOPTS_VALUE;
    for (;;) {
        rc = av_read_frame(in.get(), packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return Failed("the recording cannot be read: " + AvText(rc));
        if (packet->stream_index != index || packet->size == 0) {
            // An empty place repeats the picture before it: its time goes to that picture.
            if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE)
                result.places = std::max(result.places, packet->pts + 1);
            av_packet_unref(packet.get());
            continue;
        }
        // With only one of the two timestamps present, it stands in for the other; with neither,
        // the check below fails the copy.
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = packet->dts;
        if (packet->dts == AV_NOPTS_VALUE)
            packet->dts = packet->pts;
        // Timestamps must rise strictly: 0, 1, 4 passes, but a second 4 ends the copy just as a 3
        // would.
        if (packet->pts == AV_NOPTS_VALUE || (lastPts != AV_NOPTS_VALUE && packet->pts <= lastPts)) {
            av_packet_unref(packet.get());
            return Failed("the recording's frames are out of order (damaged?)");
        }
        lastPts = packet->pts;
        // One tick of the source's time base counts as one place: pictures at 0, 1 and 4 give 5
        // places but 3 frames.
        result.places = std::max(result.places, packet->pts + 1);
        // One place in the source's time base; the rescale below converts it together with pts and
        // dts.
        packet->duration = 1;
        packet->stream_index = 0;
        // The byte offset in the AVI has no meaning in the MP4; -1 marks it as unknown.
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), source->time_base, target->time_base);
        // Takes over the packet's reference and leaves it blank, so neither the next round nor the
        // error return has to unref it.
        rc = av_interleaved_write_frame(out.get(), packet.get());
        if (rc < 0)
            return Failed("the MP4 cannot be written: " + AvText(rc));
        ++result.frames;
    }
    if (result.frames == 0)
        return Failed("the recording holds no frame");
    rc = av_write_trailer(out.get());
    if (rc < 0)
        return Failed("the MP4 cannot be written: " + AvText(rc));
    // Read before the close, which sets pb to null, and after the trailer, so that the trailer is
    // counted.
    result.bytes = uint64_t(avio_size(out->pb));
    // Closing flushes what is still buffered, so a late write error can first show here.
    // OutputCloser would ignore that result, hence the explicit close.
    rc = avio_closep(&out->pb);
    if (rc < 0)
        return Failed("the MP4 cannot be written: " + AvText(rc));
    result.ok = true;
    return result;
}

} // namespace divari
