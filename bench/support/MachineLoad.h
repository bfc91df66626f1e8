#pragma once

#include <QTemporaryDir>

#include <chrono>
#include <cstddef>
#include <string>

// What a benchmark prints beside its figures about the machine it ran on.
namespace divari::bench {

// User plus system time of every thread of this process, in seconds.
double ProcessCpuSeconds();

// CPU time of the calling thread, in seconds: on a shared machine the wall
// time of one thread's work says more about the other programs than about
// the work.
double ThreadCpuSeconds();

// Busy CPU seconds of the whole machine, every core, from /proc/stat.
double MachineBusySeconds();

// The first three fields of /proc/loadavg, as uptime prints them.
std::string LoadAverage();

// Printed after a benchmark's heading: empty in an optimised build, else a
// warning that its figures mean nothing.
const char *BuildNote();

// Points HOME and the XDG folders into `home`, so that the window's settings
// and save folder never land in the user's own home.
void UsePrivateHome(const std::string &home);

// A temporary folder as the private home while this object lives, and the
// offscreen platform unless another one is chosen; made before the
// QApplication. Ends the program when no folder can be made.
class TemporaryHome {
public:
    TemporaryHome();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// What the rest of the machine did since this object was made: on a shared
// machine other work shows in the figures, so it is printed beside them.
class OtherLoad {
public:
    OtherLoad();
    // Other processes' CPU time as a share of one core, in percent.
    double percentOfOneCore() const;

private:
    double machine_;
    double own_;
    std::chrono::steady_clock::time_point wall_;
};

// The other load while a part of a benchmark ran, printed after its figures:
// "   Other work on the machine during <part>: N % of one core on average;
// load average a, b, c."
class PartLoad {
public:
    void print(const char *part) const;

private:
    OtherLoad load_;
};

} // namespace divari::bench
