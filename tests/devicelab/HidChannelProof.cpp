// The program's HID channels on the lab's uhid devices: found by their ids,
// report lengths read from the kernel's descriptor, pedal and key reports
// through the reader, camera commands to the camera head only, the strobe's
// answers, and an unplugged foot switch closing its channel.

#include "LabHidReports.h"
#include "LabProcess.h"

#include "hid/hidraw/HidDevicePath.h"
#include "hid/hidraw/HidrawDevices.h"
#include "hid/hidraw/SystemHidOps.h"
#include "platform/MessageService.h"
#include "tests/support/PollUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace divari;
using namespace divari::lab;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Pads the bytes with zeros to the full report size, as the lab device does for its "send"
// command, so whole reports can be compared. Text that does not parse becomes a report of zeros
// instead of failing here.
Bytes Report(const std::string &text)
{
    auto bytes = ParseHexBytes(text).value_or(std::vector<unsigned char>{});
    bytes.resize(kReportBytes, 0);
    return Bytes(bytes.begin(), bytes.end());
}

// The next report the channel hands over, within a guard against a hang.
std::optional<HidReport> Take(HidChannel &channel, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (auto report = channel.takeReport())
            return report;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

class LabHidChannel : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Channels close while their devices still exist; ending the processes first would pull
        // the nodes from under open channels.
        devices_.CloseHidChannels();
        for (FixtureProcess &device : plugged_)
            device.Stop();
    }

    // Returns once the device process has printed "plugged", which it does only after finding its
    // hidraw node, so a test may open the device straight away. A failed start is recorded but
    // does not end the test: the fatal ASSERT macros need a function returning void.
    FixtureProcess &Plug(HidKind kind)
    {
        FixtureProcess &device = plugged_.emplace_back();
        const std::vector<std::string> argv = {FixturePath("devicelab_hid_device"), "--device",
                                               std::string(DeviceInfo(kind).option)};
        std::string error;
        EXPECT_TRUE(device.Start(argv, &error)) << error;
        EXPECT_TRUE(device.WaitFor("plugged ", 30s)) << device.Transcript();
        return device;
    }

    std::deque<FixtureProcess> plugged_; // a deque: references stay valid
    RecordingMessageService messages_;
    std::ostringstream log_;
    // Declared last because it is built with messages_ and log_: they must exist before it and
    // outlive it.
    HidrawDevices devices_{SystemHidOps(), messages_, log_};
};

TEST_F(LabHidChannel, BothControlDevicesWorkSideBySide)
{
    FixtureProcess &key = Plug(HidKind::CameraKey);
    FixtureProcess &pedals = Plug(HidKind::FootSwitch);
    const HidRoles opened = devices_.Open({HidRole::CameraKey, HidRole::FootSwitch});
    ASSERT_TRUE(opened.has(HidRole::CameraKey) && opened.has(HidRole::FootSwitch)) << log_.str();
    EXPECT_TRUE(devices_.HidCameraControl());
    EXPECT_EQ(devices_.Channel(HidRole::CameraKey).inputLength(), 8u);
    EXPECT_EQ(devices_.Channel(HidRole::CameraKey).outputLength(), 8u);
    EXPECT_EQ(devices_.Channel(HidRole::FootSwitch).inputLength(), 8u);
    // The foot switch's descriptor has no output report, hence length 0.
    EXPECT_EQ(devices_.Channel(HidRole::FootSwitch).outputLength(), 0u);

    ASSERT_TRUE(pedals.Send("send 05 01"));
    ASSERT_TRUE(pedals.Send("send 05 00"));
    // The same bytes as the pedal's first report, so only the channel they arrive on tells the two
    // devices apart.
    ASSERT_TRUE(key.Send("send 05 01"));
    for (const char *expected : {"05 01", "05 00"}) {
        const auto report = Take(devices_.Channel(HidRole::FootSwitch), 30s);
        ASSERT_TRUE(report) << expected;
        EXPECT_EQ(report->bytes, Report(expected));
        EXPECT_EQ(report->count, kReportBytes);
    }
    const auto pressed = Take(devices_.Channel(HidRole::CameraKey), 30s);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->bytes, Report("05 01"));

    // Brightness 300 goes to the camera head, never to the foot switch.
    ASSERT_TRUE(devices_.WriteCameraControlReport(0x05, 300 & 0xFF));
    // 300 is 0x12C and the mask keeps the low byte, 0x2C, which follows the code 05 in the frame.
    // On a timeout "(nothing)" takes the place of the line, so the failure shows what was missing.
    EXPECT_EQ(key.WaitFor("output ", 30s).value_or("(nothing)"), "output 01 00 05 2c 00 00 00 00");
    // Silence can only be shown by waiting. The camera head has its report by now, so a stray copy
    // to the pedals would turn up within this short time.
    EXPECT_FALSE(pedals.WaitFor("output ", 300ms)) << pedals.Transcript();
    EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LabHidChannel, UnpluggedFootSwitchClosesItsChannel)
{
    FixtureProcess &pedals = Plug(HidKind::FootSwitch);
    ASSERT_TRUE(devices_.OpenDevice(HidRole::FootSwitch)) << log_.str();
    ASSERT_TRUE(pedals.Send("unplug"));
    ASSERT_TRUE(pedals.WaitFor("unplugged", 30s)) << pedals.Transcript();
    // The device process prints "unplugged" right after asking the kernel to destroy the device;
    // the channel notices the loss in its own time, so its state is polled.
    EXPECT_TRUE(test::PollUntil([&] { return !devices_.Channel(HidRole::FootSwitch).isOpen(); }, 30s))
        << "the channel of the unplugged foot switch stayed open";
    EXPECT_EQ(FindHidDevicePath(SystemHidOps(), divari::kHidVendor, divari::kFootSwitchProduct), "");

    // Plugged again: the next device change opens it anew.
    ASSERT_TRUE(pedals.Send("plug"));
    ASSERT_TRUE(pedals.WaitFor("plugged ", 30s)) << pedals.Transcript();
    // The camera key was never opened in this test, so this also closes a role that has no open
    // channel.
    devices_.Close({HidRole::CameraKey, HidRole::FootSwitch});
    ASSERT_TRUE(devices_.OpenDevice(HidRole::FootSwitch)) << log_.str();
    ASSERT_TRUE(pedals.Send("send 06 01"));
    const auto report = Take(devices_.Channel(HidRole::FootSwitch), 30s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes, Report("06 01"));
}

TEST_F(LabHidChannel, StrobeAnswersThroughItsChannel)
{
    // Started without --auto-report, the light sends nothing of its own accord, so the first
    // report taken below is the answer to the command.
    Plug(HidKind::Strobe);
    ASSERT_TRUE(devices_.OpenDevice(HidRole::Strobe)) << log_.str();
    EXPECT_EQ(devices_.Channel(HidRole::Strobe).outputLength(), 8u);
    // The fifth byte is the sum of the four before it: 02 + 07 + 00 + 64 = 6d in hex. With a wrong
    // sum the device would send no answer and Take would run into its timeout.
    ASSERT_TRUE(devices_.Channel(HidRole::Strobe).writeReport(Report("02 07 00 64 6d")));
    const auto answer = Take(devices_.Channel(HidRole::Strobe), 30s);
    ASSERT_TRUE(answer);
    // Code 07 and value 64 come back unchanged; only the identifier differs, 06 for a status
    // frame, which raises the sum by four to 71.
    EXPECT_EQ(answer->bytes, Report("06 07 00 64 71"));
}

} // namespace
