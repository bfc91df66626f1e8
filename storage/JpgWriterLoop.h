#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace divari {

class StillWriter;

// A sleep that the owner can cut short when the thread must end. Tests count
// a loop's rounds by overriding sleepFor and pauseFor.
class PollSleeper {
public:
    virtual ~PollSleeper() = default;
    // Sleeps for `period` or until wake(); returns at once after wake().
    virtual void sleepFor(std::chrono::milliseconds period);
    // A short pause between two looks at a flag; wake() does not cut it.
    virtual void pauseFor(std::chrono::milliseconds period);
    void wake();
    void reset();

    // What tests see of the sleeping thread: the sleeps it began (one that
    // began two after a moment has been round its loop once since), whether
    // it sleeps now, and a hold under which a sleep ends only by wake().
    uint64_t sleepsBegun() const;
    bool sleeping() const;
    void hold(bool held);

private:
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool awake_ = false;
    bool held_ = false;
    bool sleeping_ = false;
    uint64_t sleepsBegun_ = 0;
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
// How often a request looks again whether the frame in flight is done.
constexpr std::chrono::milliseconds kJpgFrameWaitPeriod{1};

// The JPEG writer thread's loop: while running, a pending hold with a
// request saves the held frame (once the frame in flight has been processed)
// and loops at once; a hold without a request is released. Between rounds it
// sleeps 300 ms.
void RunJpgWriterLoop(JpgWriterContext context);

} // namespace divari
