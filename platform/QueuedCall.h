#pragma once

#include <functional>

class QObject;

namespace divari {

// Runs `call` later on the GUI thread, through the event loop, unless
// `context` (an object of the GUI thread) is gone by then. Any thread.
//
// The call waits in a queue behind a std::mutex instead of travelling inside
// Qt's posted event: Qt hands its events over under its own locks, which a
// ThreadSanitizer build cannot see in the system's Qt, so every queued lambda
// would be reported as a race with the thread that built it.
void PostQueued(QObject *context, std::function<void()> call);

} // namespace divari
