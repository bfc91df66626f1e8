/*
 * Builds the operations table that runs the HID channels on the real kernel. The entries forward
 * to the system calls and leave errno as the call set it, while the folder and path entries turn a
 * failure into an empty result. The lambdas capture nothing, so the table can be copied freely.
 */
#include "hid/HidOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace divari {

HidOps SystemHidOps()
{
    HidOps ops;
    ops.open = [](const char *path, int flags) { return ::open(path, flags); };
    ops.close = [](int fd) { return ::close(fd); };
    // The system's ioctl is variadic; here its third argument is fixed as a pointer.
    ops.ioctl = [](int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); };
    ops.poll = [](pollfd *fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
    ops.read = [](int fd, void *buffer, std::size_t size) { return ::read(fd, buffer, size); };
    ops.write = [](int fd, const void *buffer, std::size_t size) { return ::write(fd, buffer, size); };
    ops.listFolder = [](const std::string &folder) {
        std::vector<std::string> names;
        if (DIR *dir = ::opendir(folder.c_str())) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    };
    ops.resolvePath = [](const std::string &path) {
        char resolved[PATH_MAX];
        // With a buffer given, realpath allocates nothing that would need freeing; the buffer must
        // hold PATH_MAX bytes.
        return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
    };
    ops.createThread = [](pthread_t *thread, void *(*body)(void *), void *argument) {
        // pthread_create returns its error number instead of setting errno. Null attributes give a
        // joinable thread.
        return ::pthread_create(thread, nullptr, body, argument);
    };
    return ops;
}

} // namespace divari
