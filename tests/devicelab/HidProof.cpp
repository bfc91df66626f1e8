// The lab HID devices against the kernel: each uhid device appears as a
// hidraw node with its USB ids and report descriptor; input reports arrive
// through read(), output reports written to the node arrive at the device;
// the strobe answers command frames; an unplugged device's node goes away.

#include "LabHidReports.h"
#include "LabProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace divari::lab;
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

namespace {

// hidraw nodes with these ids, in the way the program's device search sees them.
std::vector<std::string> FindHidraw(uint16_t vendor, uint16_t product)
{
    // A node that cannot be opened, for want of permission or because it has just gone, is skipped
    // and so counts as absent.
    std::vector<std::string> found;
    DIR *dir = opendir("/dev");
    if (!dir)
        return found;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("hidraw", 0) != 0)
            continue;
        const std::string path = "/dev/" + name;
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        hidraw_devinfo info{};
        // The kernel's struct holds both ids as signed 16-bit numbers. Without the casts an id of
        // 0x8000 or more would turn negative and never match.
        if (ioctl(fd, HIDIOCGRAWINFO, &info) == 0 && info.bustype == BUS_USB &&
            static_cast<uint16_t>(info.vendor) == vendor && static_cast<uint16_t>(info.product) == product)
            found.push_back(path);
        close(fd);
    }
    closedir(dir);
    // readdir gives names in no fixed order, and OpenNode compares the result as a whole vector.
    std::sort(found.begin(), found.end());
    return found;
}

Bytes Hex(const std::string &text)
{
    // Text that does not parse gives no bytes, which Report then pads to an all-zero report
    // instead of failing the test.
    return ParseHexBytes(text).value_or(Bytes{});
}

Bytes Report(const std::string &text)
{
    Bytes r = Hex(text);
    // Pads with zeros as the emulator's send command does: "05 01" becomes 05 01 00 00 00 00 00
    // 00. Longer text would be cut to the report size.
    r.resize(kReportBytes, 0);
    return r;
}

std::optional<Bytes> ReadReport(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    // A timeout, a failed poll and a hang-up without data all end here, so a caller sees the same
    // empty result for each of them.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || !(p.revents & POLLIN))
        return std::nullopt;
    // One read of a hidraw node returns one report. The buffer is larger than the lab's reports
    // and is then cut to the bytes received, so a report of the wrong length shows up in the
    // comparison.
    Bytes buffer(64);
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

::testing::AssertionResult WriteReport(int fd, const Bytes &report)
{
    // hidraw takes the first byte as the report identifier and one write as one report, so a
    // partial write counts as a failure.
    const ssize_t n = write(fd, report.data(), report.size());
    if (n != static_cast<ssize_t>(report.size()))
        return ::testing::AssertionFailure() << "write to hidraw: " << (n < 0 ? std::strerror(errno) : "short");
    return ::testing::AssertionSuccess();
}

std::string Show(const std::optional<Bytes> &bytes)
{
    // Tests compare this text rather than the bytes, so a failure prints readable hex and a
    // missing report can never equal an expected one.
    return bytes ? HexBytes(bytes->data(), bytes->size()) : std::string("(nothing)");
}

// Holds one emulator process and one open descriptor on its node. Plug starts the process and
// calls OpenNode, which takes the node's path from the "plugged" event and opens it; the tests
// then use fd_ for the kernel's side and device_ for script commands and events. fd_ is -1
// whenever nothing is open, and a test that closes it early must set it back.
class LabHid : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs after a failed assertion too, so the node may never have been opened.
        if (fd_ >= 0)
            close(fd_);
        device_.Stop();
    }

    // Starts the emulator and opens the hidraw node it reports.
    void Plug(HidKind kind, std::vector<std::string> extra = {})
    {
        const HidDeviceInfo info = DeviceInfo(kind);
        std::vector<std::string> argv = {FixturePath("devicelab_hid_device"), "--device", std::string(info.option)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(device_.Start(argv, &error)) << error;
        // A fatal assertion only leaves the function it stands in, so each caller has to check for
        // one and return itself.
        ASSERT_NO_FATAL_FAILURE(OpenNode(info.product));
    }

    void OpenNode(uint16_t product)
    {
        // The space at the end keeps "unplugged" from matching. The eight characters of "plugged "
        // are cut off below, which leaves the path.
        const auto plugged = device_.WaitFor("plugged ", 30s);
        ASSERT_TRUE(plugged) << "the device did not appear:\n" << device_.Transcript();
        node_ = plugged->substr(8);
        const auto nodes = FindHidraw(kHidVendor, product);
        // Exactly one node may carry these ids: a second device with the same ids on the machine
        // fails the test as well.
        ASSERT_EQ(nodes, std::vector<std::string>{node_}) << "hidraw search for 0483:" << std::hex << product;
        fd_ = open(node_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd_, 0) << node_ << ": " << std::strerror(errno);
        ASSERT_TRUE(device_.WaitFor("opened", 30s)) << device_.Transcript();
    }

    void ExpectInput(const std::string &expected)
    {
        const auto got = ReadReport(fd_, 3s);
        EXPECT_EQ(Show(got), HexBytes(Report(expected).data(), kReportBytes));
    }

    FixtureProcess device_;
    std::string node_;
    int fd_ = -1;
};

