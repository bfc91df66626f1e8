#include "platform/QueuedCall.h"

#include <QCoreApplication>
#include <QPointer>

#include <deque>
#include <mutex>

namespace divari {

namespace {

struct PendingCall {
    QPointer<QObject> context;
    std::function<void()> call;
};

// One queue for the process, like the event queue it stands beside.
std::mutex g_pendingMutex;
std::deque<PendingCall> g_pendingCalls;

void RunPendingCalls()
{
    for (;;) {
        PendingCall next;
        {
            std::lock_guard lock(g_pendingMutex);
            if (g_pendingCalls.empty())
                return;
            next = std::move(g_pendingCalls.front());
            g_pendingCalls.pop_front();
        }
        if (next.context)
            next.call();
    }
}

} // namespace

void PostQueued(QObject *context, std::function<void()> call)
{
    {
        std::lock_guard lock(g_pendingMutex);
        g_pendingCalls.push_back({context, std::move(call)});
    }
    // The application object outlives every window, so each call is run.
    // The lambda captures nothing: no data crosses the threads inside Qt.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { RunPendingCalls(); },
                              Qt::QueuedConnection);
}

} // namespace divari
