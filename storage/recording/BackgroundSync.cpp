/*
 * Runs fdatasync on a worker thread. request() sets a flag under the mutex and wakes Loop(), which
 * syncs with the mutex released, so callers don't wait for the disk.
 */
#include "storage/recording/BackgroundSync.h"

#include <cerrno>

namespace divari {

BackgroundSync::BackgroundSync(const AviFileOps &ops, int fd) : ops_(ops), fd_(fd)
{
    thread_ = std::thread([this] { Loop(); });
}

BackgroundSync::~BackgroundSync()
{
    stop();
}

void BackgroundSync::request()
{
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_one();
}

void BackgroundSync::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void BackgroundSync::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (stopping_)
            return;
        // Cleared before the sync, so a request made while it runs brings one more.
        requested_ = false;
        lock.unlock();
        if (ops_.fdatasync(fd_) != 0) {
            int none = 0;
            // The exchange succeeds only while error_ is 0, which keeps the first errno.
            error_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
        }
        ++completed_;
        lock.lock();
    }
}

} // namespace divari
