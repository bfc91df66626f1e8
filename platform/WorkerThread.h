#pragma once

#include "platform/ThreadPriority.h"

#include <functional>
#include <string>
#include <thread>

namespace divari {

enum class ThreadPriority { Normal, Highest };

// One of the program's long-lived worker threads. Joined explicitly by its
// owner in the close order; never detached.
class WorkerThread {
public:
    explicit WorkerThread(std::string name) : name_(std::move(name)) {}
    ~WorkerThread();

    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    const std::string &name() const { return name_; }

    // What a thread started with ThreadPriority::Highest got, told on that
    // thread before its body runs.
    using RaisedReport = std::function<void(RaisedPriority)>;

    // Starts the thread; returns false when one is still running.
    bool start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal,
               RaisedReport raised = nullptr);

    // How ThreadPriority::Highest is asked for; null: RaiseThreadPriority.
    void setPriorityRaiser(std::function<RaisedPriority()> raiser) { raiser_ = std::move(raiser); }

    bool started() const { return thread_.joinable(); }

    // Waits without time limit. False when the wait cannot succeed (the caller
    // is the thread itself).
    bool join();

private:
    std::string name_;
    std::function<RaisedPriority()> raiser_;
    std::thread thread_;
};

} // namespace divari
