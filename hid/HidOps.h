#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace divari {

// Every system call the HID channels make, so that they also run on a
// simulated kernel (hid/sim); the system's own are in hid/hidraw. Each call
// behaves like the system call of its name: failures return -1 and leave
// the reason in errno.
struct HidOps {
    std::function<int(const char *path, int flags)> open;
    std::function<int(int fd)> close;
    std::function<int(int fd, unsigned long request, void *arg)> ioctl;
    std::function<int(pollfd *fds, nfds_t count, int timeoutMs)> poll;
    std::function<ssize_t(int fd, void *buffer, std::size_t size)> read;
    std::function<ssize_t(int fd, const void *buffer, std::size_t size)> write;
    // Names in a folder ("." and ".." left out); empty when it cannot be read.
    std::function<std::vector<std::string>(const std::string &folder)> listFolder;
    // The path with every symbolic link resolved; empty when it does not exist.
    std::function<std::string(const std::string &path)> resolvePath;
    // Starts a worker thread; 0, or the system's error number.
    std::function<int(pthread_t *thread, void *(*body)(void *), void *argument)> createThread;
};

} // namespace divari
