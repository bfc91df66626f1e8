#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace divari {

// What a thread got when it asked to run ahead of the program's other work.
enum class RaisedPriority { RealTime, Nicer, Normal };

// Best effort, for the calling thread: the lowest real-time round-robin
// priority where the system grants it (above every normal thread, below
// the kernel's own), else nice -5, else nothing. For the threads a frame
// passes through (the camera's streaming thread and the frame helper), so
// that the picture writers and the window do not delay a frame.
//
// Only the calling thread is raised: a thread it starts later (a library's
// pool, an encoder's slices) begins at normal priority (SCHED_RESET_ON_FORK).
RaisedPriority RaiseThreadPriority();

// Best effort, for the calling thread: nice -5 (directly where allowed, else
// through the system's broker), never a real-time class. For the recorder's
// writer: it must keep up with the camera while other programs take every
// core, yet it may wait for the frame path. Threads it starts begin at
// nice 0.
RaisedPriority FavourThreadPriority();

// The kernel thread ids of the threads that are alive and were raised by
// RaiseThreadPriority or FavourThreadPriority: every other thread of the
// program runs at normal priority or below.
std::vector<pid_t> RaisedThreadIds();

// A real-time thread that runs past the soft limit of RLIMIT_RTTIME without
// blocking gets SIGXCPU, which would end the program. With the guard, the
// thread that gets it drops itself to normal scheduling (SCHED_OTHER, at
// nice -5 where allowed) and the program goes on; the first drop is reported
// on standard error. RaiseThreadPriority installs it before raising; a
// handler that the program set already is left in place.
void InstallRealtimeOverrunGuard();

// Best effort, for the calling thread: the lowest share of a core (nice 19)
// and the disk only when nothing else uses it (the idle I/O class, where
// the disk's scheduler has classes). For background work that must never slow the
// live picture, such as the repair of recordings at start.
void LowerThreadPriority();

// One thread of this process as the kernel schedules it.
struct ThreadScheduling {
    pid_t id = 0;
    // As /proc shows it; a thread started by another carries its name.
    std::string name;
    int policy = 0; // SCHED_OTHER, SCHED_RR, ... without SCHED_RESET_ON_FORK
    int nice = 0;
    bool realTime() const;
};

// Every thread of this process (/proc/self/task); one that ends while it is
// read is left out. For checking that no thread runs raised unasked.
std::vector<ThreadScheduling> ThreadsOfThisProcess();

} // namespace divari
