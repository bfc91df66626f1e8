/*
 * Queues camera commands from the calling threads and runs them one at a time on a thread of its
 * own. The queue and the stop and busy flags are shared under mutex_; wake_ tells the thread of
 * new work or a stop, and idle_ tells waitIdle that nothing is left. The lock is released while a
 * command runs, so a post does not wait for the camera.
 */
#include "camera/CameraCommandWorker.h"

#include <algorithm>

namespace divari {

CameraCommandWorker::CameraCommandWorker(Execute execute, Timing timing)
    : execute_(std::move(execute)), timing_(std::move(timing))
{
    // Started in the body, once the members that run uses have been built.
    thread_ = std::thread([this] { run(); });
}

CameraCommandWorker::~CameraCommandWorker()
{
    stop();
}

CameraCommandWorker::Clock::time_point CameraCommandWorker::now() const
{
    return timing_.now ? timing_.now() : Clock::now();
}

bool CameraCommandWorker::SameTarget(const CameraCommand &a, const CameraCommand &b)
{
    // Property calls take no time and all go; only paced reports can pile up.
    return a.kind == CameraCommand::Kind::Report && b.kind == CameraCommand::Kind::Report &&
           a.report[2] == b.report[2];
}

void CameraCommandWorker::post(const CameraCommand &command)
{
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        // A replacement keeps the older report's place: with codes 5 and 6 waiting, a new value
        // for 5 still goes before 6.
        const auto waiting = std::find_if(queue_.begin(), queue_.end(), [&](const CameraCommand &queued) {
            return SameTarget(queued, command);
        });
        if (waiting != queue_.end())
            *waiting = command;
        else
            queue_.push_back(command);
    }
    wake_.notify_all();
}

void CameraCommandWorker::stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    idle_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool CameraCommandWorker::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return stop_ || (queue_.empty() && !busy_); });
}

void CameraCommandWorker::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        // A report waits out the spacing still queued, where a newer value
        // of its property can replace it.
        if (queue_.front().kind == CameraCommand::Kind::Report && lastReport_) {
            const Clock::time_point due = *lastReport_ + kReportSpacing;
            if (now() < due) {
                if (timing_.sleepUntil) {
                    lock.unlock();
                    timing_.sleepUntil(due);
                    lock.lock();
                } else {
                    wake_.wait_until(lock, due, [this] { return stop_; });
                }
                // Back to the top, since a stop or a newer value may have come during the wait.
                continue;
            }
        }
        const CameraCommand command = queue_.front();
        queue_.pop_front();
        // Stamped before the call, so the spacing runs from start to start: after a report begun
        // at 0 ms that takes 30 ms, the next may go at 100 ms.
        if (command.kind == CameraCommand::Kind::Report)
            lastReport_ = now();
        busy_ = true;
        lock.unlock();
        execute_(command);
        lock.lock();
        busy_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
}

} // namespace divari
