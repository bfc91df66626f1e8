#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// What a benchmark prints beside its figures about the machine it ran on.
namespace divari::bench {

// User plus system time of every thread of this process, in seconds.
double ProcessCpuSeconds();

// Busy CPU seconds of the whole machine, every core, from /proc/stat.
double MachineBusySeconds();

// The first three fields of /proc/loadavg, as uptime prints them.
std::string LoadAverage();

// Points HOME and the XDG folders into `home`, so that the window's settings
// and save folder never land in the user's own home.
void UsePrivateHome(const std::string &home);

// The value below which a share `p` (0..1) of the sorted samples lies.
double Percentile(const std::vector<double> &sorted, double p);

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

} // namespace divari::bench
