// The packaged udev rule against udev itself: with systemd-udevd running in
// the lab, each of the three uhid devices' hidraw nodes is tagged uaccess by
// packaging/udev/70-divari-hid.rules, so that the desktop's user may open it.
// The lab has no logind: the test stands in for the seat's uaccess builtin,
// which gives the session's user an ACL entry on each tagged node.

#include "LabHidReports.h"
#include "LabProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

using namespace divari::lab;
using namespace std::chrono_literals;

namespace {

constexpr const char *kUdevd = "/lib/systemd/systemd-udevd";
constexpr const char *kUdevadm = "/usr/bin/udevadm";
constexpr const char *kRuleName = "70-divari-hid.rules";
constexpr const char *kSetfacl = "/usr/bin/setfacl";
// An ordinary user without the root group or the input group.
constexpr uid_t kNobody = 65534;

// Everything a command prints, stdout and stderr together.
std::string Output(const std::string &command)
{
    std::string text;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    pclose(pipe);
    return text;
}

// Opens node for reading and writing as kNobody, as the program opens a
// HID device: 0 when it opens, else the errno (-1: the child failed).
int OpenAsOrdinaryUser(const std::string &node)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(255);
        const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : (errno < 255 ? errno : 254));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

class LabUdev : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kUdevd, X_OK) != 0 || access(kUdevadm, X_OK) != 0)
            GTEST_SKIP() << "udev is not installed on the host (devicelab/install-deps installs it)";
        // The VM's /run is a fresh tmpfs: the rule goes where udev reads
        // local rules, beside the distribution's.
        mkdir("/run/udev", 0755);
        mkdir("/run/udev/rules.d", 0755);
        std::ifstream rule(DIVARI_UDEV_RULE, std::ios::binary);
        ASSERT_TRUE(rule) << DIVARI_UDEV_RULE;
        std::ofstream copy(std::string("/run/udev/rules.d/") + kRuleName, std::ios::binary);
        copy << rule.rdbuf();
        ASSERT_TRUE(copy.good());
        copy.close();

        udevd_ = fork();
        ASSERT_GE(udevd_, 0);
        if (udevd_ == 0) {
            execl(kUdevd, kUdevd, static_cast<char *>(nullptr));
            _exit(127);
        }
        // The daemon answers once it has loaded its rules.
        bool up = false;
        for (int i = 0; i < 300 && !up; ++i) {
            up = std::system((std::string(kUdevadm) + " control --ping >/dev/null 2>&1").c_str()) == 0;
            if (!up)
                usleep(100 * 1000);
        }
        ASSERT_TRUE(up) << "systemd-udevd did not start";
    }

    void TearDown() override
    {
        if (udevd_ > 0) {
            kill(udevd_, SIGTERM);
            waitpid(udevd_, nullptr, 0);
        }
        unlink((std::string("/run/udev/rules.d/") + kRuleName).c_str());
    }

    pid_t udevd_ = -1;
};

TEST_F(LabUdev, EachDeviceNodeIsTaggedUaccessByThePackagedRule)
{
    const std::regex currentlyTagged(R"((^|\n)CURRENT_TAGS=\S*:uaccess:)");
    const std::string installed = std::string("/run/udev/rules.d/") + kRuleName;
    const std::string aside = std::string("/run/udev/") + kRuleName + ".aside";
    for (HidKind kind : {HidKind::FootSwitch, HidKind::CameraKey, HidKind::Strobe}) {
        const HidDeviceInfo info = DeviceInfo(kind);
        SCOPED_TRACE(info.option);
        FixtureProcess device;
        std::string error;
        ASSERT_TRUE(
            device.Start({FixturePath("devicelab_hid_device"), "--device", std::string(info.option)}, &error))
            << error;
        const auto plugged = device.WaitFor("plugged ", 30s);
        ASSERT_TRUE(plugged) << device.Transcript();
        const std::string node = plugged->substr(8);
        const std::string name = node.substr(node.rfind('/') + 1);

        // The daemon tags the node when it appears (udevadm settle refuses
        // to wait in the lab's chroot, so the test looks again and again).
        std::string properties;
        for (int i = 0; i < 300 && !std::regex_search(properties, currentlyTagged); ++i) {
            if (i > 0)
                usleep(100 * 1000);
            properties = Output(std::string(kUdevadm) + " info --query=property " + node);
        }
        EXPECT_TRUE(std::regex_search(properties, currentlyTagged)) << properties;

        // udevadm test replays the event through the rules: tagged with the
        // packaged rule, not without it (TAGS keeps every tag the node ever
        // had; CURRENT_TAGS are this event's).
        const std::string test = std::string(kUdevadm) + " test --action=add /sys/class/hidraw/" + name;
        const std::string with = Output(test);
        EXPECT_TRUE(std::regex_search(with, currentlyTagged)) << with;
        ASSERT_EQ(rename(installed.c_str(), aside.c_str()), 0);
        const std::string without = Output(test);
        ASSERT_EQ(rename(aside.c_str(), installed.c_str()), 0);
        EXPECT_FALSE(std::regex_search(without, currentlyTagged)) << without;

        // The tag is what gives the seat's user the node: refused before the
        // ACL entry the uaccess builtin would add, opened after it.
        if (access(kSetfacl, X_OK) != 0) {
            ADD_FAILURE() << "setfacl is missing (devicelab/install-deps installs acl)";
            continue;
        }
        EXPECT_EQ(OpenAsOrdinaryUser(node), EACCES);
        ASSERT_TRUE(std::regex_search(properties, currentlyTagged));
        const std::string grant = std::string(kSetfacl) + " -m u:" + std::to_string(kNobody) + ":rw " + node;
        ASSERT_EQ(std::system(grant.c_str()), 0) << Output(grant);
        EXPECT_EQ(OpenAsOrdinaryUser(node), 0);
    }
}

} // namespace
