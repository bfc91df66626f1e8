#pragma once

#include "bench/support/Spread.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

// The frame callback's times kept per phase of a benchmark (nothing sent,
// something sent, ...), for figures and ratios measured side by side in one
// run.
namespace divari::bench {

class PhaseTimes {
public:
    // No phase on: samples are dropped.
    static constexpr int kNone = -1;

    explicit PhaseTimes(int phases) : all_(std::size_t(phases)), seconds_(std::size_t(phases)) {}

    // Switches to `phase` (or kNone); the time a phase is on is summed.
    void setPhase(int phase);
    // One frame's callback time, from the streaming thread.
    void add(double ms);

    // The samples of `phase` since `from` (a count taken before).
    std::vector<double> since(int phase, std::size_t from) const;
    std::size_t count(int phase) const;
    std::vector<double> all(int phase) const;
    double seconds(int phase) const;

private:
    using Clock = std::chrono::steady_clock;

    mutable std::mutex mutex_;
    int phase_ = kNone;
    Clock::time_point started_;
    std::vector<std::vector<double>> all_;
    std::vector<double> seconds_;
};

// One line: the callback's p50 / p99 / max over `seconds` of a phase, and the
// ratios to `quiet` where given.
void PrintCallback(const char *name, const std::vector<double> &samples, double seconds, const Spread *quiet);

} // namespace divari::bench