TEST_F(LabHid, FootSwitchNodeCarriesIdsAndDescriptor)
{
    ASSERT_NO_FATAL_FAILURE(Plug(HidKind::FootSwitch));
    hidraw_devinfo info{};
    ASSERT_EQ(ioctl(fd_, HIDIOCGRAWINFO, &info), 0);
    EXPECT_EQ(info.bustype, BUS_USB);
    EXPECT_EQ(static_cast<uint16_t>(info.vendor), 0x0483);
    EXPECT_EQ(static_cast<uint16_t>(info.product), 0x4F80);

    int size = 0;
    ASSERT_EQ(ioctl(fd_, HIDIOCGRDESCSIZE, &size), 0);
    hidraw_report_descriptor desc{};
    // HIDIOCGRDESC reads this field to learn how many bytes to copy, so the size has to be asked
    // for first.
    desc.size = static_cast<uint32_t>(size);
    ASSERT_EQ(ioctl(fd_, HIDIOCGRDESC, &desc), 0);
    const Bytes got(desc.value, desc.value + desc.size);
    EXPECT_EQ(got, DeviceInfo(HidKind::FootSwitch).descriptor);
}

TEST_F(LabHid, FootSwitchPedalReportsReachHidraw)
{
    ASSERT_NO_FATAL_FAILURE(Plug(HidKind::FootSwitch));
    // Each report is read back before the next is sent, so a lost or reordered one fails at its
    // own step.
    for (const char *report : {"05 01", "05 00", "06 01", "06 00"}) {
        ASSERT_TRUE(device_.Send(std::string("send ") + report));
        ExpectInput(report);
    }
}

TEST_F(LabHid, OutputReportWrittenToHidrawArrivesAtTheDevice)
{
    // The process id keeps parallel runs apart. The emulator appends to the file, so one left over
    // from an earlier run would add lines to the count.
    const std::string record = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                               "/lab-hid-record-" + std::to_string(getpid());
    std::remove(record.c_str());
    for (HidKind kind : {HidKind::FootSwitch, HidKind::CameraKey}) {
        SCOPED_TRACE(std::string(DeviceInfo(kind).option));
        // Both devices append to the same record, which therefore ends with one line for each.
        ASSERT_NO_FATAL_FAILURE(Plug(kind, {"--record", record}));
        // Brightness 300 as the camera's control interface gets it: low 8 bits.
        const Bytes command = Report("01 00 05 2c");
        ASSERT_TRUE(WriteReport(fd_, command));
        const auto arrived = device_.WaitFor("output ", 30s);
        ASSERT_TRUE(arrived) << device_.Transcript();
        EXPECT_EQ(*arrived, "output " + HexBytes(command.data(), command.size()));
        // The next round's Plug overwrites fd_, and TearDown closes whatever it holds, so it must
        // not keep a closed descriptor.
        close(fd_);
        fd_ = -1;
        device_.Stop();
    }
    // The emulator prints its event before it appends the line, so the event alone does not prove
    // the record complete. It is read after both devices were stopped.
    std::ifstream in(record);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    std::remove(record.c_str());
    EXPECT_EQ(lines, (std::vector<std::string>{"output 01 00 05 2c 00 00 00 00", "output 01 00 05 2c 00 00 00 00"}));
}

TEST_F(LabHid, CameraKeyReportReachesHidraw)
{
    ASSERT_NO_FATAL_FAILURE(Plug(HidKind::CameraKey));
    ASSERT_TRUE(device_.Send("send 05 01"));
    ExpectInput("05 01");
}

