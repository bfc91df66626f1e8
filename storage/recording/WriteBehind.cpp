/*
 * Takes a file's writes off the caller's thread through a queue of chunks. put() appends bytes to
 * the last waiting chunk or opens a new one; Loop() takes chunks from the front and Store() writes
 * each with the mutex released. queued_ wakes the worker, taken_ wakes callers waiting in put() or
 * drain(). The first error is kept, empties the queue and makes later put() calls return false.
 */
#include "storage/recording/WriteBehind.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace divari {
namespace {

// Bytes that follow each other are stored with one write(2) of up to this
// much; the buffers are kept for reuse, so the muxer's small writes cost no
// allocation.
constexpr std::size_t kChunkBytes = 256 << 10;
// Kept after the drive caught up again: what a steady recording uses.
constexpr std::size_t kSpareChunks = 8;

} // namespace

// A budget smaller than one chunk is raised to kChunkBytes.
WriteBehind::WriteBehind(const AviFileOps &ops, int fd, std::size_t budget)
    : ops_(ops), fd_(fd), budget_(std::max(budget, kChunkBytes))
{
    thread_ = std::thread([this] { Loop(); });
}

WriteBehind::~WriteBehind()
{
    finish();
}

bool WriteBehind::put(int64_t at, const uint8_t *data, std::size_t size)
{
    std::unique_lock lock(mutex_);
    while (size > 0) {
        if (error_ != 0 || finishing_)
            return false;
        Chunk *last = waiting_.empty() ? nullptr : &waiting_.back();
        // Bytes join the last chunk only if they start where it ends: after 100 bytes at 0, a put
        // at 100 joins, while one at 40 opens a new chunk. A chunk the worker has taken is no
        // longer in waiting_, so it cannot grow while it is written.
        if (!last || last->at + int64_t(last->bytes.size()) != at || last->bytes.size() >= kChunkBytes) {
            taken_.wait(lock, [this] { return waitingBytes_ < budget_ || error_ != 0; });
            if (error_ != 0)
                return false;
            Chunk chunk;
            chunk.at = at;
            if (!spare_.empty()) {
                chunk.bytes = std::move(spare_.back());
                spare_.pop_back();
            } else {
                chunk.bytes.reserve(kChunkBytes);
            }
            waiting_.push_back(std::move(chunk));
            last = &waiting_.back();
        }
        // Fills the chunk up and leaves the rest to the next round: with 144 bytes of room, a put
        // of 1000 stores 144 here and 856 in another chunk.
        const std::size_t n = std::min(size, kChunkBytes - std::min(kChunkBytes, last->bytes.size()));
        last->bytes.insert(last->bytes.end(), data, data + n);
        waitingBytes_ += n;
        accepted_ += n;
        highWater_ = std::max(highWater_, waitingBytes_);
        data += n;
        at += int64_t(n);
        size -= n;
    }
    lock.unlock();
    queued_.notify_one();
    return true;
}

bool WriteBehind::drain()
{
    std::unique_lock lock(mutex_);
    // storing_ is needed because the chunk being written has already left waiting_; an empty queue
    // alone would end the wait too early.
    taken_.wait(lock, [this] { return (waiting_.empty() && !storing_) || error_ != 0; });
    return error_ == 0;
}

void WriteBehind::finish()
{
    drain();
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

int WriteBehind::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

int64_t WriteBehind::failedAt() const
{
    std::lock_guard lock(mutex_);
    return failedAt_;
}

int64_t WriteBehind::end() const
{
    std::lock_guard lock(mutex_);
    return end_;
}

uint64_t WriteBehind::accepted() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

uint64_t WriteBehind::stored() const
{
    std::lock_guard lock(mutex_);
    return stored_;
}

std::size_t WriteBehind::waitingHighWater() const
{
    std::lock_guard lock(mutex_);
    return highWater_;
}

void WriteBehind::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return !waiting_.empty() || finishing_; });
        // finishing_ alone does not end the thread: chunks still waiting are stored first.
        if (waiting_.empty())
            return;
        Chunk chunk = std::move(waiting_.front());
        waiting_.pop_front();
        storing_ = true;
        lock.unlock();
        const bool stored = Store(chunk);
        lock.lock();
        storing_ = false;
        // Taken off only after the write, so the chunk being stored still counts against the
        // budget.
        waitingBytes_ -= chunk.bytes.size();
        if (stored)
            stored_ += chunk.bytes.size();
        if (spare_.size() < kSpareChunks) {
            // clear() keeps the capacity, so put() can fill the buffer again without allocating.
            chunk.bytes.clear();
            spare_.push_back(std::move(chunk.bytes));
        }
        if (!stored) {
            // Nothing after a failed write reaches the file.
            for (Chunk &dropped : waiting_)
                waitingBytes_ -= dropped.bytes.size();
            waiting_.clear();
        }
        taken_.notify_all();
    }
}

bool WriteBehind::Store(const Chunk &chunk)
{
    const uint8_t *data = chunk.bytes.data();
    std::size_t left = chunk.bytes.size();
    int64_t at = chunk.at;
    // Locks the mutex itself, since Store() runs with it released. `at` is captured by reference
    // and so names the first byte not taken, even after partial writes.
    const auto fail = [&](int error) {
        std::lock_guard lock(mutex_);
        error_ = error != 0 ? error : EIO;
        failedAt_ = at;
        position_ = -1;
        return false;
    };
    // Chunks that follow each other need no seek; one for an earlier or later place does.
    if (position_ != at) {
        if (ops_.lseek(fd_, off_t(at), SEEK_SET) != off_t(at))
            return fail(errno);
        position_ = at;
    }
    while (left > 0) {
        const ssize_t n = ops_.write(fd_, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A regular file that takes nothing without an error has no room.
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        // A write may take only part: after 100 of 300 bytes, the next round writes the other 200
        // from at + 100.
        data += n;
        left -= std::size_t(n);
        at += n;
        std::lock_guard lock(mutex_);
        position_ = at;
        // The maximum keeps a rewrite of an earlier place from moving the end back.
        end_ = std::max(end_, at);
    }
    return true;
}

} // namespace divari
