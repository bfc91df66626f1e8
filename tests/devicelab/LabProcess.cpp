/*
 * Runs a child program behind two pipes and turns its output into lines. Start spawns it and keeps
 * the parent's pipe ends, Send writes commands, ReadLine cuts the output at newlines, WaitFor
 * filters those lines, and Stop ends and reaps the child. A value of -1 in pid_, in_ or out_ means
 * there is nothing to signal, write or read; pending_ holds bytes not yet cut into lines, and
 * lines_ keeps the lines handed out, for Transcript. The free functions locate fixture programs
 * and convert hex text; ParseFixtureOption has to run before FixturePath for the option to count.
 */
#include "LabProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char **environ;

namespace divari::lab {

namespace {

std::string g_fixtureDir;

std::chrono::steady_clock::time_point Deadline(std::chrono::milliseconds timeout)
{
    return std::chrono::steady_clock::now() + timeout;
}

// Clamped at zero because poll takes a negative timeout as "wait for ever".
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

FixtureProcess::~FixtureProcess()
{
    Stop(std::chrono::milliseconds(500));
}

bool FixtureProcess::Start(const std::vector<std::string> &argv, std::string *error)
{
    int inPipe[2];
    int outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All four pipe ends are close-on-exec, but the copies dup2 makes are not, so the child keeps
    // just its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    std::vector<char *> args;
    // The pointers borrow the strings of argv, which outlive the spawn call.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Takes args[0] as a path, with no PATH search. The error comes back as the return value,
    // which is why the message below uses rc and not errno.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held the write end of outPipe, ReadLine
    // would never see the end of output after the child exits.
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
}

bool FixtureProcess::Send(const std::string &line)
{
    if (in_ < 0)
        return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take just part of the text, so the loop goes on from what was written.
    while (done < text.size()) {
        const ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A dead child shows up here as a failed write only while SIGPIPE is ignored, which the
        // main program arranges.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> FixtureProcess::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Deadline(timeout);
    for (;;) {
        // Buffered lines go first: if one read brings "down\nup\n", this call returns "down" and
        // the next returns "up" without touching the pipe, even with a timeout of zero.
        const std::size_t eol = pending_.find('\n');
        if (eol != std::string::npos) {
            std::string line = pending_.substr(0, eol);
            pending_.erase(0, eol + 1);
            lines_.push_back(line);
            return line;
        }
        if (out_ < 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // At end of output the next pass finds out_ negative and returns nothing.
        if (n <= 0) {
            close(out_);
            out_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> FixtureProcess::WaitFor(const std::string &prefix, std::chrono::milliseconds timeout)
{
    const auto deadline = Deadline(timeout);
    for (;;) {
        // One deadline covers all the lines skipped, so a chatty fixture cannot stretch the
        // timeout.
        const auto line = ReadLine(std::chrono::milliseconds(MillisecondsLeft(deadline)));
        if (!line)
            return std::nullopt;
        if (line->rfind(prefix, 0) == 0)
            return line;
    }
}

bool FixtureProcess::Signal(int signal)
{
    // The guard matters: kill with -1 would signal every process the test may reach.
    return pid_ > 0 && kill(pid_, signal) == 0;
}

int FixtureProcess::Stop(std::chrono::milliseconds grace)
{
    // End of input is the gentle request to quit; signals follow only if the child outstays the
    // grace time.
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    int status = -1;
    if (pid_ > 0) {
        const auto deadline = Deadline(grace);
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && MillisecondsLeft(deadline) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Still running: SIGTERM, one more second, then SIGKILL. With the default grace that is
        // about 2 + 1 seconds, and the last wait may block because SIGKILL cannot be caught.
        if (done == 0) {
            kill(pid_, SIGTERM);
            const auto termDeadline = Deadline(std::chrono::milliseconds(1000));
            while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && MillisecondsLeft(termDeadline) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        // Once reaped, the number can be given to another process, so it must not be signalled
        // again. A second Stop then returns -1.
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    return status;
}

std::string FixtureProcess::Transcript() const
{
    std::string text;
    for (const std::string &line : lines_)
        text += "  | " + line + "\n";
    return text;
}

std::string FixturePath(const std::string &name)
{
    if (!g_fixtureDir.empty())
        return g_fixtureDir + "/" + name;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    // readlink adds no terminator, so the length sets the end.
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/')) + "/" + name;
}

void ParseFixtureOption(int &argc, char **argv)
{
    static const std::string option = "--fixtures=";
    // Compacts argv in place; out never passes i, so no unread entry is overwritten. {"p",
    // "--fixtures=/f", "x"} becomes {"p", "x"} with argc 2.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(option, 0) == 0)
            g_fixtureDir = arg.substr(option.size());
        else
            argv[out++] = argv[i];
    }
    argc = out;
}

std::string HexBytes(const unsigned char *data, std::size_t size)
{
    std::string text;
    // Room for the longest piece, a space and two digits, plus the terminator.
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
        text += byte;
    }
    return text;
}

std::optional<std::vector<unsigned char>> ParseHexBytes(const std::string &text)
{
    std::vector<unsigned char> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word.empty() || word.size() > 2)
            return std::nullopt;
        char *end = nullptr;
        const unsigned long value = std::strtoul(word.c_str(), &end, 16);
        // Rejects a word with a non-hex tail, such as "0g". Empty text passes the whole loop and
        // gives an empty vector, not a failure.
        if (*end != '\0')
            return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

} // namespace divari::lab
