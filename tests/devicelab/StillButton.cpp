// Lab still button: an input device on /dev/uinput that sends KEY_CAMERA,
// as a camera's still button does through its evdev node.
//
//   devicelab_still_button [--name NAME] [--phys PHYS] [--id VVVV:PPPP] [--unplugged]
//
// Commands, one per line on standard input:
//   press        key down, key up
//   down | up    one edge
//   sleep MS
//   plug | unplug
//   hold         stay plugged until SIGTERM or SIGINT
//   quit         (so does end of input)
// Events on standard output: plugged /dev/input/eventN, unplugged, down, up,
// error TEXT.

#include "LabFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using divari::lab::Event;
using divari::lab::g_stop;
using divari::lab::InstallStopHandler;

namespace {


// One virtual key device whose whole state is fd_: the kernel keeps the device for as long as this
// descriptor is open, and -1 means unplugged. Plug, Unplug and Key all test it first, so commands
// may come in any order.
class StillButton {
public:
    StillButton(std::string name, std::string phys, unsigned vendor, unsigned product)
        : name_(std::move(name)), phys_(std::move(phys)), vendor_(vendor), product_(product)
    {
    }
    ~StillButton() { Unplug(); }

    bool Plug()
    {
        // Already plugged counts as success but prints no second "plugged" line, so a test must
        // not wait for one.
        if (fd_ >= 0)
            return true;
        fd_ = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            Event(std::string("error cannot open /dev/uinput: ") + std::strerror(errno));
            return false;
        }
        // Capabilities have to be declared before UI_DEV_CREATE, as uinput refuses them
        // afterwards. Without the key bit the input core would drop the KEY_CAMERA events.
        ioctl(fd_, UI_SET_EVBIT, EV_KEY);
        ioctl(fd_, UI_SET_KEYBIT, KEY_CAMERA);
        ioctl(fd_, UI_SET_PHYS, phys_.c_str());
        uinput_setup setup{};
        setup.id.bustype = BUS_USB;
        setup.id.vendor = static_cast<uint16_t>(vendor_);
        setup.id.product = static_cast<uint16_t>(product_);
        setup.id.version = 1;
        // Cuts a name that is too long for the fixed array and still terminates it.
        std::snprintf(setup.name, sizeof setup.name, "%s", name_.c_str());
        if (ioctl(fd_, UI_DEV_SETUP, &setup) != 0 || ioctl(fd_, UI_DEV_CREATE) != 0) {
            Event(std::string("error cannot create the input device: ") + std::strerror(errno));
            close(fd_);
            fd_ = -1;
            return false;
        }
        // The event is held back until the node can be found under /dev, so that whoever reads
        // "plugged" can open the path in it straight away.
        const auto node = FindEventNode();
        if (!node) {
            Event("error no event node appeared");
            return false;
        }
        Event("plugged " + *node);
        return true;
    }

    void Unplug()
    {
        // Silent when nothing is plugged, which lets the destructor call this after an explicit
        // unplug without a second "unplugged" line.
        if (fd_ < 0)
            return;
        ioctl(fd_, UI_DEV_DESTROY);
        close(fd_);
        fd_ = -1;
        Event("unplugged");
    }

