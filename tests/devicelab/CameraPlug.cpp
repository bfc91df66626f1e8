// Lab camera plug: a camera that appears and goes while the VM runs. Loads
// the lab's second v4l2loopback module (v4l2loopback_plug, left by the lab
// in /run/devicelab) with one node named NAME, and removes the module again:
// the kernel adds and removes a video4linux device with its events, as it
// does for a USB camera plugged and pulled. The node announces capture from
// the start, as a real camera does, without a producer.
//
//   devicelab_camera_plug --model NAME [--module PATH]
//
// Commands, one per line on standard input:
//   plug | unplug
//   quit         (so does end of input, SIGTERM or SIGINT; a plugged camera
//                is unplugged first)
// Events on standard output: plugged /dev/videoN, unplugged, error TEXT.

#include "LabFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using divari::lab::Event;
using divari::lab::g_stop;
using divari::lab::InstallStopHandler;

namespace {

using namespace std::chrono_literals;

constexpr char kModuleName[] = "v4l2loopback_plug";
constexpr char kClassFolder[] = "/sys/class/video4linux";

std::set<std::string> VideoNodes()
{
    std::set<std::string> nodes;
    if (DIR *d = opendir(kClassFolder)) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("video", 0) == 0)
                nodes.insert(name);
        }
        closedir(d);
    }
    return nodes;
}

std::string NodeName(const std::string &node)
{
    std::ifstream in(std::string(kClassFolder) + "/" + node + "/name");
    std::string name;
    std::getline(in, name);
    return name;
}

class CameraPlug {
public:
    CameraPlug(std::string label, std::string module) : label_(std::move(label)), module_(std::move(module))
    {
    }
    ~CameraPlug() { Unplug(); }

    bool Plug()
    {
        if (node_)
            return true;
        const std::set<std::string> before = VideoNodes();
        const int fd = open(module_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Event("error cannot open " + module_ + ": " + std::strerror(errno));
            return false;
        }
        // exclusive_caps=0: capture is announced at once, not only once a
        // producer feeds the node (which raises no device event).
        const std::string params = "devices=1 exclusive_caps=0 max_buffers=8 card_label=\"" + label_ + "\"";
        const long loaded = syscall(SYS_finit_module, fd, params.c_str(), 0);
        const int loadError = errno;
        close(fd);
        if (loaded != 0) {
            Event("error cannot load " + module_ + ": " + std::strerror(loadError));
            return false;
        }
        for (const std::string &node : VideoNodes()) {
            struct stat st {};
            if (!before.contains(node) && NodeName(node) == label_ &&
                stat(("/dev/" + node).c_str(), &st) == 0)
                node_ = node;
        }
        if (!node_) {
            Event("error no node named " + label_ + " appeared");
            RemoveModule();
            return false;
        }
        Event("plugged /dev/" + *node_);
        return true;
    }

    void Unplug()
    {
        if (!node_)
            return;
        if (!RemoveModule())
            return;
        node_.reset();
        Event("unplugged");
    }

private:
    // A process that has the node open holds the module: the program lists
    // its cameras by opening every node for a moment, so try again a while.
    bool RemoveModule()
    {
        const auto guard = std::chrono::steady_clock::now() + 20s;
        while (syscall(SYS_delete_module, kModuleName, O_NONBLOCK) != 0) {
            if ((errno != EAGAIN && errno != EBUSY) || std::chrono::steady_clock::now() > guard) {
                Event(std::string("error cannot remove ") + kModuleName + ": " + std::strerror(errno));
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::string label_;
    std::string module_;
    std::optional<std::string> node_;
};

} // namespace

int main(int argc, char **argv)
{
    std::string label;
    std::string module = std::string("/run/devicelab/") + kModuleName + ".ko";
    bool usable = true;
    for (int i = 1; i < argc && usable; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            label = argv[++i];
        else if (arg == "--module" && i + 1 < argc)
            module = argv[++i];
        else
            usable = false;
    }
    // The module's parameter parser splits labels at commas.
    if (!usable || label.empty() || label.find_first_of(",\"") != std::string::npos) {
        std::fprintf(stderr, "usage: %s --model NAME (no commas or quotes) [--module PATH]\n", argv[0]);
        return 2;
    }
    InstallStopHandler();

    CameraPlug camera(label, module);
    std::string line;
    while (!g_stop && std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command.empty() || command[0] == '#')
            continue;
        if (command == "plug")
            camera.Plug();
        else if (command == "unplug")
            camera.Unplug();
        else if (command == "quit")
            break;
        else
            Event("error unknown command: " + line);
    }
    return 0;
}
