// Lab HID device on /dev/uhid: the foot switch (0483:4F80), the camera key
// and control interface (0483:7E60) or the strobe light (0483:4F88). The
// kernel makes a real hidraw node for it.
//
//   devicelab_hid_device --device footswitch|camerakey|strobe
//                        [--record FILE] [--unplugged] [--auto-report MS]
//
// Commands, one per line on standard input, run in order:
//   plug               create the device (done at start unless --unplugged)
//   unplug             destroy it
//   send HEX...        an input report ("05 01"), zero-padded to the report size
//   send-short HEX...  an input report of exactly these bytes (a short report)
//   sleep MS           pause the script (the device keeps serving)
//   wait-output N MS   wait until N output reports have arrived in all
//   hold               keep serving until SIGTERM or SIGINT
//   quit               destroy the device and end (so does end of input)
// Events, one per line on standard output:
//   plugged /dev/hidrawN, unplugged, opened, closed, output HEX, answer HEX,
//   rejected HEX, out-of-range HEX, timeout, error TEXT
// Every output report is also appended to the --record file as "output HEX".
//
// The strobe answers each valid command frame (identifier 0x02, right sum)
// with the status frame of the same code and the value it now holds; a
// command code it has no setting for is acknowledged with code 1. Frames with
// a wrong identifier or sum get no answer. A command value outside the
// setting's range is reported as out-of-range and not taken (the answer
// carries the value held). With --auto-report it sends its working frequency
// (code 4) every MS milliseconds while it is a strobe in automatic mode, as
// the light does. The answers are the program's own device model
// (hid/sim/SimulatedStrobe), which its simulated strobe plays too.

#include "LabFixture.h"
#include "LabHidReports.h"
#include "LabProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

using namespace divari::lab;
using Clock = std::chrono::steady_clock;

namespace {


std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The hidraw node of the HID device whose uevent carries our unique id.
std::optional<std::string> FindHidraw(const std::string &uniq)
{
    DIR *dir = opendir("/sys/class/hidraw");
    if (!dir)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("hidraw", 0) != 0)
            continue;
        const std::string uevent = ReadFile("/sys/class/hidraw/" + name + "/device/uevent");
        if (uevent.find("HID_UNIQ=" + uniq + "\n") == std::string::npos)
            continue;
        struct stat st{};
        if (stat(("/dev/" + name).c_str(), &st) == 0)
            found = "/dev/" + name;
        break;
    }
    closedir(dir);
    return found;
}

class Emulator {
public:
    Emulator(HidKind kind, std::string record, int autoReportMs)
        : info_(DeviceInfo(kind)), record_(std::move(record))
    {
        // The lab's light reports only when asked to.
        strobe_.setAutoReportPeriod(std::chrono::milliseconds(autoReportMs));
    }