    // Sends one edge, 1 for down and 0 for up, and reports it only after the kernel took the
    // write.
    bool Key(int value)
    {
        if (fd_ < 0) {
            Event("error not plugged");
            return false;
        }
        // The SYN_REPORT closes the packet: evdev readers are given the key edge once it arrives.
        // Each edge has its own, so a press is seen as two separate changes.
        const input_event events[2] = {
            {{0, 0}, EV_KEY, KEY_CAMERA, value},
            {{0, 0}, EV_SYN, SYN_REPORT, 0},
        };
        if (write(fd_, events, sizeof events) != static_cast<ssize_t>(sizeof events)) {
            Event(std::string("error write to /dev/uinput: ") + std::strerror(errno));
            return false;
        }
        Event(value ? "down" : "up");
        return true;
    }

private:
    // /sys/devices/virtual/input/inputN/eventM -> /dev/input/eventM, once the node exists.
    std::optional<std::string> FindEventNode()
    {
        char sysname[64] = {};
        // Yields the kernel's name for the new device, such as "input7", which is also its folder
        // in sysfs.
        if (ioctl(fd_, UI_GET_SYSNAME(sizeof sysname), sysname) < 0)
            return std::nullopt;
        const std::string dir = std::string("/sys/devices/virtual/input/") + sysname;
        // Up to 500 tries 10 ms apart, so about five seconds before giving up.
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (DIR *d = opendir(dir.c_str())) {
                std::optional<std::string> node;
                // The folder also holds attributes and other entries; only the one starting with
                // "event" names the evdev node.
                while (dirent *e = readdir(d)) {
                    const std::string name = e->d_name;
                    if (name.rfind("event", 0) == 0)
                        node = "/dev/input/" + name;
                }
                closedir(d);
                // The sysfs entry can show up before its node in /dev does, so the path counts
                // only when stat finds it.
                struct stat st{};
                if (node && stat(node->c_str(), &st) == 0)
                    return node;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    std::string name_;
    std::string phys_;
    unsigned vendor_;
    unsigned product_;
    int fd_ = -1;
};

} // namespace

int main(int argc, char **argv)
{
    std::string name = "Lab Camera Still Button";
    std::string phys = "devicelab/button";
    unsigned vendor = 0;
    unsigned product = 0;
    bool plugAtStart = true;
    for (int i = 1; i < argc; ++i) {
        // An option without its value falls through to the usage message and exit code 2. So does
        // an --id that is not two hex numbers: "12:ab" gives vendor 0x12 and product 0xab, while
        // "12" alone is refused.
        const std::string arg = argv[i];
        if (arg == "--name" && i + 1 < argc)
            name = argv[++i];
        else if (arg == "--phys" && i + 1 < argc)
            phys = argv[++i];
        else if (arg == "--id" && i + 1 < argc && std::sscanf(argv[i + 1], "%x:%x", &vendor, &product) == 2)
            ++i;
        else if (arg == "--unplugged")
            plugAtStart = false;
        else {
            std::fprintf(stderr, "usage: %s [--name NAME] [--phys PHYS] [--id VVVV:PPPP] [--unplugged]\n", argv[0]);
            return 2;
        }
    }
    InstallStopHandler();

    // Its destructor unplugs the device on every return from here on, so no path below has to do
    // it.
    StillButton button(name, phys, vendor, product);
    if (plugAtStart && !button.Plug())
        return 1;
    std::string line;
    // End of input leaves the loop just as "quit" does; closing the pipe is how
    // FixtureProcess::Stop asks for this.
    while (!g_stop && std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        // Blank lines and lines starting with '#' are skipped, so a command script can carry
        // remarks.
        if (command.empty() || command[0] == '#')
            continue;
        // The release is sent only when the key-down was written, so a failed press reports one
        // error, not two.
        if (command == "press") {
            if (button.Key(1))
                button.Key(0);
        } else if (command == "down") {
            button.Key(1);
        } else if (command == "up") {
            button.Key(0);
        } else if (command == "sleep") {
            // Stays 0 when no number follows. The sleep holds up the loop, so later commands wait
            // in the pipe and keep their spacing.
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (command == "plug") {
            // A failure has already been reported as an event; the program goes on, and a later
            // "plug" may try again.
            button.Plug();
        } else if (command == "unplug") {
            button.Unplug();
        } else if (command == "hold") {
            // pause returns after a handled signal, and the flag then ends both this loop and the
            // outer one.
            while (!g_stop)
                pause();
        } else if (command == "quit") {
            break;
        } else {
            // An unknown command is reported and skipped, and the device stays as it was.
            Event("error unknown command: " + line);
        }
    }
    return 0;
}
