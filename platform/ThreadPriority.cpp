#include "platform/ThreadPriority.h"

#include "platform/RealtimeKit.h"

#include <QDBusConnection>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace divari {

RaisedPriority RaiseThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return RaisedPriority::RealTime;
    // An ordinary user of a desktop gets it through the system's broker.
    if (AskRealtimeKit(QDBusConnection::systemBus(), static_cast<std::uint64_t>(gettid()),
                       static_cast<std::uint32_t>(param.sched_priority)))
        return RaisedPriority::RealTime;
    // Without real-time rights a lower nice value may still be granted
    // (RLIMIT_NICE); on Linux it holds for this thread only.
    errno = 0;
    if (nice(-5) != -1 || errno == 0)
        return RaisedPriority::Nicer;
    return RaisedPriority::Normal;
}

void LowerThreadPriority()
{
    // Nice 19 rather than SCHED_IDLE: on a busy machine an idle-class thread
    // may wait so long for a core that closing the window waits for it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    // ioprio_set(IOPRIO_WHO_PROCESS, this thread, IOPRIO_CLASS_IDLE): glibc
    // has no wrapper.
    constexpr int kWhoProcess = 1;
    constexpr int kClassIdle = 3;
    constexpr int kClassShift = 13;
    syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(gettid()), kClassIdle << kClassShift);
}

} // namespace divari
