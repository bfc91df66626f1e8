/*
 * Fills the operations table with direct forwards to the system calls, so that code written
 * against HidOps runs on the real kernel.
 */
#include "hid/hidraw/SystemHidOps.h"

#include "platform/SysfsFolders.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace divari {

HidOps SystemHidOps()
{
    HidOps ops;
    // No mode argument is passed on, so the flags must not ask to create a file.
    ops.open = [](const char *path, int flags) { return ::open(path, flags); };
    ops.close = [](int fd) { return ::close(fd); };
    ops.ioctl = [](int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); };
    ops.poll = [](pollfd *fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
    ops.read = [](int fd, void *buffer, std::size_t size) { return ::read(fd, buffer, size); };
    ops.write = [](int fd, const void *buffer, std::size_t size) { return ::write(fd, buffer, size); };
    ops.listFolder = ListFolder;
    ops.resolvePath = ResolvePath;
    // Default attributes make the thread joinable; a failure is the return value, not errno.
    ops.createThread = [](pthread_t *thread, void *(*body)(void *), void *argument) {
        return ::pthread_create(thread, nullptr, body, argument);
    };
    return ops;
}

} // namespace divari
