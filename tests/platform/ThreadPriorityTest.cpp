#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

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

// The kernel's view: glibc's pthread_getschedparam answers from a copy of
// its own that sched_setscheduler does not update.
Scheduling CallingThreadScheduling()
{
    Scheduling s;
    sched_param param{};
    s.policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    EXPECT_EQ(sched_getparam(0, &param), 0);
    s.priority = param.sched_priority;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return s;
}

// What the call reports is what the thread got, whatever the rights of the
// user running the test; the other threads keep theirs, and a thread that the
// raised one starts (a library's pool) begins at normal priority.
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
            EXPECT_EQ(after.nice, std::max(before.nice - 5, -20));
            break;
        case RaisedPriority::Normal:
            EXPECT_EQ(after.policy, before.policy);
            EXPECT_EQ(after.nice, before.nice);
            break;
        }
        std::thread([before] {
            const Scheduling child = CallingThreadScheduling();
            EXPECT_EQ(child.policy, SCHED_OTHER);
            EXPECT_EQ(child.nice, std::max(before.nice, 0));
        }).join();
    }).join();
    const Scheduling mainAfter = CallingThreadScheduling();
    EXPECT_EQ(mainAfter.policy, mainBefore.policy);
    EXPECT_EQ(mainAfter.nice, mainBefore.nice);
}

} // namespace
} // namespace divari
