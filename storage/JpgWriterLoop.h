#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace divari {

class StillWriter;

// A sleep that the owner can cut short when the thread must end.
class PollSleeper {
public:
    // Sleeps for `period` or until wake(); returns at once after wake().
    void sleepFor(std::chrono::milliseconds period);
    void wake();
    void reset();

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool awake_ = false;
};

// What the JPEG writer thread polls. The flags belong to the main window and
// the shared frame state.
struct JpgWriterContext {
    std::atomic<int32_t> &run;          // m_bJpgThreadRun
    std::atomic<int32_t> &request;      // m_bJpgRequest
    std::atomic<int32_t> &jpgHold;      // g_bJpgHold
    std::atomic<int32_t> &captureSlot;  // g_nCaptureSlot
    std::atomic<int32_t> &newFrame;     // g_bNewFrame
    StillWriter *writer;                // null until stills can be written
    PollSleeper &sleeper;
};

constexpr std::chrono::milliseconds kJpgPollPeriod{300};

// The JPEG writer thread's loop: while running, a pending hold with a
// request saves the held frame (once the frame in flight has been processed)
// and loops at once; a hold without a request is released. Between rounds it
// sleeps 300 ms.
void RunJpgWriterLoop(JpgWriterContext context);

} // namespace divari
