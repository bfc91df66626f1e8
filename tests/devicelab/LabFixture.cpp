/*
 * Gives a fixture program its stop flag, raised from a signal handler, and its event output.
 */
#include "LabFixture.h"

#include <csignal>
#include <cstdio>

namespace divari::lab {

std::atomic<bool> g_stop{false};

namespace {

void OnStop(int)
{
    g_stop = true;
}

} // namespace

void InstallStopHandler()
{
    struct sigaction sa{};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a closed pipe then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

void Event(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace divari::lab
