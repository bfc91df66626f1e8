// A recording that never ends on its own, for the crash test: records
// numbered frames from a paced source until it is killed, and prints one
// line per flush into the file ("flushed <frames in the file>") and one line
// per frame offered ("offered <frames offered so far>").
//
//   recording_crash_helper <file> <width> <height> <fps>

#include "AviProbe.h"
#include "storage/recording/AviRecorder.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <file> <width> <height> <fps>\n", argv[0]);
        return 2;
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
    divari::AviRecorder::RecordingStart start;
    start.placeFile = [path] { return path; };
    start.fps = fps;
    start.captureSize = size;
    if (!recorder.start(start))
        return 1;

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    Clock::time_point next = Clock::now();
    for (int n = 0;; ++n) {
        recorder.offerFrame(divari::test::NumberedFrame(size, n));
        std::printf("offered %d\n", n + 1);
        std::fflush(stdout);
        next += interval;
        std::this_thread::sleep_until(next);
    }
}
