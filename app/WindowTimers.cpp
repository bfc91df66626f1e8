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
        connect(timer, &QTimer::timeout, this, [this, id = id] { OnTimer(id); });
        timers_[id] = timer;
    }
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
    onTimerThread(id, [](QTimer &timer) { timer.start(); });
}

void WindowTimers::stop(int id)
{
    onTimerThread(id, [](QTimer &timer) { timer.stop(); });
}

void WindowTimers::onTimerThread(int id, void (*action)(QTimer &))
{
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    QTimer *timer = found->second;
    if (QThread::currentThread() != thread()) {
        PostQueued(this, [timer, action] { action(*timer); });
        return;
    }
    action(*timer);
}

bool WindowTimers::isActive(int id) const
{
    const auto found = timers_.find(id);
    return found != timers_.end() && found->second->isActive();
}

void WindowTimers::OnTimer(int id)
{
    const auto found = handlers_.find(id);
    if (found != handlers_.end() && found->second)
        found->second();
}

} // namespace divari
