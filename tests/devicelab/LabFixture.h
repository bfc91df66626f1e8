#pragma once

// What every fixture program shares: one event line per report on standard
// output, and an end on SIGTERM or SIGINT.

#include <atomic>
#include <string>

namespace divari::lab {

// Set by SIGTERM or SIGINT once InstallStopHandler() has run.
extern std::atomic<bool> g_stop;

// SIGTERM and SIGINT set g_stop; a closed output pipe is not fatal.
void InstallStopHandler();

// Prints one event line and flushes it, so the test sees it at once.
void Event(const std::string &line);

} // namespace divari::lab
