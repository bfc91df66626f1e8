#include "platform/HelperPlacement.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <future>
#include <thread>
#include <vector>

namespace divari {
namespace {

cpu_set_t AffinityOf(pthread_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(thread, sizeof set, &set), 0);
    return set;
}

void PinCallingThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

// A helper woken from a busy core is kept off it, wherever the caller
// moves; a caller held to one core has no other to offer and changes
// nothing.
TEST(HelperPlacementTest, KeepsTheHelperOffTheCallersCore)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &original))
            cpus.push_back(cpu);
    if (cpus.size() < 2)
        GTEST_SKIP() << "one CPU only";

    // A thread that only waits to be let go.
    std::promise<void> done;
    std::thread helper([ended = done.get_future()] { ended.wait(); });
    {
        HelperPlacement placement;
        for (const int callerCpu : {cpus[0], cpus[1], cpus[0]}) {
            PinCallingThread(callerCpu);
            placement.keepOffCallersCpu(helper.native_handle());
            const cpu_set_t helperCpus = AffinityOf(helper.native_handle());
            EXPECT_FALSE(CPU_ISSET(callerCpu, &helperCpus)) << "caller on CPU " << callerCpu;
            EXPECT_EQ(CPU_COUNT(&helperCpus), CPU_COUNT(&original) - 1) << "caller on CPU " << callerCpu;
        }
    }
    {
        ASSERT_EQ(pthread_setaffinity_np(helper.native_handle(), sizeof original, &original), 0);
        PinCallingThread(cpus[0]);
        HelperPlacement heldToOneCore;
        heldToOneCore.keepOffCallersCpu(helper.native_handle());
        const cpu_set_t helperCpus = AffinityOf(helper.native_handle());
        EXPECT_TRUE(CPU_EQUAL(&helperCpus, &original));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    done.set_value();
    helper.join();
}

} // namespace
} // namespace divari
