// Lab USB camera: a configfs gadget with a UVC function, bound to the lab's
// USB device controller (dummy_hcd), so that uvcvideo on the same machine
// drives it as a real USB camera. Its streaming header offers uncompressed
// YUYV and MJPEG at one size, each with its own frame intervals; the
// product string and the function name are the model's name (uvcvideo takes
// the card name from the function).
//
//   devicelab_uvc_gadget --model NAME --size WxH --yuyv-intervals N[,N...]
//                        --mjpeg-intervals N[,N...]      (100 ns units)
//
// Events on standard output:
//   intervals yuyv N,N mjpeg N,N   what the function holds, as read back
//   bound                           the gadget is bound to the controller
//   unbindable TEXT                 the controller refused it; TEXT ends with
//                                   the kernel's messages about it
//   error TEXT
// Then it waits for "quit" (or the end of its input, SIGTERM, SIGINT) and
// takes the gadget down again.
//
// Not built yet: the device's side of the UVC protocol (answering the
// host's probe and commit through UVC_EVENT_SETUP / UVCIOC_SEND_RESPONSE and
// streaming frames on UVC_EVENT_STREAMON). The 6.1 UVC function cannot bind
// to dummy_hcd's controller at all (see devicelab/README.md), so nothing
// could prove it.

#include "LabFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using divari::lab::Event;
using divari::lab::InstallStopHandler;

namespace {

constexpr char kGadgetRoot[] = "/sys/kernel/config/usb_gadget";

struct Options {
    std::string model;
    int width = 0;
    int height = 0;
    std::string yuyvIntervals;
    std::string mjpegIntervals;
};

bool ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--model")
            o.model = value;
        else if (key == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height) != 2)
                return false;
        } else if (key == "--yuyv-intervals")
            o.yuyvIntervals = value;
        else if (key == "--mjpeg-intervals")
            o.mjpegIntervals = value;
        else
            return false;
    }
    return argc % 2 == 1 && !o.model.empty() && o.width > 0 && o.height > 0 && !o.yuyvIntervals.empty() &&
           !o.mjpegIntervals.empty();
}

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == separator) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string> &parts, char separator)
{
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : std::string(1, separator)) + part;
    return text;
}

// The configfs tree of one gadget; every step that fails is reported once
// and ends the build of the tree. Whatever was made is taken down again in
// reverse order.
class GadgetTree {
public:
    explicit GadgetTree(std::string root) : root_(std::move(root)) {}
    ~GadgetTree() { TakeDown(); }

    bool MakeDir(const std::string &path)
    {
        if (mkdir(Path(path).c_str(), 0755) != 0)
            return Fail("mkdir " + path);
        undo_.push_back({false, path});
        return true;
    }
    bool Link(const std::string &target, const std::string &link)
    {
        if (symlink(Path(target).c_str(), Path(link).c_str()) != 0)
            return Fail("symlink " + link);
        undo_.push_back({true, link});
        return true;
    }
    bool Write(const std::string &path, const std::string &value)
    {
        const std::string error = WriteError(path, value);
        if (!error.empty())
            Event("error write " + path + ": " + error);
        return error.empty();
    }
    // The error of one write, empty when it was taken.
    std::string WriteError(const std::string &path, const std::string &value)
    {
        const int fd = open(Path(path).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return std::strerror(errno);
        const ssize_t written = write(fd, value.data(), value.size());
        const int error = errno;
        close(fd);
        return written == static_cast<ssize_t>(value.size()) ? std::string() : std::strerror(error);
    }
    std::string Read(const std::string &path) const
    {
        std::string text;
        const int fd = open(Path(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return text;
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return text;
    }

    void TakeDown()
    {
        if (undo_.empty())
            return;
        // Unbound first: the tree cannot change under a bound gadget.
        WriteError("UDC", "\n");
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            const std::string path = Path(it->second);
            if (it->first)
                unlink(path.c_str());
            else
                rmdir(path.c_str());
        }
        undo_.clear();
    }

private:
    std::string Path(const std::string &path) const { return path.empty() ? root_ : root_ + "/" + path; }
    bool Fail(const std::string &what)
    {
        Event("error " + what + ": " + std::strerror(errno));
        return false;
    }

    std::string root_;
    std::vector<std::pair<bool, std::string>> undo_; // {is a link, path}
};

// One streaming format with its one frame size.
bool MakeFormat(GadgetTree &tree, const std::string &format, const Options &o, const std::string &intervals,
                std::size_t frameBytes)
{
    const std::string frame = format + "/f";
    const std::vector<std::string> list = Split(intervals, ',');
    return tree.MakeDir(format) && tree.MakeDir(frame) &&
           tree.Write(frame + "/wWidth", std::to_string(o.width)) &&
           tree.Write(frame + "/wHeight", std::to_string(o.height)) &&
           tree.Write(frame + "/dwMaxVideoFrameBufferSize", std::to_string(frameBytes)) &&
           tree.Write(frame + "/dwFrameInterval", Join(list, '\n')) &&
           tree.Write(frame + "/dwDefaultFrameInterval", list.front());
}

// The controller the lab provides: the first one listed.
std::string FirstController()
{
    std::string name;
    if (DIR *dir = opendir("/sys/class/udc")) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') {
                name = entry->d_name;
                break;
            }
        closedir(dir);
    }
    return name;
}

