// A recording's H.264 stream copied into MP4: the same coded pictures, the
// profile and level the PACS's video transfer syntax allows.
#include "storage/recording/Mp4Remux.h"
#include "storage/recording/AviH264Writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace divari;

namespace {

using Nal = std::vector<uint8_t>;

// The NAL units of an Annex B packet (start codes), as the AVI holds them.
void SplitAnnexB(const uint8_t *data, int size, std::vector<Nal> *units)
{
    std::vector<int> starts;
    // A four-byte start code is found by its last three bytes, so both forms are recorded as the
    // offset of the unit's first byte. In 00 00 00 01 67 the match is at 1 and the start stored is
    // 4.
    for (int i = 0; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's own step this moves past the whole start code.
            i += 2;
        }
    for (std::size_t n = 0; n < starts.size(); ++n) {
        // A unit runs to the first byte of the next start code, three before that unit's offset;
        // the last one runs to the end of the packet.
        int end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
        // An H.264 unit cannot end in a zero byte, so trimming takes nothing that belongs to it.
        while (end > starts[n] && data[end - 1] == 0) // the next start code's leading zero
            --end;
        units->emplace_back(data + starts[n], data + end);
    }
}

// The NAL units of a length-prefixed packet, as MP4 holds them.
bool SplitLengthPrefixed(const uint8_t *data, int size, std::vector<Nal> *units)
{
    int at = 0;
    while (at + 4 <= size) {
        // The prefix is big-endian: 00 00 01 02 is 258. A prefix with its top bit set turns
        // negative and is refused by the check below.
        const int length =
            int((uint32_t(data[at]) << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]);
        at += 4;
        if (length <= 0 || at + length > size)
            return false;
        units->emplace_back(data + at, data + at + length);
        at += length;
    }
    // One to three bytes left over are too few for a prefix and make the packet malformed.
    return at == size;
}

// A file that cannot be opened leaves these defaults, so the format stays empty and no units are
// listed. The units of all packets form one list, without packet boundaries.
struct Demuxed {
    std::string format;
    int codec = 0;
    int profile = 0;
    int level = 0;
    int packets = 0;
    std::vector<Nal> units;
};

// The caller names the packet layout: start codes for the AVI, length prefixes for the MP4. Both
// splitters strip their framing, which makes the two unit lists comparable byte for byte.
Demuxed Demux(const std::string &path, bool annexB)
{
    Demuxed result;
    AVFormatContext *context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return result;
    // Packets read here to fill in the codec parameters are buffered and still come out of
    // av_read_frame, so the count below misses none.
    avformat_find_stream_info(context, nullptr);
    result.format = context->iformat->name;
    const AVCodecParameters *par = context->streams[0]->codecpar;
    result.codec = par->codec_id;
    result.profile = par->profile;
    result.level = par->level;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        // A packet without data holds no picture and is not counted.
        if (packet->size > 0) {
            ++result.packets;
            if (annexB)
                SplitAnnexB(packet->data, packet->size, &result.units);
            else
                EXPECT_TRUE(SplitLengthPrefixed(packet->data, packet->size, &result.units));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return result;
}

} // namespace

TEST(Mp4RemuxTest, TheRecordersStreamIsHighProfileAndGoesIntoMp4PictureForPicture)
{
    const struct {
        int width, height;
        double fps;
        // Ten times the level number. 1280x720 is 80 x 45 macroblocks, at 60 fps 216000 a second,
        // just the limit of level 3.2.
        int level; // level_idc
    } cases[] = {
        {1280, 720, 60.0, 32},
        {1920, 1080, 30.0, 40},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string avi = dir.filePath(QStringLiteral("r%1.avi").arg(c.width)).toStdString();
        const std::string mp4 = dir.filePath(QStringLiteral("r%1.mp4").arg(c.width)).toStdString();
        AviH264Writer writer;
        ASSERT_TRUE(writer.open(avi, c.fps, cv::Size(c.width, c.height), nullptr));
        cv::Mat picture(c.height, c.width, CV_8UC3);
        // 70 pictures for the first case, 40 for the second.
        const int frames = int(c.fps) + 10;
        int64_t place = 0;
        int64_t lastPlace = 0;
        for (int i = 0; i < frames; ++i) {
            picture.setTo(cv::Scalar(i * 3, 255 - i, (i * 7) % 255));
            // The square has to stay inside the picture, or taking the region throws. At frame 69
            // it ends at x 752 and y 396, within 1280x720.
            picture(cv::Rect(i * 8, i * 4, 200, 120)).setTo(cv::Scalar(255, 255, 255));
            ASSERT_TRUE(writer.write(picture, place));
            // Kept before the step, because afterwards place already points past the last picture.
            lastPlace = place;
            // In the 60 fps case seven gaps add 14 places, so picture 69 sits at place 83 and the
            // file has 84 places for 70 pictures.
            place += i % 10 == 5 ? 3 : 1; // two empty places now and then
        }
        ASSERT_TRUE(writer.close());

        const Mp4RemuxResult remux = RemuxRecordingToMp4(avi, mp4);
        ASSERT_TRUE(remux.ok) << remux.error;
        EXPECT_EQ(remux.frames, frames);
        EXPECT_EQ(remux.places, lastPlace + 1);
        EXPECT_EQ(double(remux.rateNum) / remux.rateDen, c.fps);
        EXPECT_EQ(remux.width, c.width);
        EXPECT_EQ(remux.height, c.height);
        EXPECT_EQ(remux.profile, FF_PROFILE_H264_HIGH);
        EXPECT_EQ(remux.level, c.level);
        EXPECT_EQ(remux.bytes, uint64_t(QFile(QString::fromStdString(mp4)).size()));

        const Demuxed fromAvi = Demux(avi, true);
        const Demuxed fromMp4 = Demux(mp4, false);
        EXPECT_EQ(fromAvi.format, "avi");
        // The demuxer's name is a comma-separated list of formats, so it is searched and not
        // compared.
        EXPECT_NE(fromMp4.format.find("mp4"), std::string::npos) << fromMp4.format;
        EXPECT_EQ(fromMp4.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(fromMp4.profile, FF_PROFILE_H264_HIGH);
        EXPECT_EQ(fromMp4.level, c.level);
        EXPECT_EQ(fromMp4.packets, frames);
        // The same coded pictures, unit for unit: nothing was encoded again.
        ASSERT_EQ(fromMp4.units.size(), fromAvi.units.size());
        // Compared as a bool, so that a mismatch does not print every unit's bytes.
        EXPECT_TRUE(fromMp4.units == fromAvi.units);
    }
}

TEST(Mp4RemuxTest, WhatIsNotARecordingSaysWhy)
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its bytes are on disk before the path is
    // used.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName().toStdString();
    };
    const std::string avi = dir.filePath(QStringLiteral("short.avi")).toStdString();
    {
        AviH264Writer writer;
        ASSERT_TRUE(writer.open(avi, 30.0, cv::Size(320, 240), nullptr));
        cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(writer.write(picture));
        ASSERT_TRUE(writer.close());
    }
    QFile whole(QString::fromStdString(avi));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // Read after close(), so the first half used below has the header but ends before the index,
    // which the writer puts behind the last frame.
    const QByteArray bytes = whole.readAll();
    const struct {
        std::string path;
        const char *reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("gone.avi")).toStdString(), "the recording cannot be read"},
        {write(QStringLiteral("empty.avi"), QByteArray()), "the recording cannot be read"},
        {write(QStringLiteral("text.avi"), QByteArray(4000, 'x')), "the recording cannot be read"},
        {write(QStringLiteral("cut.avi"), bytes.left(bytes.size() / 2)), "the recording cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Mp4RemuxResult remux =
            RemuxRecordingToMp4(c.path, dir.filePath(QStringLiteral("out.mp4")).toStdString());
        EXPECT_FALSE(remux.ok);
        EXPECT_FALSE(remux.error.empty());
        // Tests that the error begins with the reason; details may follow it.
        EXPECT_EQ(remux.error.rfind(c.reason, 0), 0u) << remux.error;
    }
}
