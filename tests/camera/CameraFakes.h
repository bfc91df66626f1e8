/*
 * Lets a test watch what the camera worker sends and decide when it may go on, without real
 * waiting. The worker gets its time and its sleep from WorkerClock::timing(); a sleep just moves
 * the clock to the due time, and ReportRecorder stamps each report with that same clock. The test
 * thread and the worker use these objects at once, so each class guards its state with its own
 * mutex and hands out copies. To catch a report while it waits, close the gate, post, poll
 * sleeping(), post more, then open the gate.
 */
#pragma once

// A camera that records the property calls it gets, and a clock and
// recorder for the control reports of the camera command worker.

#include "ControlOnlyCamera.h"
#include "camera/CameraCommandWorker.h"
#include "camera/CameraControls.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace divari::test {

struct PropertyCall {
    CameraProperty property;
    int32_t value;
    PropertyMode mode;
    // Compares the mode as well, so the same value sent as Auto and as Manual counts as two
    // different calls.
    bool operator==(const PropertyCall &) const = default;
};

class RecordingCameraDevice final : public ControlOnlyCamera {
public:
    RecordingCameraDevice() : ControlOnlyCamera({"recording", "0"}) {}
    // Keeps repeated values too and never fails; the latest value per property is what
    // getProperty() returns.
    bool setProperty(CameraProperty property, int32_t value, PropertyMode mode) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({property, value, mode});
        values_[property] = value;
        return true;
    }
    std::optional<int32_t> getProperty(CameraProperty property) override
    {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(property);
        // Empty for a property never set. The explicit optional gives both branches a common type.
        return found == values_.end() ? std::nullopt : std::optional<int32_t>(found->second);
    }
    bool pushWhiteBalance() override
    {
        std::lock_guard lock(mutex_);
        ++pushes_;
        return true;
    }

    std::vector<PropertyCall> calls() const
    {
        // The copy is made under the lock, so a caller can walk it while the worker adds more.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int pushes() const
    {
        std::lock_guard lock(mutex_);
        return pushes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PropertyCall> calls_;
    std::map<CameraProperty, int32_t> values_;
    int pushes_ = 0;
};

// Time of the worker's pacing that moves only when the worker sleeps; a
// closed gate holds the worker in its sleep, so that posts meanwhile meet
// a waiting report.
class WorkerClock {
public:
    using TimePoint = CameraCommandWorker::Clock::time_point;

    // Both functions hold `this`, so the clock has to outlive the worker that uses them.
    CameraCommandWorker::Timing timing()
    {
        return {[this] { return now(); }, [this](TimePoint due) { sleepUntil(due); }};
    }
    TimePoint now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Holds the worker at its next sleep; a report already past its sleep still goes out.
    void closeGate()
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
    }
    void openGate()
    {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        // Notified after the lock is released, so the woken worker does not block on it at once.
        changed_.notify_all();
    }
    // The worker sleeps in the closed gate.
    bool sleeping() const
    {
        // With the gate open, the flag is set and cleared under one hold of the lock, so a short
        // sleep is never seen here.
        std::lock_guard lock(mutex_);
        return sleeping_;
    }

private:
    void sleepUntil(TimePoint due)
    {
        std::unique_lock lock(mutex_);
        sleeping_ = true;
        changed_.wait(lock, [this] { return gateOpen_; });
        sleeping_ = false;
        // Time never runs backwards: a due time already past leaves the clock where it is.
        if (due > now_)
            now_ = due;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // One hour past the epoch, so a default-constructed time point lies well in the past.
    TimePoint now_{std::chrono::hours(1)};
    bool gateOpen_ = true;
    bool sleeping_ = false;
};

struct SentReport {
    std::vector<uint8_t> bytes;
    CameraCommandWorker::Clock::time_point at;
};

class ReportRecorder {
public:
    explicit ReportRecorder(const WorkerClock &clock) : clock_(clock) {}
    bool write(std::span<const uint8_t> report)
    {
        std::lock_guard lock(mutex_);
        // Copies the bytes, as a span does not own them. The clock's mutex is taken inside this
        // one; the clock never calls back, so the two cannot deadlock.
        sent_.push_back({std::vector<uint8_t>(report.begin(), report.end()), clock_.now()});
        return true;
    }
    std::vector<SentReport> sent() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::vector<uint8_t>> bytes() const
    {
        std::vector<std::vector<uint8_t>> all;
        // sent() does the locking. Taking the mutex here as well would deadlock, because
        // std::mutex is not recursive.
        for (const SentReport &report : sent())
            all.push_back(report.bytes);
        return all;
    }

private:
    const WorkerClock &clock_;
    mutable std::mutex mutex_;
    std::vector<SentReport> sent_;
};

} // namespace divari::test
