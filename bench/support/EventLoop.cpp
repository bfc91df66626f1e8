/*
 * Keeps Qt events flowing on the calling thread while a benchmark waits, either for a fixed time
 * or until a condition holds.
 */
#include "bench/support/EventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace divari::bench {

void RunEventsFor(double seconds)
{
    QEventLoop loop;
    // Fractions of a millisecond are cut off: 0.0125 s waits 12 ms.
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
    loop.exec();
}

bool RunEventsUntil(const std::function<bool()> &done, double timeoutSeconds, std::chrono::microseconds pause)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(timeoutSeconds));
    // Tested before the deadline, so a condition that already holds succeeds even with a zero
    // timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(pause);
    }
    return true;
}

} // namespace divari::bench
