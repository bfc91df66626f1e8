#include "bench/support/SecondCore.h"

#include "bench/support/Spread.h"
#include "platform/HelperPlacement.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace divari::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<double> g_result{0}; // keeps the arithmetic from being left out

// A dependent chain of multiplications: neither memory nor the other core
// can speed it up or slow it down, only the core it runs on.
double FixedWork()
{
    const Clock::time_point start = Clock::now();
    double x = 1.0;
    for (int i = 0; i < 2200000; ++i)
        x = x * 1.0000001 + 1e-9;
    g_result.store(x, std::memory_order_relaxed);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

WorkTime Summary(std::vector<double> samples)
{
    const Spread s = Summarise(std::move(samples));
    return {s.p50, s.p99};
}

// Times of `rounds` rounds on this thread and, with `second`, on a second
// thread woken at each round's start; with `placed`, that thread is kept off
// this thread's core as the frame helper is, so that the probe measures the
// core and not the scheduler's choice of one.
void Run(int rounds, double roundsPerSecond, bool second, bool placed, WorkTime *mine, WorkTime *theirs)
{
    std::atomic<uint32_t> round{0};
    std::atomic<uint32_t> finished{0};
    std::atomic<bool> stop{false};
    std::vector<double> ownTimes;
    std::vector<double> secondTimes(static_cast<std::size_t>(rounds));
    std::thread helper;
    if (second) {
        helper = std::thread([&] {
            for (uint32_t seen = 0;;) {
                round.wait(seen);
                seen = round.load();
                if (stop.load())
                    return;
                secondTimes[seen - 1] = FixedWork();
                finished.store(seen);
                finished.notify_one();
            }
        });
    }
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(roundsPerSecond > 0 ? 1.0 / roundsPerSecond : 0.0));
    HelperPlacement placement;
    Clock::time_point due = Clock::now();
    for (uint32_t r = 1; r <= static_cast<uint32_t>(rounds); ++r) {
        if (roundsPerSecond > 0) {
            due += interval;
            std::this_thread::sleep_until(due);
        }
        if (second && placed)
            placement.keepOffCallersCpu(helper.native_handle());
        round.store(r);
        round.notify_one();
        ownTimes.push_back(FixedWork());
        if (second)
            for (uint32_t done; (done = finished.load()) < r;)
                finished.wait(done);
    }
    if (second) {
        stop.store(true);
        round.fetch_add(1);
        round.notify_one();
        helper.join();
        *theirs = Summary(secondTimes);
    }
    *mine = Summary(ownTimes);
}

} // namespace

SecondCoreTimes MeasureSecondCore(int rounds, double roundsPerSecond)
{
    SecondCoreTimes t;
    WorkTime unused;
    Run(rounds, 0, false, false, &t.aloneBackToBack, &unused);
    Run(rounds, roundsPerSecond, false, false, &t.alonePaced, &unused);
    Run(rounds, 0, true, true, &t.bothBackToBack, &t.bothBackToBackSecond);
    Run(rounds, roundsPerSecond, true, false, &t.bothPacedUnplaced, &t.bothPacedUnplacedSecond);
    Run(rounds, roundsPerSecond, true, true, &t.bothPaced, &t.bothPacedSecond);
    return t;
}

} // namespace divari::bench
