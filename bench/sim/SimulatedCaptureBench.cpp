// What a simulated camera costs the process by itself: CPU time per second
// of streaming, as a share of one core, with a consumer that does nothing.
// A stream that is cheap here does not distort the figures of the benchmarks
// that run on simulated cameras.

#include "platform/sim/SimulatedCaptureBackend.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

using divari::CaptureDevice;
using divari::FrameBuffer;
using divari::SimulatedCaptureBackend;

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Measure(const char *model, bool mjpeg, double seconds)
{
    using Clock = std::chrono::steady_clock;
    SimulatedCaptureBackend backend({model}, mjpeg);
    std::unique_ptr<CaptureDevice> device = backend.open(backend.listDevices().at(0));
    const divari::CaptureFormat format = device->currentFormat();

    std::atomic<long> frames{0};
    const Clock::time_point startBegin = Clock::now();
    if (!device->start([&frames](FrameBuffer &) { ++frames; }, {})) {
        std::printf("%s: does not start\n", model);
        return;
    }
    const double startSeconds = std::chrono::duration<double>(Clock::now() - startBegin).count();

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long framesBefore = frames;
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const long counted = frames - framesBefore;
    device->stop();

    std::printf("%4dx%-4d %-5s %-7s %6.1f fps   CPU %5.1f %% of one core   (%.2f ms per frame; start %.0f ms)\n",
                format.width, format.height, model, mjpeg ? "MJPEG" : "raw", counted / wall, 100.0 * cpu / wall,
                counted > 0 ? 1000.0 * cpu / static_cast<double>(counted) : 0.0, 1000.0 * startSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    std::printf("simulated camera, own cost over %.1f s of streaming per case\n", seconds);
    for (bool mjpeg : {false, true}) {
        Measure("QD-470WKS", mjpeg, seconds); // 1280 x 720 at 60 fps
        Measure("QD-410WKS", mjpeg, seconds); // 1920 x 1080 at 30 fps
    }
    return 0;
}
