#pragma once

#include "storage/recording/AviH264Writer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace divari {

// Stores a file's bytes on a thread of its own, in the order they were
// given: while the kernel throttles every writer of a drive that another
// program fills with unsynced data, one write(2) can wait for seconds, and
// the encoder must not wait that long. At most `budget` bytes wait for the
// drive; put() waits only when that much is still waiting.
//
// Only this thread moves the file's position while it runs. After the
// first failed write nothing more reaches the file.
class WriteBehind {
public:
    WriteBehind(const AviFileOps &ops, int fd, std::size_t budget);
    // finish()
    ~WriteBehind();
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // Queues `size` bytes for place `at` of the file. False once a write
    // has failed.
    bool put(int64_t at, const uint8_t *data, std::size_t size);
    // Waits until every byte put so far is in the file or a write failed;
    // true when all of them are.
    bool drain();
    // drain(), then ends the thread; idempotent.
    void finish();

    // The errno of the first failed write; 0 while all succeeded.
    int error() const;
    // Where the first failed write was to store its first byte not taken.
    int64_t failedAt() const;
    // The furthest byte stored in the file.
    int64_t end() const;
    // Bytes put so far, and of those the bytes the file has taken: every
    // byte put before the file took its last is in the file too.
    uint64_t accepted() const;
    uint64_t stored() const;
    // The most bytes that waited for the drive at once.
    std::size_t waitingHighWater() const;

private:
    struct Chunk {
        int64_t at = 0;
        std::vector<uint8_t> bytes;
    };
    void Loop();
    bool Store(const Chunk &chunk);

    const AviFileOps &ops_;
    const int fd_;
    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable taken_;
    std::deque<Chunk> waiting_;
    std::vector<std::vector<uint8_t>> spare_;
    std::size_t waitingBytes_ = 0;
    std::size_t highWater_ = 0;
    uint64_t accepted_ = 0;
    uint64_t stored_ = 0;
    bool storing_ = false;
    bool finishing_ = false;
    int error_ = 0;
    int64_t failedAt_ = 0;
    int64_t end_ = 0;
    int64_t position_ = -1; // the file's, as this thread left it; -1: unknown
    std::thread thread_;
};

} // namespace divari
