#pragma once

// Whether the machine's second core is there for work that comes at a
// camera's pace. A virtual machine's host may run both of its cores on one
// real core while the guest is mostly idle: then two threads woken together
// share it, and work split over two threads gets slower instead of faster.
namespace divari::bench {

// Milliseconds of the same fixed arithmetic (about 4 ms on a current core).
struct WorkTime {
    double p50 = 0;
    double p99 = 0;
};

struct SecondCoreTimes {
    WorkTime aloneBackToBack;
    WorkTime alonePaced;
    WorkTime bothBackToBack;       // on this thread, with a second thread at work
    WorkTime bothBackToBackSecond; // on the second thread
    WorkTime bothPaced;
    WorkTime bothPacedSecond;
};

// Rounds back to back and at `roundsPerSecond`, the second thread asleep
// between rounds and woken for each.
SecondCoreTimes MeasureSecondCore(int rounds, double roundsPerSecond);

} // namespace divari::bench
