#pragma once

#include "storage/JpgWriterLoop.h"
#include "storage/StorageServices.h"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <functional>

namespace divari {

// What the still saver needs from the window and its frame state. Every hook
// is called on the JPEG writer thread.
struct StillSaverHooks {
    // A copy of the held camera frame (g_JpgMat) once the frame in flight is
    // done; empty when none is held.
    std::function<cv::Mat()> copyHeldFrame;
    // Lets the held frame go, so that the grabber holds the next one.
    std::function<void()> releaseHeldFrame;
    // Names and writes a still, and tells the user when it failed.
    std::function<void(const cv::Mat &)> storeStill;
    // A new still is on the disk (the thumbnail list is rebuilt).
    std::function<void()> stillStored;
    // Capture and Freeze off during a save and its cool-down, on after it.
    std::function<void(bool enabled)> enableStillCommands;
};

// The JPEG writer thread's save step: stores the held camera frame, then
// keeps Capture and Freeze off for a second. Owns the request flag that
// Capture raises and the sleep that closing the window cuts short.
class StillSaver final : public StillWriter {
public:
    // `jpgHold` is the shared hold flag (g_bJpgHold) that each save ends.
    StillSaver(std::atomic<int32_t> &jpgHold, StillSaverHooks hooks);

    // The writer loop's view of this saver: its request, its sleep and the
    // flags of the window (m_bJpgThreadRun) and the frame path.
    JpgWriterContext loopContext(std::atomic<int32_t> &run, std::atomic<int32_t> &captureSlot);

    // m_bJpgRequest: set by Capture or Freeze, cleared by the save. Each
    // setting makes the writer look at once (a save under way, and its
    // cool-down, first run to their end). The hold, when one is set with
    // it, is set first.
    void setRequest(int32_t request)
    {
        request_ = request;
        sleeper_.nudge();
    }
    int32_t request() const { return request_.load(); }

    // Cuts the current and every later sleep short, so that the writer thread
    // ends without waiting out a poll or a cool-down.
    void close() { sleeper_.wake(); }

    // The wait between looks and the sleep after a save (tests watch and
    // hold them).
    PollSleeper &sleeper() { return sleeper_; }

    void SaveHeldFrame() override;

private:
    std::atomic<int32_t> &jpgHold_;
    StillSaverHooks hooks_;
    std::atomic<int32_t> request_{0};
    PollSleeper sleeper_;
};

} // namespace divari
