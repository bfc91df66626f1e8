#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

// Summaries of timed samples, the same in every benchmark.
namespace divari::bench {

// Nearest-rank percentile: the value below which a share `p` (0..1) of the
// samples lies; `sorted` ascending and not empty.
double Percentile(const std::vector<double> &sorted, double p);

// The spread of a set of samples (all zero when there are none).
struct Spread {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

Spread Summarise(std::vector<double> samples);

// Milliseconds since `start`, one sample's time.
inline double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace divari::bench
