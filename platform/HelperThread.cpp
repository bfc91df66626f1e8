#include "platform/HelperThread.h"

#include "platform/ThreadPriority.h"

#include <algorithm>
#include <chrono>

#include <pthread.h>

namespace divari {

namespace {

// How long the helper keeps watching for more work before it sleeps: one
// frame's work comes in several offers (the decode, the grabber's rows, the
// display's copy and scaling) microseconds apart, and a core that has gone
// to sleep is slow to wake, in a VM by far.
constexpr auto kWatch = std::chrono::microseconds(300);
// How long the caller spins for a helper that is finishing its last piece
// before it sleeps until the helper is done.
constexpr auto kFinishSpin = std::chrono::microseconds(50);

inline void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins while `keepGoing()` for at most `limit`; the clock is read every
// few rounds only.
template <class Condition>
void SpinWhile(Condition keepGoing, std::chrono::microseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned round = 1; keepGoing(); ++round) {
        if (round % 32 == 0 && std::chrono::steady_clock::now() >= until)
            return;
        Relax();
    }
}

} // namespace

HelperThread::HelperThread()
{
    thread_ = std::thread([this] { Loop(); });
    pthread_setname_np(thread_.native_handle(), kHelperThreadName);
}

HelperThread::~HelperThread()
{
    state_.store(kStop, std::memory_order_release);
    state_.notify_one();
    thread_.join();
}

void HelperThread::share(const std::function<void(bool onHelper)> &work)
{
    if (busy_.exchange(true, std::memory_order_acquire)) {
        work(false);
        return;
    }
    work_ = &work;
    placement_.keepOffCallersCpu(thread_.native_handle());
    state_.store(kOffered, std::memory_order_release);
    state_.notify_one();
    work(false);
    uint32_t offered = kOffered;
    if (!state_.compare_exchange_strong(offered, kIdle, std::memory_order_acq_rel)) {
        // The helper took it: it is on its last claimed piece at most.
        SpinWhile([this] { return state_.load(std::memory_order_acquire) != kDone; }, kFinishSpin);
        for (uint32_t now; (now = state_.load(std::memory_order_acquire)) != kDone;)
            state_.wait(now, std::memory_order_acquire);
        state_.store(kIdle, std::memory_order_relaxed);
    }
    busy_.store(false, std::memory_order_release);
}

void HelperThread::Loop()
{
    // It does the frame's work with the streaming thread: as far ahead.
    RaiseThreadPriority();
    for (;;) {
        uint32_t seen = kIdle;
        SpinWhile(
            [this, &seen] {
                seen = state_.load(std::memory_order_acquire);
                return seen != kOffered && seen != kStop;
            },
            kWatch);
        if (seen == kStop)
            return;
        if (seen != kOffered) {
            state_.wait(seen, std::memory_order_acquire);
            continue;
        }
        if (!state_.compare_exchange_strong(seen, kRunning, std::memory_order_acq_rel))
            continue;
        (*work_)(true);
        state_.store(kDone, std::memory_order_release);
        state_.notify_one();
    }
}

void ShareRows(HelperThread *helper, int count, int piece, const std::function<void(int begin, int end)> &rows)
{
    if (count <= 0 || piece <= 0)
        return;
    std::atomic<int> next{0};
    const auto work = [&](bool) {
        for (int begin; (begin = next.fetch_add(piece, std::memory_order_relaxed)) < count;)
            rows(begin, std::min(begin + piece, count));
    };
    if (helper && count > piece)
        helper->share(work);
    else
        work(false);
}

} // namespace divari
