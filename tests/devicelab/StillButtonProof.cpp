// The lab still button against the kernel: the uinput device appears as an
// evdev node that announces KEY_CAMERA and delivers its presses; unplugging
// it ends the node.

#include "LabProcess.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace divari::lab;
using namespace std::chrono_literals;

namespace {

// Finds the word, then the bit in it. With 64-bit longs KEY_CAMERA (212) is bit 20 of word 3, as 3
// * 64 + 20 = 212.
bool HasBit(const unsigned long *bits, int bit)
{
    constexpr int perLong = 8 * sizeof(unsigned long);
    return (bits[bit / perLong] >> (bit % perLong)) & 1ul;
}

// The key edges (code, value) read within the timeout; SYN events skipped.
std::vector<std::pair<int, int>> ReadKeys(int fd, std::size_t wanted, std::chrono::milliseconds timeout)
{
    std::vector<std::pair<int, int>> keys;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (keys.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is looked at again even when no event
        // comes. On timeout the caller gets a shorter list, which fails its comparison.
        if (poll(&p, 1, 100) <= 0)
            continue;
        input_event ev{};
        if (read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            break;
        if (ev.type == EV_KEY)
            keys.emplace_back(ev.code, ev.value);
    }
    return keys;
}

// Each test gets its own fixture process and device, and an open descriptor on the node before it
// sends any command, so no event is missed.
class LabStillButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(button_.Start({FixturePath("devicelab_still_button"), "--name", "QD-410WKS Button"}, &error))
            << error;
        const auto plugged = button_.WaitFor("plugged ", 30s);
        ASSERT_TRUE(plugged) << button_.Transcript();
        // Drops the 8 characters of "plugged ": "plugged /dev/input/event3" leaves
        // "/dev/input/event3".
        node_ = plugged->substr(8);
        // Non-blocking, so a read without an event fails instead of hanging the test.
        fd_ = open(node_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd_, 0) << node_ << ": " << std::strerror(errno);
    }

    void TearDown() override
    {
        // GoogleTest also calls TearDown after a fatal failure in SetUp, when the node may never
        // have been opened.
        if (fd_ >= 0)
            close(fd_);
        button_.Stop();
    }

    FixtureProcess button_;
    std::string node_;
    int fd_ = -1;
};

TEST_F(LabStillButton, PressArrivesAsKeyCamera)
{
    char name[256] = {};
    ASSERT_GE(ioctl(fd_, EVIOCGNAME(sizeof name), name), 0);
    EXPECT_STREQ(name, "QD-410WKS Button");
    // One bit per key code, rounded up to whole longs: with 64-bit longs 767 / 64 + 1 = 12 words,
    // enough for KEY_MAX itself.
    unsigned long keyBits[KEY_MAX / (8 * sizeof(unsigned long)) + 1] = {};
    ASSERT_GE(ioctl(fd_, EVIOCGBIT(EV_KEY, sizeof keyBits), keyBits), 0);
    EXPECT_TRUE(HasBit(keyBits, KEY_CAMERA));

    ASSERT_TRUE(button_.Send("press"));
    // Returns as soon as both edges are in; the three seconds are used up only on failure. The
    // comparison also checks that down comes before up.
    const auto keys = ReadKeys(fd_, 2, 3s);
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{KEY_CAMERA, 1}, {KEY_CAMERA, 0}}));
}

TEST_F(LabStillButton, UnplugEndsTheNode)
{
    ASSERT_TRUE(button_.Send("unplug"));
    // The fixture prints this after destroying the device, so the checks below do not race with
    // the removal.
    ASSERT_TRUE(button_.WaitFor("unplugged", 30s)) << button_.Transcript();
    pollfd p{fd_, POLLIN, 0};
    // The descriptor stays open though its device is gone. poll reports hang-up and error even
    // when only POLLIN was asked for.
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR)) << "revents " << p.revents;
    input_event ev{};
    EXPECT_LT(read(fd_, &ev, sizeof ev), 0);
    EXPECT_EQ(errno, ENODEV);
}

} // namespace
