#include "storage/JpgWriterLoop.h"

#include "storage/StorageServices.h"

#include <thread>

namespace divari {

void PollSleeper::sleepFor(std::chrono::milliseconds period)
{
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, period, [this] { return awake_; });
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

void RunJpgWriterLoop(JpgWriterContext context)
{
    while (context.run.load()) {
        if (context.jpgHold.load() && context.captureSlot.load() >= 0) {
            if (context.request.load()) {
                while (context.newFrame.load() == 1 && context.run.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (context.writer)
                    context.writer->SaveHeldFrame();
                else
                    context.request.store(0);
                continue;
            }
            context.jpgHold.store(0);
        }
        context.sleeper.sleepFor(kJpgPollPeriod);
    }
}

} // namespace divari
