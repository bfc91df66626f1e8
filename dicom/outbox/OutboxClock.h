#pragma once

#include <QDateTime>

#include <condition_variable>
#include <mutex>

namespace divari {

// The outbox's time: the stamps of its job files and the worker's waits for
// the next job due. Tests hand in one that they advance.
class OutboxClock {
public:
    virtual ~OutboxClock() = default;

    // UTC.
    virtual QDateTime now() const = 0;

    // Waits on `wake` (with `lock` held on entry and on return) until
    // `deadline` (invalid: no limit) or a notify; may return early, the caller
    // looks again.
    virtual void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                           const QDateTime &deadline) = 0;
};

// System time for the stamps; the waits run on the steady clock, so a change
// of the system's time moves a wait's end only by as much as it is re-read.
class SystemOutboxClock final : public OutboxClock {
public:
    QDateTime now() const override;
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                   const QDateTime &deadline) override;
};

} // namespace divari
