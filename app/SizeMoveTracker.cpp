/*
 * Turns a stream of geometry changes into one enter call and one exit call per drag. The
 * single-shot timer doubles as the drag state: frameChanged restarts it, and quietTimeout either
 * re-arms it or ends the drag.
 */
#include "app/SizeMoveTracker.h"

#include <chrono>
#include <utility>

namespace divari {

SizeMoveTracker::SizeMoveTracker(std::function<void()> enter, std::function<void()> exit, int quietMs,
                                 QObject *parent, MsClock clock)
    : QObject(parent), enter_(std::move(enter)), exit_(std::move(exit)), quietMs_(quietMs), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        };
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, [this] { quietTimeout(); });
}

void SizeMoveTracker::frameChanged()
{
    // Must be read before start(), which makes the timer active.
    const bool starting = !quiet_.isActive();
    lastChange_ = clock_();
    quiet_.start(quietMs_);
    if (starting)
        enter_();
}

void SizeMoveTracker::quietTimeout()
{
    // The timer only wakes us; the clock says whether the while has passed.
    const int64_t quietFor = clock_() - lastChange_;
    if (quietFor < quietMs_) {
        // With quietMs_ at 300 and 120 ms passed, it waits another 180.
        quiet_.start(static_cast<int>(quietMs_ - quietFor));
        return;
    }
    exit_();
}

} // namespace divari
