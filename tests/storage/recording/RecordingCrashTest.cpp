#include "AviProbe.h"
#include "storage/recording/AviRepair.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <QTemporaryDir>

#include <cerrno>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace divari {
namespace {

using Clock = std::chrono::steady_clock;

struct ChildReport {
    int offered = 0; // last "offered" line
    int flushed = 0; // last "flushed" line
    int flushes = 0;
};

// Runs the helper and reads its lines until it has flushed `flushes` times
// and offered frames beyond the last flush, then kills it with SIGKILL: a
// recording cut between two flushes, however slowly the helper runs.
ChildReport RecordAndKill(const std::string &file, int width, int height, int fps, int flushes)
{
    ChildReport report;
    int out[2];
    if (pipe(out) != 0)
        return report;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string w = std::to_string(width), h = std::to_string(height), f = std::to_string(fps);
        execl(RECORDING_CRASH_HELPER, RECORDING_CRASH_HELPER, file.c_str(), w.c_str(), h.c_str(), f.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::FILE *lines = fdopen(out[0], "r");
    // Only ends a helper that never gets there. It prints a line per frame,
    // so this loop looks at the clock often enough.
    const Clock::time_point guard = Clock::now() + std::chrono::seconds(60);
    char line[128];
    while (Clock::now() < guard && std::fgets(line, sizeof line, lines)) {
        int n = 0;
        if (std::sscanf(line, "offered %d", &n) == 1) {
            report.offered = n;
            if (report.flushes >= flushes && report.offered > report.flushed)
                break;
        }
        else if (std::sscanf(line, "flushed %d", &n) == 1) {
            report.flushed = n;
            ++report.flushes;
        }
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the helper ended on its own";
    return report;
}

// A recording killed mid-way, without index or closing: both readers play it
// up to the last flush at least, in order.
TEST(RecordingCrashTest, KilledRecordingPlaysUpToTheLastFlush)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("killed.avi").toStdString();
    const int fps = 30;
    const ChildReport report = RecordAndKill(file, 640, 480, fps, 8);
    ASSERT_GE(report.flushes, 2) << "the helper did not flush while recording";
    ASSERT_GT(report.flushed, 0);

    const test::AviProbe probe = test::ProbeAvi(file);
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(probe.codecId, AV_CODEC_ID_H264);
    EXPECT_GE(probe.decoded, report.flushed);
    const std::vector<cv::Mat> frames = test::ReadAllWithOpenCV(file);
    EXPECT_GE(static_cast<int>(frames.size()), report.flushed);
    // In order; consecutive unless the queue overflowed (a slow sanitizer
    // build), which the helper's writer counts but does not report.
    for (std::size_t i = 1; i < frames.size(); ++i)
        ASSERT_LT(test::FrameNumberOf(frames[i - 1]), test::FrameNumberOf(frames[i])) << "frame " << i;

    std::printf("Killed after %d frames offered; %d in the file at the last flush; decodable: %d (libavformat), "
                "%zu (OpenCV); lost: %d frames\n",
                report.offered, report.flushed, probe.decoded, frames.size(),
                report.offered - static_cast<int>(frames.size()));
}

// The same kill, then the repair of the next start: every frame that was in
// the file stays, and every empty place a frame lost on a busy machine left
// (the recording keeps its time); the file gets its index and counts, and a
// seek to the middle shows the middle frame.
TEST(RecordingCrashTest, KilledRecordingIsRepairedAndSeekable)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("killed.avi").toStdString();
    const ChildReport report = RecordAndKill(file, 320, 240, 30, 4);
    ASSERT_GE(report.flushes, 2) << "the helper did not flush while recording";
    const std::vector<cv::Mat> before = test::ReadAllWithOpenCV(file);
    ASSERT_GE(static_cast<int>(before.size()), report.flushed);
    ASSERT_EQ(CheckAviIndex(file), AviIndexState::Missing);
    const int64_t places = CountAviFrames(file);
    ASSERT_GE(places, static_cast<int64_t>(before.size()));

    const AviRepairResult result = RepairAvi(file);
    ASSERT_EQ(result.outcome, AviRepairOutcome::Repaired) << result.reason;
    EXPECT_EQ(result.frames, places);
    EXPECT_EQ(CheckAviIndex(file), AviIndexState::Complete);

    const std::vector<cv::Mat> after = test::ReadAllWithOpenCV(file);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(test::FrameNumberOf(after[i]), test::FrameNumberOf(before[i])) << "frame " << i;

    cv::VideoCapture capture(file, cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened());
    EXPECT_EQ(static_cast<int64_t>(capture.get(cv::CAP_PROP_FRAME_COUNT)), places);
    const test::AviProbe probe = test::ProbeAvi(file);
    ASSERT_EQ(probe.places.size(), after.size());
    const std::size_t middle = after.size() / 2;
    EXPECT_EQ(test::NumberAtPlace(file, probe.places[middle]), test::FrameNumberOf(after[middle]));
}

// A process may not write past its file-size limit (RLIMIT_FSIZE, as a
// shell's "ulimit -f" sets it): the write fails with EFBIG. The recording
// ends by itself with that reason, and what the file took plays, as many
// frames as the recorder reports: the last ones flushed may make room for
// the index within the limit.
TEST(RecordingCrashTest, FileSizeLimitEndsTheRecordingWithEfbig)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("limited.avi").toStdString();
    constexpr long kLimit = 160 * 1024;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const std::string limit = std::to_string(kLimit);
        execl(RECORDING_CRASH_HELPER, RECORDING_CRASH_HELPER, file.c_str(), "640", "480", "60", limit.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::FILE *lines = fdopen(out[0], "r");
    int writeError = 0;
    int finished = -1;
    int flushed = 0;
    // Only ends a helper that never gets there.
    const Clock::time_point guard = Clock::now() + std::chrono::seconds(60);
    char line[128];
    while (finished < 0 && Clock::now() < guard && std::fgets(line, sizeof line, lines)) {
        int n = 0;
        if (std::sscanf(line, "write failed %d", &n) == 1)
            writeError = n;
        else if (std::sscanf(line, "finished %d", &n) == 1)
            finished = n;
        else if (std::sscanf(line, "flushed %d", &n) == 1)
            flushed = n;
    }
    if (finished < 0)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
    ASSERT_GE(finished, 0) << "the recording did not end at the file-size limit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(writeError, EFBIG) << std::strerror(writeError);

    const test::AviProbe probe = test::ProbeAvi(file);
    ASSERT_TRUE(probe.opened);
    EXPECT_GT(flushed, 0);
    EXPECT_GT(probe.decoded, 0);
    EXPECT_EQ(probe.decoded, finished);
    std::printf("Stopped at the %ld-byte limit with %d frames written, %d decodable\n", kLimit, finished,
                probe.decoded);
}

} // namespace
} // namespace divari
