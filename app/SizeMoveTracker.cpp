#include "app/SizeMoveTracker.h"

#include <utility>

namespace divari {

SizeMoveTracker::SizeMoveTracker(std::function<void()> enter, std::function<void()> exit, int quietMs,
                                 QObject *parent)
    : QObject(parent), enter_(std::move(enter)), exit_(std::move(exit))
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietMs);
    connect(&quiet_, &QTimer::timeout, this, [this] { exit_(); });
}

void SizeMoveTracker::frameChanged()
{
    const bool starting = !quiet_.isActive();
    quiet_.start();
    if (starting)
        enter_();
}

} // namespace divari
