#pragma once

#include "storage/recording/AviH264Writer.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace divari::test {

// The AVI writer's file operations on the real file, with faults a test
// switches on: writes that fail once the file would grow past a size, syncs
// that fail, and syncs held until the test lets them go. Any thread.
class FileFaults {
public:
    FileFaults() : state_(std::make_shared<State>()) {}

    std::shared_ptr<const AviFileOps> ops() const
    {
        AviFileOps ops = SystemAviFileOps();
        const AviFileOps system = SystemAviFileOps();
        std::shared_ptr<State> state = state_;
        ops.write = [state, system](int fd, const void *data, std::size_t size) -> ssize_t {
            {
                std::unique_lock lock(state->mutex);
                ++state->writes;
                state->changed.notify_all();
                // The limit only keeps a writer that waits for the drive
                // from hanging its test: then the hold ends.
                if (!state->changed.wait_for(lock, std::chrono::seconds(20),
                                             [&] { return !state->holdWrites; }))
                    state->holdWrites = false;
                const off_t at = system.lseek(fd, 0, SEEK_CUR);
                if (state->writeError != 0 && int64_t(at) + int64_t(size) > state->writeLimit) {
                    errno = state->writeError;
                    return -1;
                }
            }
            const ssize_t written = system.write(fd, data, size);
            std::lock_guard lock(state->mutex);
            ++state->writesDone;
            return written;
        };
        ops.fdatasync = [state, system](int fd) {
            std::unique_lock lock(state->mutex);
            ++state->syncsEntered;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return !state->holdSyncs; });
            if (state->syncError != 0) {
                errno = state->syncError;
                return -1;
            }
            lock.unlock();
            return system.fdatasync(fd);
        };
        return std::make_shared<const AviFileOps>(std::move(ops));
    }

    // Writes that would take the file past `bytes` fail with `error` (a
    // drive with that much room, or a file-size limit there); below it
    // the file still takes writes.
    void failWritesPast(int64_t bytes, int error)
    {
        std::lock_guard lock(state_->mutex);
        state_->writeLimit = bytes;
        state_->writeError = error;
    }
    void failSyncs(int error)
    {
        std::lock_guard lock(state_->mutex);
        state_->syncError = error;
    }
    // While held, a write waits, as every writer of a drive does that
    // another program fills; writes() counts those that began,
    // writesDone() those that got through.
    void holdWrites(bool hold)
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->holdWrites = hold;
        }
        state_->changed.notify_all();
    }
    // Waits until more than `count` writes have begun; false after `limit`.
    bool waitForWritesBeyond(int count, std::chrono::milliseconds limit) const
    {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->writes > count; });
    }
    int writesDone() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->writesDone;
    }
    // While held, a sync waits; syncsEntered() counts those that began.
    void holdSyncs(bool hold)
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->holdSyncs = hold;
        }
        state_->changed.notify_all();
    }
    // Waits until more than `count` syncs have begun; false after `limit`.
    bool waitForSyncsBeyond(int count, std::chrono::milliseconds limit) const
    {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->syncsEntered > count; });
    }
    int syncsEntered() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->syncsEntered;
    }
    int writes() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->writes;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int64_t writeLimit = 0;
        int writeError = 0;
        int syncError = 0;
        bool holdSyncs = false;
        bool holdWrites = false;
        int syncsEntered = 0;
        int writes = 0;
        int writesDone = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace divari::test
