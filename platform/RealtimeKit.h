#pragma once

#include <cstdint>

class QDBusConnection;

namespace divari {

// The desktop's real-time broker (RealtimeKit, as the audio servers use it):
// grants an ordinary user's thread a real-time priority that the kernel
// refuses to grant directly. Before asking, lowers this process's
// RLIMIT_RTTIME to the broker's limit, which the broker requires, so that a
// real-time thread that never blocks is stopped by the kernel.
// True when the thread `threadId` (a kernel thread id of this process) now
// runs at round-robin `priority`; false when there is no broker on `bus`,
// its limits do not allow `priority`, or it refuses. Waits at most
// `timeoutMs` for each answer.
bool AskRealtimeKit(const QDBusConnection &bus, std::uint64_t threadId, std::uint32_t priority,
                    int timeoutMs = 1000);

} // namespace divari
