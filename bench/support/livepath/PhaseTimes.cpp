/*
 * Sorts callback times into the phase that is on when they arrive, under one mutex, so that the
 * streaming thread can add samples while the benchmark switches phases and reads copies.
 */
#include "bench/support/livepath/PhaseTimes.h"

#include <cstdio>

namespace divari::bench {

void PhaseTimes::setPhase(int phase)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    // Visits add up: a phase on for 2 s, off, then on for 1 s has 3 s. The visit still running is
    // missing from seconds() until the next switch.
    if (phase_ != kNone)
        seconds_[std::size_t(phase_)] += std::chrono::duration<double>(now - started_).count();
    phase_ = phase;
    started_ = now;
}

void PhaseTimes::add(double ms)
{
    std::lock_guard lock(mutex_);
    if (phase_ != kNone)
        all_[std::size_t(phase_)].push_back(ms);
}

std::vector<double> PhaseTimes::since(int phase, std::size_t from) const
{
    std::lock_guard lock(mutex_);
    const std::vector<double> &samples = all_[std::size_t(phase)];
    // `from` must not exceed count(phase); samples are only appended, so an earlier count stays
    // valid.
    return {samples.begin() + std::ptrdiff_t(from), samples.end()};
}

std::size_t PhaseTimes::count(int phase) const
{
    std::lock_guard lock(mutex_);
    return all_[std::size_t(phase)].size();
}

std::vector<double> PhaseTimes::all(int phase) const
{
    std::lock_guard lock(mutex_);
    return all_[std::size_t(phase)];
}

double PhaseTimes::seconds(int phase) const
{
    std::lock_guard lock(mutex_);
    return seconds_[std::size_t(phase)];
}

void PrintCallback(const char *name, const std::vector<double> &samples, double seconds, const Spread *quiet)
{
    const Spread s = Summarise(samples);
    std::printf("    frame callback, %-20s %5zu frames (%5.1f fps)  p50 %5.2f ms  p99 %5.2f ms  max %6.2f ms",
                name, s.count, seconds > 0 ? double(s.count) / seconds : 0.0, s.p50, s.p99, s.max);
    // A quiet p50 of 2 ms against 3 ms here prints x1.50; a zero quiet figure would be a divisor,
    // so the ratios are left out.
    if (quiet && quiet->p50 > 0 && quiet->p99 > 0)
        std::printf("  (x%.2f / x%.2f of quiet)", s.p50 / quiet->p50, s.p99 / quiet->p99);
    std::printf("\n");
}

} // namespace divari::bench
