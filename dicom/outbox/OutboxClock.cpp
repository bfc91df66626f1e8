/*
 * Reads the system time and turns a deadline into a bounded wait.
 */
#include "dicom/outbox/OutboxClock.h"

#include <chrono>

namespace divari {

QDateTime SystemOutboxClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

void SystemOutboxClock::waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                                  const QDateTime &deadline)
{
    if (!deadline.isValid()) {
        wake.wait(lock);
        return;
    }
    // A deadline 1500 ms ahead becomes a 1500 ms wait; an overdue one returns without releasing
    // the lock.
    const qint64 milliseconds = now().msecsTo(deadline);
    if (milliseconds <= 0)
        return;
    wake.wait_for(lock, std::chrono::milliseconds(milliseconds));
}

} // namespace divari
