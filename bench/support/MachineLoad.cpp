/*
 * Reads CPU time from the kernel's counters and turns the difference between two readings into the
 * load that other processes put on the machine. An OtherLoad takes its starting values when built,
 * and percentOfOneCore() reads the same counters again, so it can be asked repeatedly, each time
 * over the whole span since then. The home functions change the process environment, which child
 * processes inherit.
 */
#include "bench/support/MachineLoad.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace divari::bench {

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double MachineBusySeconds()
{
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    std::FILE *file = std::fopen("/proc/stat", "r");
    if (!file)
        return 0;
    const int read = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice,
                                 &system, &idle, &iowait, &irq, &softirq, &steal);
    std::fclose(file);
    // A short read counts as no reading, so a partly filled sum is never returned.
    if (read != 8)
        return 0;
    // Time spent idle or waiting for I/O is left out, as no core worked then.
    const unsigned long long busy = user + nice + system + irq + softirq + steal;
    // The counters are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return static_cast<double>(busy) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string LoadAverage()
{
    double one = 0, five = 0, fifteen = 0;
    std::FILE *file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return "unknown";
    const int read = std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen);
    std::fclose(file);
    if (read != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", one, five, fifteen);
    return text;
}

const char *BuildNote()
{
#ifdef NDEBUG
    return "";
#else
    return " -- NOT AN OPTIMISED BUILD, figures are meaningless";
#endif
}

void UsePrivateHome(const std::string &home)
{
    setenv("HOME", home.c_str(), 1);
    // setenv copies its arguments, so these temporary strings may go; the folders are not created
    // here.
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
}

TemporaryHome::TemporaryHome()
{
    if (!dir_.isValid()) {
        std::fprintf(stderr, "%s: no temporary folder\n", program_invocation_short_name);
        std::exit(1);
    }
    UsePrivateHome(dir_.path().toStdString());
    // The final 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

OtherLoad::OtherLoad()
    : machine_(MachineBusySeconds()), own_(ProcessCpuSeconds()), wall_(std::chrono::steady_clock::now())
{
}

double OtherLoad::percentOfOneCore() const
{
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    // In 10 s of wall time, 14 s machine-wide less 9 s of our own leave 5 s, or 50 %; several busy
    // cores can exceed 100 %. The two clocks differ in resolution, so a slightly negative
    // difference is raised to 0.
    const double others = (MachineBusySeconds() - machine_) - (ProcessCpuSeconds() - own_);
    return wall > 0 ? 100.0 * std::max(0.0, others) / wall : 0.0;
}

void PartLoad::print(const char *part) const
{
    std::printf("   Other work on the machine during %s: %.0f %% of one core on average; load average %s.\n", part,
                load_.percentOfOneCore(), LoadAverage().c_str());
}

} // namespace divari::bench
