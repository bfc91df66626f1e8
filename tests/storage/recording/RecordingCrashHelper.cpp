// A recording that never ends on its own, for the crash test: records
// numbered frames from a paced source until it is killed, and prints one
// line per flush into the file ("flushed <frames in the file>") and one line
// per frame offered ("offered <frames offered so far>").
//
// With a file-size limit (RLIMIT_FSIZE, in bytes) the process may not write
// past it: the recording then ends by itself with "write failed <errno>"
// and "finished <frames written>", and the helper exits with 0.
//
//   recording_crash_helper <file> <width> <height> <fps> [<file-size limit>]

#include "AviProbe.h"
#include "storage/recording/AviRecorder.h"

#include <QString>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <file> <width> <height> <fps> [<file-size limit>]\n", argv[0]);
        return 2;
    }
    if (argc == 6) {
        // Past the limit a write fails with EFBIG instead of the signal
        // ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[5], nullptr, 10);
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const cv::Size size(std::atoi(argv[2]), std::atoi(argv[3]));
    const double fps = std::atof(argv[4]);

    divari::AviRecorder recorder;
    recorder.setOnFlushed([](uint64_t frames) {
        std::printf("flushed %llu\n", static_cast<unsigned long long>(frames));
        std::fflush(stdout);
    });
    recorder.setOnOpenFailed([] {
        std::printf("open failed\n");
        std::fflush(stdout);
        std::_Exit(1);
    });
    recorder.setOnWriteFailed([](QString, int error) {
        std::printf("write failed %d\n", error);
        std::fflush(stdout);
    });
    divari::AviRecorder::RecordingStart start;
    start.placeFile = [path] { return path; };
    start.fps = fps;
    start.captureSize = size;
    if (!recorder.start(start))
        return 1;

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    Clock::time_point next = Clock::now();
    for (int n = 0; recorder.recording(); ++n) {
        recorder.offerFrame(divari::test::NumberedFrame(size, n));
        std::printf("offered %d\n", n + 1);
        std::fflush(stdout);
        next += interval;
        std::this_thread::sleep_until(next);
    }
    recorder.waitFinished();
    std::printf("finished %llu\n", static_cast<unsigned long long>(recorder.framesWritten()));
    return 0;
}
