// What a simulated camera costs the process by itself: CPU time per second
// of streaming, as a share of one core, with a consumer that does nothing.
// A stream that is cheap here does not distort the figures of the benchmarks
// that run on simulated cameras.

#include "bench/support/CameraStream.h"
#include "bench/support/MachineLoad.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using divari::bench::ProcessCpuSeconds;
using divari::bench::SimulatedStream;
using divari::bench::Stream;

void Measure(const Stream &stream, bool mjpeg, double seconds)
{
    using Clock = std::chrono::steady_clock;
    SimulatedStream camera(stream, mjpeg, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t framesBefore = camera.frames();
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const auto counted = static_cast<double>(camera.frames() - framesBefore);

    std::printf("%4dx%-4d %-9s %-5s %6.1f fps   CPU %5.1f %% of one core   (%.2f ms per frame; start %.0f ms)\n",
                stream.width, stream.height, stream.model, mjpeg ? "MJPEG" : "raw", counted / wall, 100.0 * cpu / wall,
                counted > 0 ? 1000.0 * cpu / counted : 0.0, 1000.0 * camera.startSeconds());
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    const divari::bench::PartLoad load;
    std::printf("simulated camera, own cost over %.1f s of streaming per case\n", seconds);
    for (bool mjpeg : {false, true}) {
        Measure(divari::bench::kHd, mjpeg, seconds);
        Measure(divari::bench::kFullHd, mjpeg, seconds);
    }
    load.print("the run");
    return 0;
}
