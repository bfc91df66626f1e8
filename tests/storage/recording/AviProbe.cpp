/*
 * Makes test pictures that carry their own number and reads that number back from encoded video,
 * so a test can tell which frames survived and where they landed. NumberedFrame paints the number
 * as the colour of a corner block, and FrameNumberOf recovers it from that block's mean colour.
 * The two FFmpeg readers decode a file and pass their pictures through FrameNumberOfYuv to the
 * same function, one walking the whole file and the other seeking to a single place. The OpenCV
 * reader returns plain images and leaves the numbering to its caller.
 */
#include "AviProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstring>

// ThreadSanitizer: FFmpeg is not instrumented, and the decoder threads of
// OpenCV's reader (whose count cannot be set in this OpenCV) hand buffers over
// through atomics it cannot see. Only the readers here decode.
extern "C" const char *__tsan_default_suppressions()
{
    // The patterns name the libraries with their major version, so a build linked against another
    // major version would not be matched.
    return "race:libavutil.so.57\nrace:libavcodec.so.59\n";
}

namespace divari::test {

namespace {
int FrameNumberOfYuv(const AVFrame *frame);
}

// A file that opens but does not hold exactly one readable stream returns with opened and format
// set and the other fields at their defaults.
AviProbe ProbeAvi(const std::string &path)
{
    AviProbe probe;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return probe;
    probe.opened = true;
    probe.format = format->iformat->name;
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) {
        avformat_close_input(&format);
        return probe;
    }
    const AVStream *stream = format->streams[0];
    probe.codecId = stream->codecpar->codec_id;
    probe.codecTag = stream->codecpar->codec_tag;
    probe.fps = av_q2d(stream->avg_frame_rate);
    probe.width = stream->codecpar->width;
    probe.height = stream->codecpar->height;
    probe.declaredFrames = stream->nb_frames;
    const AVRational timeBase = stream->time_base;
    const AVRational rate = stream->avg_frame_rate;

    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    // One decoding thread: FFmpeg's frame threads synchronise through atomics
    // that ThreadSanitizer cannot see in the uninstrumented library.
    if (codec)
        codec->thread_count = 1;
    // Without a usable decoder the packets are still read and counted; only the decoded frames
    // stay absent.
    bool decoding = codec && avcodec_parameters_to_context(codec, stream->codecpar) >= 0
                    && avcodec_open2(codec, decoder, nullptr) >= 0;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // One packet may yield no frame or several, so the decoder is emptied after each send. Frames
    // flagged with decode errors are skipped, which keeps places and numbers parallel, one entry
    // in each per counted frame.
    auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            if (!frame->decode_error_flags) {
                ++probe.decoded;
                const int64_t stamp = frame->best_effort_timestamp;
                // Converts the timestamp to a frame index: with a time base of 1/50 and 25 frames
                // per second, stamp 6 becomes place 3. An unknown stamp or rate gives -1.
                probe.places.push_back(stamp == AV_NOPTS_VALUE || rate.num <= 0
                                           ? -1
                                           : av_rescale_q(stamp, timeBase, av_inv_q(rate)));
                probe.numbers.push_back(FrameNumberOfYuv(frame));
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        ++probe.packets;
        if (decoding && avcodec_send_packet(codec, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    // The null packet starts draining, which brings out frames the decoder was still holding back.
    if (decoding && avcodec_send_packet(codec, nullptr) >= 0)
        receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return probe;
}

// Returns the number of the last frame decoded at or before the given place, or -1 if nothing
// could be decoded.
int NumberAtPlace(const std::string &path, int64_t place)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int number = -1;
    const AVCodec *decoder = nullptr;
    AVCodecContext *codec = nullptr;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1 &&
        (decoder = avcodec_find_decoder(format->streams[0]->codecpar->codec_id)) &&
        (codec = avcodec_alloc_context3(decoder))) {
        codec->thread_count = 1;
        const AVStream *stream = format->streams[0];
        const AVRational frameTime = av_inv_q(stream->avg_frame_rate);
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        // The steps run in order and the first failure sets done, which skips the reading loop and
        // leaves -1. The backward seek lands on a point at or before the place, so decoding has
        // the earlier frames it depends on.
        bool done = avcodec_parameters_to_context(codec, stream->codecpar) < 0 ||
                    avcodec_open2(codec, decoder, nullptr) < 0 ||
                    av_seek_frame(format, 0, av_rescale_q(place, frameTime, stream->time_base),
                                  AVSEEK_FLAG_BACKWARD) < 0;
        while (!done && av_read_frame(format, packet) >= 0) {
            if (avcodec_send_packet(codec, packet) >= 0) {
                while (!done && avcodec_receive_frame(codec, frame) >= 0) {
                    // Each earlier frame overwrites the number, and the first one past the place
                    // ends the search.
                    if (av_rescale_q(frame->best_effort_timestamp, stream->time_base, frameTime) > place)
                        done = true;
                    else
                        number = FrameNumberOfYuv(frame);
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return number;
}

std::vector<cv::Mat> ReadAllWithOpenCV(const std::string &path, double *fps)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return frames;
    if (fps)
        *fps = capture.get(cv::CAP_PROP_FPS);
    cv::Mat frame;
    // The clone is needed because read may reuse the same pixel buffer, which would leave the
    // stored images sharing one picture.
    while (capture.read(frame))
        frames.push_back(frame.clone());
    return frames;
}

namespace {
constexpr int kBlock = 24; // still 16 pixels after scaling 1920 to 1280
// Neighbouring levels lie about 36 apart (255 / 7), so a channel may drift by almost 18 and still
// round back correctly. Three channels give 512 distinct numbers, after which they repeat.
constexpr int kLevels = 8; // per channel, coarse enough to survive encoding
}

cv::Mat NumberedFrame(cv::Size size, int number)
{
    cv::Mat frame(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / size.width),
                                                   static_cast<uchar>(y * 255 / size.height), 90);
    // The bar moves 7 pixels per number and wraps before leaving the picture: at width 64, number
    // 9 puts it at 63 % 56 = 7. It starts below the code block, so it never covers the number.
    const int bar = (number * 7) % std::max(1, size.width - 8);
    cv::rectangle(frame, cv::Rect(bar, kBlock, 8, size.height - kBlock), cv::Scalar(255, 255, 255), cv::FILLED);
    const int n = number % (kLevels * kLevels * kLevels);
    // Writes the number in base 8, lowest digit in blue: 300 has digits 4, 5, 4 and becomes the
    // colour 145, 182, 145.
    const cv::Scalar code((n % kLevels) * 255 / (kLevels - 1), (n / kLevels % kLevels) * 255 / (kLevels - 1),
                          (n / kLevels / kLevels) * 255 / (kLevels - 1));
    cv::rectangle(frame, cv::Rect(0, 0, kBlock, kBlock), code, cv::FILLED);
    return frame;
}

namespace {
// The decoded picture as BGR, for FrameNumberOf.
int FrameNumberOfYuv(const AVFrame *frame)
{
    if (frame->format != AV_PIX_FMT_YUV420P || frame->width < 16 || frame->height < 16)
        return -1;
    const int w = frame->width;
    const int h = frame->height;
    cv::Mat i420(h * 3 / 2, w, CV_8UC1);
    // Copied row by row because linesize may include padding beyond the visible width.
    for (int y = 0; y < h; ++y)
        std::memcpy(i420.ptr(y), frame->data[0] + y * frame->linesize[0], size_t(w));
    // Packs both chroma planes right behind the luma: at 64x48, U starts at byte 3072 and V at
    // 3840, ending at 4608. The layout relies on even dimensions.
    for (int y = 0; y < h / 2; ++y) {
        std::memcpy(i420.ptr(h) + y * (w / 2), frame->data[1] + y * frame->linesize[1], size_t(w / 2));
        std::memcpy(i420.ptr(h) + (h / 2) * (w / 2) + y * (w / 2), frame->data[2] + y * frame->linesize[2],
                    size_t(w / 2));
    }
    cv::Mat bgr;
    cv::cvtColor(i420, bgr, cv::COLOR_YUV2BGR_I420);
    return FrameNumberOf(bgr);
}
} // namespace

int FrameNumberOf(const cv::Mat &decoded)
{
    // Samples only the inside of the block, away from edges blurred by scaling or compression;
    // pixels 4 to 11 still fit when the block has shrunk to 16.
    const cv::Scalar mean = cv::mean(decoded(cv::Rect(4, 4, 8, 8)));
    auto level = [](double v) { return static_cast<int>(std::lround(v * (kLevels - 1) / 255.0)); };
    return level(mean[0]) + kLevels * level(mean[1]) + kLevels * kLevels * level(mean[2]);
}

} // namespace divari::test
