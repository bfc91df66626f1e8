/*
 * Runs one body at a time on an owned std::thread, raising the new thread's priority first when
 * asked to.
 */
#include "platform/WorkerThread.h"

namespace divari {

WorkerThread::~WorkerThread()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool WorkerThread::start(std::function<void()> body, ThreadPriority priority, RaisedReport raised)
{
    // A body that has returned still counts until join() is called, so a restart needs a join
    // first.
    if (thread_.joinable())
        return false;
    // raiser_ is copied, so a later setPriorityRaiser() does not touch what this thread reads.
    thread_ = std::thread([body = std::move(body), priority, raised = std::move(raised), raiser = raiser_] {
        if (priority == ThreadPriority::Highest) {
            const RaisedPriority got = raiser ? raiser() : RaiseThreadPriority();
            if (raised)
                raised(got);
        }
        body();
    });
    return true;
}

bool WorkerThread::join()
{
    if (!thread_.joinable())
        return true;
    if (thread_.get_id() == std::this_thread::get_id())
        return false;
    thread_.join();
    return true;
}

} // namespace divari
