#pragma once

#include <string>

// What a benchmark prints beside its figures about the machine it ran on.
namespace divari::bench {

// User plus system time of every thread of this process, in seconds.
double ProcessCpuSeconds();

// Busy CPU seconds of the whole machine, every core, from /proc/stat.
double MachineBusySeconds();

// The first three fields of /proc/loadavg, as uptime prints them.
std::string LoadAverage();

} // namespace divari::bench
