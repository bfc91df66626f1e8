#include "platform/ThreadPriority.h"

#include "platform/RealtimeKit.h"

#include <QDBusConnection>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace divari {

namespace {

constexpr int kNicerValue = -5;
std::atomic<bool> g_overrunReported{false};

// Runs on the thread that ran past the limit: the kernel sends SIGXCPU to
// the thread that is running when it counts. Only system calls here.
void OnRealtimeOverrun(int)
{
    const int savedErrno = errno;
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_RR || policy == SCHED_FIFO) {
        const sched_param normal{};
        if (sched_setscheduler(0, SCHED_OTHER, &normal) == 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNicerValue);
        // The kernel moved the soft limit a second on; put it back so that
        // the next overrun warns again before the hard limit kills.
        rlimit limit{};
        if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY) {
            limit.rlim_cur = static_cast<rlim_t>(SoftRealtimeCpuTime(limit.rlim_max));
            setrlimit(RLIMIT_RTTIME, &limit);
        }
        if (!g_overrunReported.exchange(true)) {
            constexpr char kMessage[] = "divari: a real-time thread ran past its CPU time limit without "
                                        "waiting; it goes on at normal priority\n";
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        }
    } else {
        // Not a real-time overrun: the process's CPU time limit
        // (RLIMIT_CPU), which ends the program as it would without the guard.
        signal(SIGXCPU, SIG_DFL);
        raise(SIGXCPU);
    }
    errno = savedErrno;
}

std::mutex g_raisedMutex;
std::set<pid_t> g_raisedThreads;

// A raised thread's id leaves the record when the thread ends, before the
// kernel can give the id to another thread.
struct RaisedThreadRecord {
    pid_t id = 0;
    void take()
    {
        id = gettid();
        std::lock_guard lock(g_raisedMutex);
        g_raisedThreads.insert(id);
    }
    ~RaisedThreadRecord()
    {
        if (id == 0)
            return;
        std::lock_guard lock(g_raisedMutex);
        g_raisedThreads.erase(id);
    }
};

RaisedPriority Recorded(RaisedPriority raised)
{
    static thread_local RaisedThreadRecord record;
    if (raised != RaisedPriority::Normal && record.id == 0)
        record.take();
    return raised;
}

// Without real-time rights a lower nice value may still be granted
// (RLIMIT_NICE, or the broker); on Linux it holds for this thread only, and
// with the flag its children start at nice 0.
RaisedPriority Nicer()
{
    const sched_param normal{};
    sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal);
    errno = 0;
    if (nice(kNicerValue) != -1 || errno == 0)
        return RaisedPriority::Nicer;
    if (AskRealtimeKitHighPriority(QDBusConnection::systemBus(), static_cast<std::uint64_t>(gettid()),
                                   kNicerValue))
        return RaisedPriority::Nicer;
    return RaisedPriority::Normal;
}

RaisedPriority Raise()
{
    // Every thread this one starts (a library's pool, a simulated camera)
    // begins at normal priority: a pool that inherits a real-time class
    // spins in sched_yield on every core and starves the recorder. The
    // broker sets the same flag itself.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return RaisedPriority::RealTime;
    // An ordinary user of a desktop gets it through the system's broker.
    if (AskRealtimeKit(QDBusConnection::systemBus(), static_cast<std::uint64_t>(gettid()),
                       static_cast<std::uint32_t>(param.sched_priority)))
        return RaisedPriority::RealTime;
    return Nicer();
}

} // namespace

void InstallRealtimeOverrunGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGXCPU, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            return;
        struct sigaction guard {};
        guard.sa_handler = OnRealtimeOverrun;
        sigemptyset(&guard.sa_mask);
        guard.sa_flags = SA_RESTART;
        sigaction(SIGXCPU, &guard, nullptr);
    });
}

RaisedPriority RaiseThreadPriority()
{
    InstallRealtimeOverrunGuard();
    return Recorded(Raise());
}

RaisedPriority FavourThreadPriority()
{
    return Recorded(Nicer());
}

std::vector<pid_t> RaisedThreadIds()
{
    std::lock_guard lock(g_raisedMutex);
    return {g_raisedThreads.begin(), g_raisedThreads.end()};
}

void LowerThreadPriority()
{
    // Nice 19 rather than SCHED_IDLE: on a busy machine an idle-class thread
    // may wait so long for a core that closing the window waits for it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    // ioprio_set(IOPRIO_WHO_PROCESS, this thread, IOPRIO_CLASS_IDLE): glibc
    // has no wrapper.
    constexpr int kWhoProcess = 1;
    constexpr int kClassIdle = 3;
    constexpr int kClassShift = 13;
    syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(gettid()), kClassIdle << kClassShift);
}

bool ThreadScheduling::realTime() const
{
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

std::vector<ThreadScheduling> ThreadsOfThisProcess()
{
    std::vector<ThreadScheduling> threads;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ThreadScheduling thread;
        thread.id = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
        const int policy = sched_getscheduler(thread.id);
        errno = 0;
        thread.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.id));
        std::ifstream comm(task.path() / "comm");
        if (policy < 0 || errno != 0 || !std::getline(comm, thread.name))
            continue;
        thread.policy = policy & ~SCHED_RESET_ON_FORK;
        threads.push_back(std::move(thread));
    }
    return threads;
}

} // namespace divari
