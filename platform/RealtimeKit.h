#pragma once

#include <cstdint>

class QDBusConnection;

namespace divari {

// The desktop's real-time broker (RealtimeKit, as the audio servers use it):
// grants an ordinary user's thread a real-time priority that the kernel
// refuses to grant directly. Before asking, caps this process's
// RLIMIT_RTTIME at the broker's limit (CapRealtimeCpuTime), which the broker
// requires, so that a real-time thread that never blocks is stopped by the
// kernel.
// True when the thread `threadId` (a kernel thread id of this process) now
// runs at round-robin `priority`; false when there is no broker on `bus`,
// its limits do not allow `priority`, or it refuses. Waits at most
// `timeoutMs` for each answer.
bool AskRealtimeKit(const QDBusConnection &bus, std::uint64_t threadId, std::uint32_t priority,
                    int timeoutMs = 1000);

// Asks the broker for a nice value of `nice` (negative) for the thread
// `threadId` of this process, never below its MinNiceLevel. True when the
// thread now runs at that nice value.
bool AskRealtimeKitHighPriority(const QDBusConnection &bus, std::uint64_t threadId, std::int32_t nice,
                                int timeoutMs = 1000);

// Caps the real-time CPU time a thread of this process may use without
// blocking (RLIMIT_RTTIME): the hard limit at most `maxMicroseconds`, the
// soft limit at half the hard one, so that a thread that runs past it gets
// SIGXCPU and can drop itself (InstallRealtimeOverrunGuard) well before the
// kernel kills the program at the hard limit. Lowers limits, never raises
// them. False when the system refuses.
bool CapRealtimeCpuTime(std::uint64_t maxMicroseconds);

// The soft limit that goes with a hard limit of real-time CPU time.
constexpr std::uint64_t SoftRealtimeCpuTime(std::uint64_t hardMicroseconds)
{
    return hardMicroseconds / 2;
}

} // namespace divari