TEST_F(LabHid, UnplugRemovesTheNodeAndPlugBringsItBack)
{
    ASSERT_NO_FATAL_FAILURE(Plug(HidKind::FootSwitch));
    ASSERT_TRUE(device_.Send("unplug"));
    ASSERT_TRUE(device_.WaitFor("unplugged", 30s)) << device_.Transcript();
    // poll reports POLLHUP and POLLERR even though only POLLIN is asked for.
    pollfd p{fd_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR)) << "revents " << p.revents;
    unsigned char buffer[64];
    EXPECT_LT(read(fd_, buffer, sizeof buffer), 0) << "an unplugged node still reads";
    close(fd_);
    fd_ = -1;
    EXPECT_TRUE(FindHidraw(kHidVendor, kFootSwitchProduct).empty());

    ASSERT_TRUE(device_.Send("plug"));
    // The new node may have another number, so the path and the descriptor are both taken afresh.
    ASSERT_NO_FATAL_FAILURE(OpenNode(kFootSwitchProduct));
    ASSERT_TRUE(device_.Send("send 06 01"));
    ExpectInput("06 01");
}

// A frame is an identifier, a code, a value with its high byte first, and the sum of those four
// bytes: 02 + 07 + 00 + 64 = 6d, with 0x0064 = 100. The answer's identifier is 06, so its sum is 4
// higher, 71.
struct StrobeExchange {
    const char *command;
    const char *answer; // nullptr: the light stays silent
};

TEST_F(LabHid, StrobeAnswersCommandFramesWithStatusFrames)
{
    ASSERT_NO_FATAL_FAILURE(Plug(HidKind::Strobe));
    // The order matters: the sixth answer carries the 1000 Hz (0x03e8) that the second exchange
    // set. The strobe is started without --auto-report, so no frequency report can break the
    // silence the last two expect.
    const StrobeExchange exchanges[] = {
        {"02 07 00 64 6d", "06 07 00 64 71"}, // manual frequency 100 Hz
        {"02 07 03 e8 f4", "06 07 03 e8 f8"}, // manual frequency 1000 Hz
        {"02 02 00 01 05", "06 02 00 01 09"}, // light type
        {"02 05 00 01 08", "06 05 00 01 0c"}, // sync 0.1 Hz
        {"02 06 00 0a 12", "06 06 00 0a 16"}, // brightness 100 %
        {"02 07 00 14 1d", "06 07 03 e8 f8"}, // 20 Hz is out of range: 1000 Hz held
        {"02 07 00 64 6c", nullptr},          // wrong sum
        {"05 07 00 64 70", nullptr},          // wrong identifier
    };
    for (const StrobeExchange &x : exchanges) {
        SCOPED_TRACE(x.command);
        ASSERT_TRUE(WriteReport(fd_, Report(x.command)));
        // An expected silence costs the whole wait, so it gets a shorter one.
        const auto answer = ReadReport(fd_, x.answer ? 3000ms : 500ms);
        if (x.answer) {
            EXPECT_EQ(Show(answer), HexBytes(Report(x.answer).data(), kReportBytes));
        } else {
            EXPECT_FALSE(answer) << "answered " << Show(answer);
        }
    }
    // Every lab run of the program sees a value it should never have sent.
    EXPECT_TRUE(device_.WaitFor("out-of-range 02 07 00 14 1d", 5s)) << device_.Transcript();
}

TEST_F(LabHid, StrobeReportsItsFrequencyOnlyInAutomaticStrobeMode)
{
    ASSERT_NO_FATAL_FAILURE(Plug(HidKind::Strobe, {"--auto-report", "100"}));
    ExpectInput("06 04 00 dc e6"); // 220 Hz
    ASSERT_TRUE(WriteReport(fd_, Report("02 03 00 01 06"))); // manual mode
    bool answered = false;
    // Frequency reports sent before the mode change may still be queued ahead of the answer, so
    // they are read and passed over.
    for (int i = 0; i < 20 && !answered; ++i) {
        const auto got = ReadReport(fd_, 1s);
        ASSERT_TRUE(got) << "no answer to the mode command";
        answered = Show(got) == HexBytes(Report("06 03 00 01 0a").data(), kReportBytes);
    }
    // 500 ms spans five report periods of 100 ms, enough for a report that goes on to show.
    EXPECT_FALSE(ReadReport(fd_, 500ms)) << "frequency reports go on in manual mode";
}

} // namespace
