// A process of its own for the real-time tests, whose outcome (a thread made
// real-time by the system, a signal that would end the program) must not
// touch the test runner.
//   realtime_child overrun   caps RLIMIT_RTTIME at 100 ms (root raises the
//                            thread directly) and spins on a real-time thread
//                            past the soft limit and past the hard one.
//   realtime_child cpu-limit spins past the process's CPU time limit
//                            (RLIMIT_CPU) on a normal thread with the guard
//                            installed: that SIGXCPU still ends the program.
//   realtime_child broker    run as an ordinary user: the kernel refuses the
//                            thread's request, the broker on the system bus
//                            grants it.
// Prints what the thread ran at; exit 0 when it is what the mode expects, 77
// when the system does not allow the test (with the reason), 1 otherwise.
#include "platform/RealtimeKit.h"
#include "platform/ThreadPriority.h"

#include <QCoreApplication>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

constexpr int kSkip = 77;

int Policy()
{
    return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
}

const char *PolicyName(int policy)
{
    switch (policy) {
    case SCHED_RR:
        return "SCHED_RR";
    case SCHED_FIFO:
        return "SCHED_FIFO";
    case SCHED_OTHER:
        return "SCHED_OTHER";
    default:
        return "other";
    }
}

double Seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int Overrun()
{
    constexpr std::uint64_t kHardMicroseconds = 100000;
    if (!divari::CapRealtimeCpuTime(kHardMicroseconds)) {
        std::printf("cannot cap RLIMIT_RTTIME: %s\n", std::strerror(errno));
        return 1;
    }
    int result = 1;
    std::thread([&] {
        if (divari::RaiseThreadPriority() != divari::RaisedPriority::RealTime || Policy() != SCHED_RR) {
            std::printf("the system does not grant SCHED_RR to this thread\n");
            result = kSkip;
            return;
        }
        // Spins without waiting: SIGXCPU at 50 ms of real-time CPU time,
        // SIGKILL at 100 ms. A wall-clock bound ends a run where neither comes.
        const double wallStart = Seconds(CLOCK_MONOTONIC);
        while (Policy() != SCHED_OTHER && Seconds(CLOCK_MONOTONIC) - wallStart < 30) {
        }
        const int dropped = Policy();
        // Then runs past the hard limit: no longer counted once it is normal.
        const double cpuStart = Seconds(CLOCK_THREAD_CPUTIME_ID);
        while (Seconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart < 0.25) {
        }
        std::printf("policy after the overrun: %s, nice %d\n", PolicyName(dropped),
                    getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
        result = dropped == SCHED_OTHER ? 0 : 1;
    }).join();
    std::fflush(stdout);
    return result;
}

int CpuLimit()
{
    divari::InstallRealtimeOverrunGuard();
    const rlimit oneSecond{1, 30};
    if (setrlimit(RLIMIT_CPU, &oneSecond) != 0) {
        std::printf("cannot set RLIMIT_CPU: %s\n", std::strerror(errno));
        return 1;
    }
    // Bounded by CPU time too, so a busy machine cannot end it early.
    while (Seconds(CLOCK_PROCESS_CPUTIME_ID) < 5) {
    }
    std::printf("still running after 5 s of CPU time\n");
    return 0;
}

int Broker(int argc, char **argv)
{
    if (geteuid() == 0) {
        std::printf("run as an ordinary user, not root\n");
        return 1;
    }
    // The kernel must refuse the direct request.
    const rlimit noRealtime{0, 0};
    setrlimit(RLIMIT_RTPRIO, &noRealtime);
    QCoreApplication app(argc, argv);
    int result = 1;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        const int direct = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
        std::printf("direct request: %s\n", direct == 0 ? "granted" : std::strerror(direct));
        if (direct == 0)
            return;
        const divari::RaisedPriority raised = divari::RaiseThreadPriority();
        rlimit rttime{};
        getrlimit(RLIMIT_RTTIME, &rttime);
        std::printf("raised: %s, policy %s, RLIMIT_RTTIME %llu/%llu\n",
                    raised == divari::RaisedPriority::RealTime ? "real-time" : "not real-time",
                    PolicyName(Policy()), static_cast<unsigned long long>(rttime.rlim_cur),
                    static_cast<unsigned long long>(rttime.rlim_max));
        result = raised == divari::RaisedPriority::RealTime && Policy() == SCHED_RR ? 0 : 1;
    }).join();
    std::fflush(stdout);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "overrun") == 0)
        return Overrun();
    if (argc == 2 && std::strcmp(argv[1], "cpu-limit") == 0)
        return CpuLimit();
    if (argc == 2 && std::strcmp(argv[1], "broker") == 0)
        return Broker(argc, argv);
    std::fprintf(stderr, "usage: %s overrun|cpu-limit|broker\n", argv[0]);
    return 2;
}
