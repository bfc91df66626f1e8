#pragma once

#include "dicom/outbox/OutboxClock.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace divari::test {

// A clock that stands still until the test advances it. The worker's waits
// end only by a notify or an advance past their deadline; the test sees
// whether the worker sleeps and until when.
class TestOutboxClock final : public OutboxClock {
public:
    explicit TestOutboxClock(QDateTime start) : now_(std::move(start)) {}

    QDateTime now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                   const QDateTime &deadline) override
    {
        {
            std::lock_guard own(mutex_);
            if (deadline.isValid() && now_ >= deadline)
                return;
            waiter_ = Waiter{lock.mutex(), &wake};
            deadline_ = deadline;
            ++waits_;
        }
        // advance() takes the waiter's mutex to notify, so it cannot slip in
        // between the look above and this wait.
        wake.wait(lock);
        std::lock_guard own(mutex_);
        waiter_ = Waiter{};
    }

    // Not while the outbox is being destroyed on another thread.
    void advance(std::chrono::seconds by)
    {
        Waiter waiter;
        {
            std::lock_guard own(mutex_);
            now_ = now_.addSecs(by.count());
            waiter = waiter_;
        }
        if (waiter.mutex) {
            std::lock_guard lock(*waiter.mutex);
            waiter.wake->notify_all();
        }
    }

    // Until when the worker sleeps (invalid: until woken); none while it is
    // awake.
    std::optional<QDateTime> sleepingUntil() const
    {
        std::lock_guard own(mutex_);
        if (!waiter_.mutex)
            return std::nullopt;
        return deadline_;
    }

    // Waits begun so far: one more after an event proves the worker looked.
    uint64_t waits() const
    {
        std::lock_guard own(mutex_);
        return waits_;
    }

private:
    struct Waiter {
        std::mutex *mutex = nullptr;
        std::condition_variable *wake = nullptr;
    };
    mutable std::mutex mutex_;
    QDateTime now_;
    Waiter waiter_;
    QDateTime deadline_;
    uint64_t waits_ = 0;
};

} // namespace divari::test
