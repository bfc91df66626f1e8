/*
 * Fills a V4l2Ops table with thin forwards to the system calls: arguments, results and errno pass
 * through unchanged, and the folder listing and link resolving functions are plugged in directly.
 */
#include "platform/v4l2/V4l2Ops.h"

#include "platform/SysfsFolders.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace divari {

V4l2Ops SystemV4l2Ops()
{
    V4l2Ops ops;
    // No file mode is passed on, so the flags must not ask for a file to be created.
    ops.open = [](const char *path, int flags) { return ::open(path, flags); };
    ops.close = [](int fd) { return ::close(fd); };
    ops.ioctl = [](int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); };
    ops.mmap = [](void *addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
        return ::mmap(addr, length, prot, flags, fd, offset);
    };
    ops.munmap = [](void *addr, std::size_t length) { return ::munmap(addr, length); };
    ops.poll = [](pollfd *fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
    ops.read = [](int fd, void *buffer, std::size_t size) { return ::read(fd, buffer, size); };
    ops.listFolder = ListFolder;
    ops.resolvePath = ResolvePath;
    return ops;
}

} // namespace divari
