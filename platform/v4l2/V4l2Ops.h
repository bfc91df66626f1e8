#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace divari {

// Every system call the V4L2 backend makes, so that it also runs against a
// scripted device. Each call behaves like the system call of its name:
// failures return -1 (MAP_FAILED for mmap) and leave the reason in errno.
struct V4l2Ops {
    std::function<int(const char *path, int flags)> open;
    std::function<int(int fd)> close;
    std::function<int(int fd, unsigned long request, void *arg)> ioctl;
    std::function<void *(void *addr, std::size_t length, int prot, int flags, int fd, off_t offset)> mmap;
    std::function<int(void *addr, std::size_t length)> munmap;
    std::function<int(pollfd *fds, nfds_t count, int timeoutMs)> poll;
    std::function<ssize_t(int fd, void *buffer, std::size_t size)> read;
    // Names in a folder ("." and ".." left out); empty when it cannot be read.
    std::function<std::vector<std::string>(const std::string &folder)> listFolder;
    // The path with every symbolic link resolved; empty when it does not exist.
    std::function<std::string(const std::string &path)> resolvePath;
};

// The real system calls.
V4l2Ops SystemV4l2Ops();

} // namespace divari
