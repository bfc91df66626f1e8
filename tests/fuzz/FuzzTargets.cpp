#include "FuzzTargets.h"

#include "hid/HidReportDescriptor.h"
#include "library/ThumbnailDecoder.h"
#include "library/playback/RecordingReader.h"
#include "storage/recording/AviRepair.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

extern "C" {
#include <libavutil/log.h>
}

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace divari::fuzz {

namespace {

// A file in memory that FFmpeg opens by name: the readers take paths.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("recording.avi", 0)) {}
    ~MemoryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    // The path of a file holding exactly these bytes; empty on failure.
    std::string hold(const uint8_t *data, std::size_t size)
    {
        if (fd_ < 0 || ftruncate(fd_, 0) != 0)
            return {};
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0)
                return {};
            done += std::size_t(n);
        }
        return "/proc/self/fd/" + std::to_string(fd_);
    }

private:
    int fd_;
};

MemoryFile &File()
{
    static MemoryFile file;
    return file;
}

// Reads after the open stop here: enough to reach the thumbnail frame and
// the end of a small recording, few enough to keep an input quick.
constexpr int kMaxReads = 40;

} // namespace

void QuietLibraries()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // FFmpeg's own messages about broken streams (read by OpenCV's back end).
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    // And theirs when the recording reader calls them itself.
    av_log_set_level(AV_LOG_QUIET);
}

int StillThumbnail(const uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    JpegThumbnailOfBytes(bytes, JpegDecodeMethod::TurboReduced);
    JpegThumbnailOfBytes(bytes, JpegDecodeMethod::OpenCvReduced);
    return 0;
}

int RecordingThumbnail(const uint8_t *data, std::size_t size)
{
    const std::string path = File().hold(data, size);
    if (!path.empty())
        VideoThumbnail(QString::fromStdString(path));
    return 0;
}

int RecordingPlayer(const uint8_t *data, std::size_t size)
{
    const std::string path = File().hold(data, size);
    if (path.empty())
        return 0;
    RecordingReader reader;
    reader.open(path);
    const int count = int(std::clamp(reader.property(cv::CAP_PROP_FRAME_COUNT), -1.0, 1e6));
    reader.property(cv::CAP_PROP_FPS);
    reader.property(cv::CAP_PROP_FRAME_WIDTH);
    reader.property(cv::CAP_PROP_FRAME_HEIGHT);
    cv::Mat frame;
    for (int i = 0; i < kMaxReads && reader.read(frame); ++i)
        reader.property(cv::CAP_PROP_POS_FRAMES);
    // The seeks of the seek bar and the Left arrow: the middle, the start,
    // the last frame, past the end, one step back from there, and a
    // position taken from the file's last byte.
    const int fromData = size > 0 ? int(data[size - 1]) : 0;
    for (const int position : {count / 2, 0, count - 1, count + 5, count - 2, fromData}) {
        reader.seek(std::max(0, position));
        if (reader.read(frame))
            reader.property(cv::CAP_PROP_POS_FRAMES);
    }
    reader.release();
    return 0;
}

int RecordingRepair(const uint8_t *data, std::size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    std::vector<uint8_t> repaired;
    const AviRepairResult result = RepairAvi(bytes, &repaired);
    if (result.outcome != AviRepairOutcome::Repaired)
        return 0;
    // What the repair writes must be whole: its index present and its frames
    // those it counted.
    if (CheckAviIndex(repaired) != AviIndexState::Complete || CountAviFrames(repaired) != result.frames)
        std::abort();
    return 0;
}

int HidReportDescriptor(const uint8_t *data, std::size_t size)
{
    const HidReportLengths lengths = ParseReportDescriptor(std::span<const uint8_t>(data, size));
    // hidraw hands over at most 16384 bytes a report.
    if (lengths.ok && (lengths.input > 16384 || lengths.output > 16384 || lengths.feature > 16384))
        std::abort();
    return 0;
}

} // namespace divari::fuzz
