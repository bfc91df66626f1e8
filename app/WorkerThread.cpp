#include "app/WorkerThread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace divari {

namespace {

// Best effort: above normal where the system allows it, silently normal otherwise.
void RaiseCurrentThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return;
    // Without real-time rights a lower nice value may still be granted.
    errno = 0;
    (void)nice(-5);
}

} // namespace

WorkerThread::~WorkerThread()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool WorkerThread::start(std::function<void()> body, ThreadPriority priority)
{
    if (thread_.joinable())
        return false;
    thread_ = std::thread([body = std::move(body), priority] {
        if (priority == ThreadPriority::Highest)
            RaiseCurrentThreadPriority();
        body();
    });
    return true;
}

bool WorkerThread::join()
{
    if (!thread_.joinable())
        return true;
    // A thread joining itself would fail with std::system_error, so it gets false.
    if (thread_.get_id() == std::this_thread::get_id())
        return false;
    thread_.join();
    return true;
}

} // namespace divari