    bool Open()
    {
        fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            Event(std::string("error cannot open /dev/uhid: ") + std::strerror(errno));
            return false;
        }
        return true;
    }

    int Run(bool plugAtStart)
    {
        if (plugAtStart && !Plug())
            return 1;
        bool inputOpen = true;
        std::string pending;
        while (!g_stop) {
            if (!Busy() && !script_.empty()) {
                const std::string line = script_.front();
                script_.pop_front();
                if (!Execute(line))
                    break;
                continue;
            }
            if (!Busy() && script_.empty() && !inputOpen && !holding_)
                break;
            if (waitFor_ && outputs_ >= *waitFor_) {
                waitFor_.reset();
                busyUntil_.reset();
            }
            if (busyUntil_ && Clock::now() >= *busyUntil_) {
                if (waitFor_)
                    Event("timeout");
                waitFor_.reset();
                busyUntil_.reset();
            }
            if (plugged_ && !node_ && started_)
                LookForNode();
            if (plugged_ && info_.kind == HidKind::Strobe) {
                if (const auto report = strobe_.autoReport(Clock::now()))
                    SendInput(*report, "answer");
            }

            pollfd fds[2] = {{fd_, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
            const int ready = poll(fds, 2, 10);
            if (ready < 0 && errno != EINTR) {
                Event(std::string("error poll: ") + std::strerror(errno));
                return 1;
            }
            if (ready <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                HandleKernelEvent();
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                char buffer[1024];
                const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    inputOpen = false;
                } else {
                    pending.append(buffer, static_cast<std::size_t>(n));
                    std::size_t eol;
                    while ((eol = pending.find('\n')) != std::string::npos) {
                        script_.push_back(pending.substr(0, eol));
                        pending.erase(0, eol + 1);
                    }
                }
            }
        }
        Unplug();
        return 0;
    }

private:
    bool Busy() const { return busyUntil_.has_value(); }

    bool Execute(const std::string &line)
    {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command.empty() || command[0] == '#')
            return true;
        if (command == "plug") {
            Plug();
            return true;
        }
        if (command == "unplug") {
            Unplug();
            return true;
        }
        if (command == "send" || command == "send-short") {
            std::string rest;
            std::getline(in, rest);
            const auto bytes = ParseHexBytes(rest);
            if (!bytes || bytes->empty() || bytes->size() > kReportBytes) {
                Event("error bad report: " + rest);
                return true;
            }
            std::vector<uint8_t> report = *bytes;
            if (command == "send")
                report.resize(kReportBytes, 0);
            SendInput(report, "sent");
            return true;
        }
        if (command == "sleep") {
            int ms = 0;
            in >> ms;
            busyUntil_ = Clock::now() + std::chrono::milliseconds(ms);
            return true;
        }
        if (command == "wait-output") {
            int count = 0;
            int ms = 0;
            in >> count >> ms;
            waitFor_ = count;
            busyUntil_ = Clock::now() + std::chrono::milliseconds(ms);
            return true;
        }
        if (command == "hold") {
            holding_ = true;
            return true;
        }
        if (command == "quit")
            return false;
        Event("error unknown command: " + line);
        return true;
    }

    bool Write(const uhid_event &ev)
    {
        const ssize_t n = write(fd_, &ev, sizeof ev);
        if (n != static_cast<ssize_t>(sizeof ev)) {
            Event(std::string("error write to /dev/uhid: ") + std::strerror(errno));
            return false;
        }
        return true;
    }

    bool Plug()
    {
        if (plugged_)
            return true;
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        auto &c = ev.u.create2;
        uniq_ = "lab-" + std::to_string(getpid()) + "-" + std::to_string(++plugCount_);
        std::snprintf(reinterpret_cast<char *>(c.name), sizeof c.name, "%s", std::string(info_.name).c_str());
        std::snprintf(reinterpret_cast<char *>(c.phys), sizeof c.phys, "devicelab/%s", std::string(info_.option).c_str());
        std::snprintf(reinterpret_cast<char *>(c.uniq), sizeof c.uniq, "%s", uniq_.c_str());
        c.rd_size = static_cast<uint16_t>(info_.descriptor.size());
        std::memcpy(c.rd_data, info_.descriptor.data(), info_.descriptor.size());
        c.bus = 0x03; // BUS_USB
        c.vendor = kHidVendor;
        c.product = info_.product;
        c.version = 0x0200;
        if (!Write(ev))
            return false;
        plugged_ = true;
        started_ = false;
        node_.reset();
        strobe_.plugged(Clock::now());
        return true;
    }

    void Unplug()
    {
        if (!plugged_)
            return;
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        Write(ev);
        plugged_ = false;
        started_ = false;
        node_.reset();
        Event("unplugged");
    }

    void LookForNode()
    {
        node_ = FindHidraw(uniq_);
        if (node_)
            Event("plugged " + *node_);
    }

    void SendInput(const std::vector<uint8_t> &report, const char *what)
    {
        if (!plugged_) {
            Event("error not plugged");
            return;
        }
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = static_cast<uint16_t>(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        if (Write(ev))
            Event(std::string(what) + " " + HexBytes(report.data(), report.size()));
    }

    void HandleKernelEvent()
    {
        uhid_event ev{};
        const ssize_t n = read(fd_, &ev, sizeof ev);
        if (n <= 0)
            return;
        switch (ev.type) {
        case UHID_START:
            started_ = true;
            LookForNode();
            break;
        case UHID_STOP:
            started_ = false;
            break;
        case UHID_OPEN:
            Event("opened");
            break;
        case UHID_CLOSE:
            Event("closed");
            break;
        case UHID_OUTPUT:
            HandleOutput(ev.u.output.data, ev.u.output.size);
            break;
        case UHID_GET_REPORT: {
            // No feature reports: refuse at once rather than let the kernel time out.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = ev.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            Write(reply);
            break;
        }
        case UHID_SET_REPORT: {
            Event("set-report " + HexBytes(ev.u.set_report.data, ev.u.set_report.size));
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = ev.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            Write(reply);
            break;
        }
        default:
            break;
        }
    }

    void HandleOutput(const uint8_t *data, std::size_t size)
    {
        ++outputs_;
        const std::string line = "output " + HexBytes(data, size);
        Event(line);
        if (!record_.empty()) {
            std::ofstream out(record_, std::ios::app);
            out << line << "\n";
        }
        if (info_.kind != HidKind::Strobe)
            return;
        const std::span<const uint8_t> frame(data, size);
        if (divari::SimulatedStrobe::outOfRange(frame) && StrobeChecksumOk(frame) &&
            frame[0] == kStrobeCommandReport)
            Event("out-of-range " + HexBytes(data, size));
        const auto answer = strobe_.answer(frame);
        if (!answer) {
            Event("rejected " + HexBytes(data, size));
            return;
        }
        SendInput(*answer, "answer");
    }

    HidDeviceInfo info_;
    std::string record_;
    int fd_ = -1;
    bool plugged_ = false;
    bool started_ = false;
    bool holding_ = false;
    int plugCount_ = 0;
    std::string uniq_;
    std::optional<std::string> node_;
    std::deque<std::string> script_;
    std::optional<Clock::time_point> busyUntil_;
    std::optional<int> waitFor_;
    int outputs_ = 0;
    divari::SimulatedStrobe strobe_;
};

} // namespace

int main(int argc, char **argv)
{
    std::string device;
    std::string record;
    bool plugAtStart = true;
    bool usage = false;
    int autoReportMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--device" && i + 1 < argc)
            device = argv[++i];
        else if (arg == "--record" && i + 1 < argc)
            record = argv[++i];
        else if (arg == "--auto-report" && i + 1 < argc)
            autoReportMs = std::atoi(argv[++i]);
        else if (arg == "--unplugged")
            plugAtStart = false;
        else
            usage = true;
    }
    const std::optional<HidKind> kind = KindFromOption(device);
    if (!kind || usage) {
        std::fprintf(stderr,
                     "usage: %s --device footswitch|camerakey|strobe [--record FILE] [--unplugged] "
                     "[--auto-report MS]\n",
                     argv[0]);
        return 2;
    }
    InstallStopHandler();

    Emulator emulator(*kind, record, autoReportMs);
    if (!emulator.Open())
        return 1;
    return emulator.Run(plugAtStart);
}
