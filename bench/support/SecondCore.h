#pragma once

// Whether the machine's second core is there for work that comes at a
// camera's pace. A thread woken from a busy core may be queued on that core
// (see HelperPlacement); then two threads woken together share one core and
// work split over two threads gets slower instead of faster. The paced runs
// are made both ways: the second thread placed as the frame helper is, and
// left to the scheduler.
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
    WorkTime bothPaced;            // second thread kept off this thread's core
    WorkTime bothPacedSecond;
    WorkTime bothPacedUnplaced;    // second thread where the scheduler wakes it
    WorkTime bothPacedUnplacedSecond;
};

// Rounds back to back and at `roundsPerSecond`, the second thread asleep
// between rounds and woken for each.
SecondCoreTimes MeasureSecondCore(int rounds, double roundsPerSecond);

} // namespace divari::bench
