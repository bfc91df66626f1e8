#pragma once

// The threads of this process by name, as /proc shows them (a name is cut at
// 15 characters): for checking which of the program's threads run.

#include <filesystem>
#include <fstream>
#include <string>

namespace divari::test {

inline int ThreadsNamed(const std::string &name)
{
    int count = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

} // namespace divari::test
