#pragma once

#include "storage/recording/AviH264Writer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace divari {

// Waits for the disk on a thread of its own: while another program writes
// and syncs a large file to the same drive, one fdatasync of the recording
// can take seconds, and the encoder must not wait that long.
//
// The file must stay open until stop() has returned.
class BackgroundSync {
public:
    BackgroundSync(const AviFileOps &ops, int fd);
    // Stops, waiting for a sync under way.
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync &) = delete;
    BackgroundSync &operator=(const BackgroundSync &) = delete;

    // Asks for one fdatasync of what the file holds now; returns at once.
    // Requests made while one runs fold into the next.
    void request();
    // Waits for a sync under way and ends the thread; idempotent.
    void stop();
    // The errno of the first failed sync; 0 while all succeeded.
    int error() const { return error_.load(); }
    // Syncs done so far.
    int completed() const { return completed_.load(); }

private:
    void Loop();

    const AviFileOps &ops_;
    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    std::atomic<int> error_{0};
    std::atomic<int> completed_{0};
    std::thread thread_;
};

} // namespace divari
