#pragma once

#include <pthread.h>
#include <sched.h>

namespace divari {

// Where a helper thread woken to work beside its caller may run. A sleeping
// thread woken from a busy core may be queued on that very core (the
// scheduler's wake-up placement favours the waker's cache, and some machines,
// virtual ones among them, show no cache shared between the cores), and then
// it runs only when the caller's time slice ends: milliseconds later, after
// the caller has done the work alone. Keeping the helper off the caller's
// core sends it to another one.
class HelperPlacement {
public:
    // Reads the CPUs the calling thread may use; with fewer than two there
    // is nothing to choose and keepOffCallersCpu() does nothing.
    HelperPlacement();

    // Lets `helper` run on every allowed CPU but the calling thread's. The
    // caller's core rarely changes, so the system call is rare. Not thread
    // safe: one caller at a time.
    void keepOffCallersCpu(pthread_t helper);

private:
    cpu_set_t allowed_{};
    bool canMove_ = false;
    int keptOff_ = -1;
};

} // namespace divari
