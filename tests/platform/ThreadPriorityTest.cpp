/*
 * Checks that RaiseThreadPriority reports truthfully what the calling thread got. A short-lived
 * thread compares its scheduling before and after the call, and the main thread compares its own
 * around that thread's whole life.
 */
#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace divari {
namespace {

struct Scheduling {
    int policy = -1;
    int priority = -1;
    int nice = 0;
};

Scheduling CallingThreadScheduling()
{
    Scheduling s;
    sched_param param{};
    EXPECT_EQ(pthread_getschedparam(pthread_self(), &s.policy, &param), 0);
    s.priority = param.sched_priority;
    // On Linux the nice value belongs to each thread, so the thread id is passed, not the process
    // id.
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return s;
}

// What the call reports is what the thread got, whatever the rights of the
// user running the test; the other threads keep theirs.
TEST(ThreadPriorityTest, RaisesTheCallingThreadOnly)
{
    const Scheduling mainBefore = CallingThreadScheduling();
    std::thread([] {
        const Scheduling before = CallingThreadScheduling();
        const RaisedPriority raised = RaiseThreadPriority();
        const Scheduling after = CallingThreadScheduling();
        switch (raised) {
        case RaisedPriority::RealTime:
            EXPECT_EQ(after.policy, SCHED_RR);
            EXPECT_EQ(after.priority, sched_get_priority_min(SCHED_RR));
            break;
        case RaisedPriority::Nicer:
            EXPECT_EQ(after.policy, before.policy);
            // The step is 5, stopping at the kernel's floor: 0 becomes -5, and -17 becomes -20
            // rather than -22.
            EXPECT_EQ(after.nice, std::max(before.nice - 5, -20));
            break;
        case RaisedPriority::Normal:
            EXPECT_EQ(after.policy, before.policy);
            EXPECT_EQ(after.nice, before.nice);
            break;
        }
    }).join();
    // Read after join(), so the other thread's raise is complete.
    const Scheduling mainAfter = CallingThreadScheduling();
    EXPECT_EQ(mainAfter.policy, mainBefore.policy);
    EXPECT_EQ(mainAfter.nice, mainBefore.nice);
}

} // namespace
} // namespace divari
