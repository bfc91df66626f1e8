#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace divari {

class StillWriter;

// A sleep that the owner can cut short when the thread must end, and a wait
// for work that a nudge ends.
class PollSleeper {
public:
    virtual ~PollSleeper() = default;
    // Sleeps for `period` or until wake(); returns at once after wake(). A
    // nudge does not cut it short.
    virtual void sleepFor(std::chrono::milliseconds period);
    // Waits until nudged or woken; a nudge given before the wait ends it at
    // once, and several nudges before it end one wait.
    void waitForNudge();
    // There is work to look at; returns the nudge's number (from 1).
    uint64_t nudge();
    // Ends the current and every later sleep and wait.
    void wake();
    void reset();

    // What tests see of the sleeping thread: the sleeps and waits it began,
    // whether it sleeps now, the number of the last nudge a wait took (a
    // thread sleeping again after taking a nudge has looked since), and a
    // hold under which a sleep or a wait ends only by wake().
    uint64_t sleepsBegun() const;
    bool sleeping() const;
    uint64_t nudgeTaken() const;
    void hold(bool held);

private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool awake_ = false;
    bool held_ = false;
    bool sleeping_ = false;
    uint64_t sleepsBegun_ = 0;
    uint64_t nudgeGiven_ = 0;
    uint64_t nudgeTaken_ = 0;
};

// What the JPEG writer thread looks at. The flags belong to the main window
// and the shared frame state; the sleeper is nudged whenever the request is
// set.
struct JpgWriterContext {
    std::atomic<int32_t> &run;          // m_bJpgThreadRun
    std::atomic<int32_t> &request;      // m_bJpgRequest
    std::atomic<int32_t> &jpgHold;      // g_bJpgHold
    std::atomic<int32_t> &captureSlot;  // g_nCaptureSlot
    StillWriter *writer;                // null until stills can be written
    PollSleeper &sleeper;
};

// The JPEG writer thread's loop: while running, a pending hold with a
// request saves the held frame and loops at once; a hold without a request
// is released. Between rounds it waits for a nudge.
void RunJpgWriterLoop(JpgWriterContext context);

} // namespace divari
