#pragma once

#include "hid/HidOps.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace divari {

// One input report as the reader took it from the device: `bytes` holds the
// channel's input report length (byte 0 the report identifier, 0 for a
// device without identifiers; a short report zero-filled, a long one cut),
// `count` how many of them the device delivered.
struct HidReport {
    std::vector<uint8_t> bytes;
    std::size_t count = 0;
};

// How an open ended.
enum class HidOpenStatus {
    Opened,
    Refused,      // no permission to open the node
    Failed,       // the node could not be opened, or its ids or descriptor read
    ThreadFailed, // a worker could not be started
};

struct HidOpenResult {
    HidOpenStatus status = HidOpenStatus::Failed;
    std::string error;        // what went wrong, for the log
    int readThreadError = 0;  // the system's number when the reader could not start
    int writeThreadError = 0; // the same for the writer
};

// An open hidraw node with a reader and a writer thread. The reader hands
// whole reports to the GUI thread one at a time: while one waits unconsumed,
// the next stays in the kernel's queue. The writer sends whole reports: a
// report written while another waits replaces it. A hang-up (unplug) closes
// the channel for its users; the node itself is let go at the next close or
// open. Each cycle of a worker waits at most 25 ms, so closing never waits
// longer for it.
class HidChannel {
public:
    static constexpr int kCycleMs = 25;

    explicit HidChannel(HidOps ops = {});
    ~HidChannel();
    HidChannel(const HidChannel &) = delete;
    HidChannel &operator=(const HidChannel &) = delete;

    // Opens `path` (closing what the channel held), checks that it is the
    // device with these ids, sizes the buffers from its report descriptor
    // and starts the workers.
    HidOpenResult open(const std::string &path, uint16_t vendor, uint16_t product);
    // Stops and joins the workers, then closes the node.
    void close();

    bool isOpen() const { return open_.load(); }
    // Open, and the device still there as the system tells now: a hang-up
    // the reader has not met yet closes the channel here. Owner's thread.
    bool stillOpen();
    // How many times a device was opened in this channel: a report taken
    // under another count than before came from a device opened afresh.
    uint32_t openings() const { return openings_.load(); }
    std::size_t inputLength() const;
    std::size_t outputLength() const;

    // Queues `report` for the writer, zero-padded or cut to the output length;
    // replaces a queued one not yet sent. False when the channel is closed or
    // the device takes no output reports.
    bool writeReport(std::span<const uint8_t> report);
    // A report is queued and the writer has not taken it yet.
    bool writePending() const;
    // The report that arrived, consumed; nothing when none waits.
    std::optional<HidReport> takeReport();
    // Called on the reader thread each time it hands a report over, so that
    // its user takes it at once instead of looking for one on a timer. It
    // runs under the channel's lock: it only passes the news on, and never
    // calls the channel. Once this returns, the one replaced is not called.
    void setReportListener(std::function<void()> listener);

private:
    static void *ReaderBody(void *self);
    static void *WriterBody(void *self);
    void readerLoop();
    void writerLoop();
    // The node went away: the channel closes for its users.
    void hangUp();
    bool stopping() const;

    HidOps ops_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> open_{false};
    std::atomic<uint32_t> openings_{0};

    // Set by open() before the workers start and by close() after they ended.
    int fd_ = -1;
    bool numbered_ = false;
    pthread_t reader_{};
    pthread_t writer_{};
    bool readerRunning_ = false;
    bool writerRunning_ = false;
    std::vector<uint8_t> readBuffer_; // the reader's own
    std::vector<uint8_t> sendBuffer_; // the writer's own

    // Guarded by mutex_.
    bool stop_ = false;
    bool hungUp_ = false;
    std::size_t inputLength_ = 0;
    std::size_t outputLength_ = 0;
    std::vector<uint8_t> input_;
    std::size_t inputCount_ = 0;
    bool inputReady_ = false;
    std::vector<uint8_t> output_;
    bool writePending_ = false;
    std::function<void()> listener_;
};

} // namespace divari
