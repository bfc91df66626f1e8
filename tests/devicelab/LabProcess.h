#pragma once

// A fixture program started by a proof test. Its standard input is a pipe
// the test writes commands into; its standard output a pipe of event lines
// the test waits for. Standard error goes to the test's own output. The
// process is always ended and reaped, at the latest by the destructor.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace divari::lab {

class FixtureProcess {
public:
    FixtureProcess() = default;
    ~FixtureProcess();
    FixtureProcess(const FixtureProcess &) = delete;
    FixtureProcess &operator=(const FixtureProcess &) = delete;

    bool Start(const std::vector<std::string> &argv, std::string *error);
    bool Send(const std::string &line);
    // The next event line, or nothing when none came within the timeout or
    // the fixture closed its output.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // The first line that starts with `prefix`; earlier lines are dropped.
    std::optional<std::string> WaitFor(const std::string &prefix, std::chrono::milliseconds timeout);
    bool Signal(int signal);
    // Closes its input, waits `grace` for it to end, then terminates it.
    // Returns the wait status, or -1 when nothing was running.
    int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    pid_t Pid() const { return pid_; }
    // Every line read so far, for failure messages.
    std::string Transcript() const;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

// Absolute path of a fixture program, from --fixtures=DIR on the proof's
// command line (default: the proof's own folder).
std::string FixturePath(const std::string &name);
// Takes --fixtures=DIR out of argv; call after InitGoogleTest.
void ParseFixtureOption(int &argc, char **argv);

// "05 01 00" <-> bytes.
std::string HexBytes(const unsigned char *data, std::size_t size);
std::optional<std::vector<unsigned char>> ParseHexBytes(const std::string &text);

} // namespace divari::lab
