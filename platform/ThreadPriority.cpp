#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace divari {

RaisedPriority RaiseThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return RaisedPriority::RealTime;
    // Without real-time rights a lower nice value may still be granted
    // (RLIMIT_NICE); on Linux it holds for this thread only.
    errno = 0;
    if (nice(-5) != -1 || errno == 0)
        return RaisedPriority::Nicer;
    return RaisedPriority::Normal;
}

} // namespace divari
