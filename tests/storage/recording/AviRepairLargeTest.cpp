// A recording over 1 GiB, where AVI's extended (OpenDML) index begins: the
// writer's muxer then opens a new RIFF list per GiB, and close() writes an
// ix00 index per list and the indx super index. Recording that much takes
// minutes, so the fixture writes it in seconds: real H.264 frames (each a
// key frame that tells its number) padded with zero bytes to 4 MiB, handed
// to the same AVI muxer that AviH264Writer uses.

#include "AviProbe.h"
#include "storage/recording/AviH264Writer.h"
#include "storage/recording/AviRepair.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <opencv2/videoio.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace divari {
namespace {

constexpr int kDistinctFrames = 16;
constexpr int kPacketBytes = 4 << 20;
constexpr int kFrames = 280; // 1.1 GiB: two RIFF lists

struct Packets {
    AVCodecParameters *parameters = nullptr;
    std::vector<std::vector<uint8_t>> data;
    ~Packets() { avcodec_parameters_free(&parameters); }
};

// Key frames 0..15 at 320 x 240, as the writer encodes them.
bool EncodeFrames(const std::string &path, Packets &packets)
{
    AviH264Options options;
    options.keyIntervalSeconds = 0.01; // every frame a key frame
    AviH264Writer writer(options);
    if (!writer.open(path, 30.0, cv::Size(320, 240), nullptr))
        return false;
    for (int i = 0; i < kDistinctFrames; ++i)
        writer.write(test::NumberedFrame(cv::Size(320, 240), i));
    writer.close();

    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(in, nullptr);
    packets.parameters = avcodec_parameters_alloc();
    avcodec_parameters_copy(packets.parameters, in->streams[0]->codecpar);
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        packets.data.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
    return int(packets.data.size()) == kDistinctFrames;
}

// Writes kFrames padded frames; `killed` receives a copy of the file as a
// kill after the last flush leaves it, then the file is closed normally.
// Without `killed` the file itself is left as a kill leaves it.
bool WriteLarge(const std::string &path, const std::string &killed, const Packets &packets)
{
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0)
        return false;
    AVStream *stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, packets.parameters);
    stream->codecpar->codec_tag = MKTAG('X', '2', '6', '4');
    stream->time_base = AVRational{1, 30};
    bool ok =
        avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVPacket *packet = av_packet_alloc();
    for (int i = 0; ok && i < kFrames; ++i) {
        const std::vector<uint8_t> &frame = packets.data[size_t(i % kDistinctFrames)];
        ok = av_new_packet(packet, kPacketBytes) == 0;
        if (!ok)
            break;
        std::memset(packet->data, 0, kPacketBytes);
        std::memcpy(packet->data, frame.data(), frame.size());
        packet->pts = packet->dts = i;
        packet->duration = 1;
        packet->flags = AV_PKT_FLAG_KEY;
        packet->stream_index = 0;
        ok = av_write_frame(out, packet) >= 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (ok) {
        avio_flush(out->pb);
        if (!killed.empty()) {
            std::error_code error;
            ok = std::filesystem::copy_file(path, killed, std::filesystem::copy_options::overwrite_existing,
                                            error);
            ok = ok && av_write_trailer(out) >= 0;
        }
    }
    if (out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// Where two files first differ, outside [skip, skip + 4); -1 when equal.
int64_t FirstDifference(const std::string &x, const std::string &y, int64_t skip)
{
    std::ifstream a(x, std::ios::binary), b(y, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    for (int64_t at = 0;;) {
        a.read(p.data(), std::streamsize(p.size()));
        b.read(q.data(), std::streamsize(q.size()));
        const std::streamsize n = a.gcount();
        if (n != b.gcount())
            return at + std::min(n, b.gcount());
        if (n == 0)
            return -1;
        for (int64_t i = skip - at; i < skip - at + 4; ++i)
            if (i >= 0 && i < n)
                p[size_t(i)] = q[size_t(i)];
        if (std::memcmp(p.data(), q.data(), size_t(n)) != 0)
            for (std::streamsize i = 0;; ++i)
                if (p[size_t(i)] != q[size_t(i)])
                    return at + i;
        at += n;
    }
}

int NumberAfterSeek(const std::string &path, int frame, int *declared)
{
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return -1;
    *declared = int(capture.get(cv::CAP_PROP_FRAME_COUNT));
    capture.set(cv::CAP_PROP_POS_FRAMES, frame);
    cv::Mat picture;
    if (!capture.read(picture) || picture.empty())
        return -1;
    return test::FrameNumberOf(picture);
}

// Killed after the second RIFF began, and closed normally: the repair makes
// of the killed file the file the writer closes.
TEST(AviRepairLargeTest, KilledOverOneGibBecomesTheClosedFile)
{
    QTemporaryDir dir;
    Packets packets;
    ASSERT_TRUE(EncodeFrames(dir.filePath("frames.avi").toStdString(), packets));
    const std::string closed = dir.filePath("closed.avi").toStdString();
    const std::string killed = dir.filePath("killed.avi").toStdString();
    ASSERT_TRUE(WriteLarge(closed, killed, packets));
    ASSERT_GT(std::filesystem::file_size(closed), uint64_t(1) << 30);

    // Closed normally: complete, nothing to do, every frame reachable.
    EXPECT_EQ(CheckAviIndex(closed), AviIndexState::Complete);
    EXPECT_EQ(RepairAvi(closed).outcome, AviRepairOutcome::NotNeeded);
    int declared = 0;
    EXPECT_EQ(NumberAfterSeek(closed, 200, &declared), 200 % kDistinctFrames);
    EXPECT_EQ(declared, kFrames);

    // Killed: the first RIFF has its indexes (written when the second one
    // began), the second has none and no sizes.
    EXPECT_EQ(CheckAviIndex(killed), AviIndexState::Missing);
    const AviRepairResult result = RepairAvi(killed);
    ASSERT_EQ(result.outcome, AviRepairOutcome::Repaired) << result.reason;
    EXPECT_EQ(result.frames, kFrames);
    EXPECT_EQ(result.riffs, 2);
    // The writer's own close, but for avih's count: the muxer stores the
    // first RIFF's frames plus one, the repair the first RIFF's frames.
    constexpr int64_t kAvihFrames = 12 + 12 + 8 + 16;
    EXPECT_EQ(FirstDifference(killed, closed, kAvihFrames), -1);
    EXPECT_EQ(NumberAfterSeek(killed, 270, &declared), 270 % kDistinctFrames);
    EXPECT_EQ(declared, kFrames);
}

// Killed in the middle of a frame of the second RIFF: that frame goes, every
// other stays and is reachable.
TEST(AviRepairLargeTest, CutMidFrameOverOneGib)
{
    QTemporaryDir dir;
    Packets packets;
    ASSERT_TRUE(EncodeFrames(dir.filePath("frames.avi").toStdString(), packets));
    const std::string cut = dir.filePath("cut.avi").toStdString();
    ASSERT_TRUE(WriteLarge(cut, std::string(), packets));
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - kPacketBytes / 2);

    const AviRepairResult result = RepairAvi(cut);
    ASSERT_EQ(result.outcome, AviRepairOutcome::Repaired) << result.reason;
    EXPECT_EQ(result.frames, kFrames - 1);
    EXPECT_EQ(result.riffs, 2);
    EXPECT_EQ(CheckAviIndex(cut), AviIndexState::Complete);
    int declared = 0;
    EXPECT_EQ(NumberAfterSeek(cut, 150, &declared), 150 % kDistinctFrames);
    EXPECT_EQ(declared, kFrames - 1);
    EXPECT_EQ(NumberAfterSeek(cut, kFrames - 2, &declared), (kFrames - 2) % kDistinctFrames);
}

} // namespace
} // namespace divari