// The kernel's messages since `fd` was opened at the end of the log.
std::string NewKernelMessages(int fd)
{
    std::vector<std::string> lines;
    char record[1024];
    // Messages printed from the kernel's work queues come a moment later:
    // read until the log has been quiet for 300 ms.
    pollfd waiting{fd, POLLIN, 0};
    while (poll(&waiting, 1, 300) > 0) {
        const ssize_t n = read(fd, record, sizeof record - 1);
        if (n <= 0)
            break;
        record[n] = '\0';
        // "prio,seq,time,flags;text\n", then the device's " KEY=value" lines.
        const char *text = std::strchr(record, ';');
        std::string line = text ? text + 1 : record;
        lines.push_back(line.substr(0, line.find('\n')));
    }
    return Join(lines, '|');
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: %s --model NAME --size WxH --yuyv-intervals N[,N...] --mjpeg-intervals N[,N...]\n",
            argv[0]);
        return 2;
    }
    InstallStopHandler();

    struct stat root {};
    if (stat(kGadgetRoot, &root) != 0) {
        Event(std::string("error no ") + kGadgetRoot + " (configfs and libcomposite not loaded)");
        return 1;
    }
    const std::string controller = FirstController();
    if (controller.empty()) {
        Event("error no USB device controller (dummy_hcd not loaded)");
        return 1;
    }

    GadgetTree tree(std::string(kGadgetRoot) + "/divari-lab");
    const std::size_t yuyvBytes = static_cast<std::size_t>(o.width) * o.height * 2;
    const std::string uvc = "functions/uvc.cam";
    // Linux Foundation's ids for a gadget's own use.
    const bool made =
        tree.MakeDir("") && tree.Write("idVendor", "0x1d6b") && tree.Write("idProduct", "0x0102") &&
        tree.MakeDir("strings/0x409") && tree.Write("strings/0x409/manufacturer", "DIVARI device lab") &&
        tree.Write("strings/0x409/product", o.model) && tree.Write("strings/0x409/serialnumber", "1") &&
        tree.MakeDir("configs/c.1") && tree.MakeDir("configs/c.1/strings/0x409") &&
        tree.Write("configs/c.1/strings/0x409/configuration", "camera") && tree.MakeDir(uvc) &&
        tree.Write(uvc + "/function_name", o.model) && tree.MakeDir(uvc + "/control/header/h") &&
        tree.Link(uvc + "/control/header/h", uvc + "/control/class/fs/h") &&
        tree.Link(uvc + "/control/header/h", uvc + "/control/class/ss/h") &&
        MakeFormat(tree, uvc + "/streaming/uncompressed/yuyv", o, o.yuyvIntervals, yuyvBytes) &&
        MakeFormat(tree, uvc + "/streaming/mjpeg/mjpeg", o, o.mjpegIntervals, yuyvBytes) &&
        tree.MakeDir(uvc + "/streaming/header/h") &&
        tree.Link(uvc + "/streaming/uncompressed/yuyv", uvc + "/streaming/header/h/yuyv") &&
        tree.Link(uvc + "/streaming/mjpeg/mjpeg", uvc + "/streaming/header/h/mjpeg") &&
        tree.Link(uvc + "/streaming/header/h", uvc + "/streaming/class/fs/h") &&
        tree.Link(uvc + "/streaming/header/h", uvc + "/streaming/class/hs/h") &&
        tree.Link(uvc + "/streaming/header/h", uvc + "/streaming/class/ss/h") &&
        tree.Link(uvc, "configs/c.1/uvc.cam");
    if (!made)
        return 1;

    auto heldIntervals = [&](const std::string &format) {
        return Join(Split(tree.Read(uvc + "/streaming/" + format + "/f/dwFrameInterval"), '\n'), ',');
    };
    Event("intervals yuyv " + heldIntervals("uncompressed/yuyv") + " mjpeg " + heldIntervals("mjpeg/mjpeg"));

    const int kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (kmsg >= 0)
        lseek(kmsg, 0, SEEK_END);
    const std::string refused = tree.WriteError("UDC", controller);
    if (refused.empty()) {
        Event("bound");
    } else {
        Event("unbindable " + controller + ": " + refused +
              "; kernel: " + (kmsg >= 0 ? NewKernelMessages(kmsg) : ""));
    }
    if (kmsg >= 0)
        close(kmsg);

    std::string line;
    while (!divari::lab::g_stop && std::getline(std::cin, line) && line != "quit") {
    }
    tree.TakeDown();
    return 0;
}
