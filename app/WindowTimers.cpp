/*
 * Owns one QTimer per id and routes ticks and reports to the installed handlers through OnTimer.
 * Ids split into two kinds: plain timers are active while their QTimer runs, while report timers
 * are active while listed in started_ and may have an idle QTimer. Calls from other threads are
 * posted to this object's thread, where the state is then checked.
 */
#include "app/WindowTimers.h"

#include "platform/QueuedCall.h"

#include <QThread>
#include <QTimer>

#include <array>
#include <utility>

namespace divari {

namespace {

constexpr std::array<std::pair<int, int>, 5> kPeriods = {{
    {WindowTimers::kStatus, 1000},
    {WindowTimers::kCameraButtons, 500},
    {WindowTimers::kCameraKeys, 1},
    {WindowTimers::kFootSwitch, 1},
    {WindowTimers::kStrobe, 1},
}};

} // namespace

WindowTimers::WindowTimers(QObject *parent) : QObject(parent)
{
    for (const auto &[id, period] : kPeriods) {
        auto *timer = new QTimer(this);
        timer->setInterval(period);
        timer->setTimerType(period < 20 ? Qt::PreciseTimer : Qt::CoarseTimer);
        // The init-capture copies the id, since before C++20 a structured binding cannot be
        // captured by its plain name.
        connect(timer, &QTimer::timeout, this, [this, id = id] { OnTimer(id); });
        timers_[id] = timer;
    }
}

bool WindowTimers::runsOnReports(int id)
{
    return id == kCameraKeys || id == kFootSwitch || id == kStrobe;
}

int WindowTimers::periodOf(int id)
{
    for (const auto &[timerId, period] : kPeriods)
        if (timerId == id)
            return period;
    return 0;
}

void WindowTimers::setHandler(int id, std::function<void()> handler)
{
    handlers_[id] = std::move(handler);
}

void WindowTimers::start(int id)
{
    // A QTimer may be started only from its own thread; the posted call enters start again and
    // passes this check.
    if (QThread::currentThread() != thread()) {
        PostQueued(this, [this, id] { start(id); });
        return;
    }
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    if (!runsOnReports(id)) {
        found->second->start();
        return;
    }
    // The strobe's sequence starts with the light: it ticks from the start.
    started_.insert(id);
    if (id == kStrobe)
        found->second->start();
    else
        notify(id);
}

void WindowTimers::stop(int id)
{
    if (QThread::currentThread() != thread()) {
        PostQueued(this, [this, id] { stop(id); });
        return;
    }
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    // A run still queued by notify finds the id gone and does nothing, unless the timer was
    // started again meanwhile.
    started_.erase(id);
    found->second->stop();
}

void WindowTimers::notify(int id)
{
    // Always through the event loop: the handler never runs inside the
    // caller's own step, and a report handed over after a tick that found
    // none still gets its run.
    PostQueued(this, [this, id] {
        // Checked when the call runs, not when it is posted. Plain timers never enter started_, so
        // notifying them has no effect.
        if (started_.count(id) != 0 && !isTicking(id))
            OnTimer(id);
    });
}

void WindowTimers::setTicking(int id, bool ticking)
{
    const auto found = timers_.find(id);
    // Asking for the state already held returns here, so a repeated false posts no extra run.
    if (found == timers_.end() || started_.count(id) == 0 || ticking == found->second->isActive())
        return;
    if (ticking) {
        found->second->start();
        return;
    }
    found->second->stop();
    // A report that came while the ticks ran waits for no tick now.
    notify(id);
}

bool WindowTimers::isTicking(int id) const
{
    const auto found = timers_.find(id);
    return found != timers_.end() && found->second->isActive();
}

bool WindowTimers::isActive(int id) const
{
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return false;
    return runsOnReports(id) ? started_.count(id) != 0 : found->second->isActive();
}

void WindowTimers::OnTimer(int id)
{
    // An id may have no handler, or an empty one, which would throw if called.
    const auto found = handlers_.find(id);
    if (found != handlers_.end() && found->second)
        found->second();
}

} // namespace divari
