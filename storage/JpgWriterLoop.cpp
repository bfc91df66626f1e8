/*
 * Puts a worker thread to sleep on one condition variable and wakes it to save held frames. The
 * loop reads its flags without the sleeper's mutex, so a thread already waiting sees a changed
 * flag only after a nudge or wake(). Stopping takes both: run cleared and then wake(), because
 * with run still set a woken sleeper returns at once and the loop spins.
 */
#include "storage/JpgWriterLoop.h"

#include "storage/StorageServices.h"

namespace divari {

void PollSleeper::sleepFor(std::chrono::milliseconds period)
{
    std::unique_lock lock(mutex_);
    ++sleepsBegun_;
    sleeping_ = true;
    woken_.wait_for(lock, period, [this] { return awake_; });
    // Under a hold the sleep outlasts its period, until hold(false) or wake(); without one this
    // passes straight through.
    woken_.wait(lock, [this] { return awake_ || !held_; });
    sleeping_ = false;
}

void PollSleeper::waitForNudge()
{
    std::unique_lock lock(mutex_);
    ++sleepsBegun_;
    sleeping_ = true;
    woken_.wait(lock, [this] { return awake_ || (nudgeTaken_ < nudgeGiven_ && !held_); });
    // Takes all nudges given so far: after nudges 1, 2 and 3 this becomes 3, and the next wait
    // blocks until nudge 4.
    nudgeTaken_ = nudgeGiven_;
    sleeping_ = false;
}

uint64_t PollSleeper::nudge()
{
    uint64_t given = 0;
    {
        std::lock_guard lock(mutex_);
        given = ++nudgeGiven_;
    }
    woken_.notify_all();
    return given;
}

void PollSleeper::wake()
{
    {
        std::lock_guard lock(mutex_);
        awake_ = true;
    }
    woken_.notify_all();
}

void PollSleeper::reset()
{
    std::lock_guard lock(mutex_);
    awake_ = false;
}

uint64_t PollSleeper::sleepsBegun() const
{
    std::lock_guard lock(mutex_);
    return sleepsBegun_;
}

uint64_t PollSleeper::nudgeTaken() const
{
    std::lock_guard lock(mutex_);
    return nudgeTaken_;
}

bool PollSleeper::sleeping() const
{
    std::lock_guard lock(mutex_);
    return sleeping_;
}

void PollSleeper::hold(bool held)
{
    {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    woken_.notify_all();
}

void RunJpgWriterLoop(JpgWriterContext context)
{
    while (context.run.load()) {
        if (context.jpgHold.load() && context.captureSlot.load() >= 0) {
            if (context.request.load()) {
                if (context.writer)
                    context.writer->SaveHeldFrame();
                else
                    context.request.store(0);
                // Looks again without waiting, so a hold whose request has just been cleared is
                // released in the next round.
                continue;
            }
            context.jpgHold.store(0);
        }
        context.sleeper.waitForNudge();
    }
}

} // namespace divari
