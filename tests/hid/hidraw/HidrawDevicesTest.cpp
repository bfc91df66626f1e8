// The device search and the window's HID side over scripted hidraw nodes:
// one channel per device, camera commands to the camera head only, the
// camera control flag following its interface, the strobe probe, and what
// the user hears of refusals and failed workers.

#include "tests/hid/FakeHid.h"

#include "hid/hidraw/HidDevicePath.h"
#include "hid/hidraw/HidrawDevices.h"
#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include "PollUntil.h"

#include <sstream>

using namespace divari;
using namespace divari::fake;

namespace {

// Input identifiers come first, output identifiers second. The empty second list makes the foot
// switch a device that cannot be written to.
const Bytes kFootSwitch = LabDescriptor({5, 6}, {});
const Bytes kCameraKey = LabDescriptor({5}, {1});
const Bytes kStrobe = LabDescriptor({6}, {2});

std::optional<HidReport> NextReport(HidChannel &channel, FakeHidKernel &kernel, const std::string &node)
{
    // Moves on with the polls of the given node, so that node must be the one the channel has
    // open; otherwise the rounds would wait on the wrong device.
    for (int round = 0; round < 2000; ++round) {
        if (auto report = channel.takeReport())
            return report;
        kernel.waitForPolls(node, kernel.polls(node) + 1);
    }
    return std::nullopt;
}

TEST(FindHidDevicePath, MatchesUsbIdsAsNumbersInNodeOrder)
{
    FakeHidKernel kernel;
    // Added before hidraw2 and also first in text order, yet hidraw2 must win: the node numbers
    // are compared as 2 and 10.
    kernel.addNode("hidraw10", {"0003:0483:4F80.000B", 0x0483, 0x4F80, kFootSwitch});
    kernel.addNode("hidraw2", {"0003:0483:4F80.0003", 0x0483, 0x4F80, kFootSwitch});
    kernel.addNode("hidraw1", {"0005:0483:4F88.0002", 0x0483, 0x4F88, kStrobe}); // Bluetooth
    // The lower-case 4f88 must match 0x4F88. The Bluetooth node has the lower number 1, but its
    // name starts with 0005 instead of 0003 and is passed over.
    kernel.addNode("hidraw3", {"0003:0483:4f88.0004", 0x0483, 0x4F88, kStrobe});
    // This node and the next report the wanted ids but are not found: one has no number in its
    // node name, the other a device name that cannot be read as ids.
    kernel.addNode("hidrawx", {"0003:0483:7E60.0005", 0x0483, 0x7E60, kCameraKey});
    kernel.addNode("hidraw4", {"garbage", 0x0483, 0x7E60, kCameraKey});
    const HidOps ops = kernel.ops();
    EXPECT_EQ(FindHidDevicePath(ops, 0x0483, 0x4F80), "/dev/hidraw2");
    EXPECT_EQ(FindHidDevicePath(ops, 0x0483, 0x4F88), "/dev/hidraw3");
    EXPECT_EQ(FindHidDevicePath(ops, 0x0483, 0x7E60), "");
    EXPECT_EQ(FindHidDevicePath(ops, 0x0484, 0x4F80), "");
}

// Each device has a fixed node: camera key 0, foot switch 1, strobe 2. The tests script and
// inspect the nodes by these names.
class HidrawDevicesTest : public ::testing::Test {
protected:
    void plugCameraKey() { kernel_.addNode("hidraw0", {"0003:0483:7E60.0001", 0x0483, 0x7E60, kCameraKey}); }
    void plugFootSwitch()
    {
        kernel_.addNode("hidraw1", {"0003:0483:4F80.0002", 0x0483, 0x4F80, kFootSwitch});
    }
    void plugStrobe() { kernel_.addNode("hidraw2", {"0003:0483:4F88.0003", 0x0483, 0x4F88, kStrobe}); }

    FakeHidKernel kernel_;
    RecordingMessageService messages_;
    std::ostringstream log_;
    // Stays last, because it is built from the kernel's calls, the messages and the log, and must
    // be destroyed before them.
    HidrawDevices devices_{kernel_.ops(), messages_, log_};
};

TEST_F(HidrawDevicesTest, CameraKeyAndFootSwitchEachKeepTheirOwnChannel)
{
    plugCameraKey();
    plugFootSwitch();
    const HidRoles opened = devices_.Open({HidRole::CameraKey, HidRole::FootSwitch});
    EXPECT_TRUE(opened.has(HidRole::CameraKey));
    EXPECT_TRUE(opened.has(HidRole::FootSwitch));
    EXPECT_TRUE(devices_.HidCameraControl());

    // Brightness 300: the low 8 bits, to the camera head only.
    ASSERT_TRUE(devices_.WriteCameraControlReport(0x05, 300 & 0xFF));
    // Makes sure the command went out before the channels close, since the written bytes are
    // compared only after that.
    ASSERT_TRUE(kernel_.waitForWritten("hidraw0", 1));
    // A pedal report and a camera key report, each from its own device.
    kernel_.script("hidraw1", {{HidStep::Report, {6, 1}}});
    kernel_.script("hidraw0", {{HidStep::Report, {5, 1}}});
    // The foot switch is asked first although both reports may be waiting; with a shared channel
    // one could be taken for the other.
    const auto pedal = NextReport(devices_.Channel(HidRole::FootSwitch), kernel_, "hidraw1");
    const auto key = NextReport(devices_.Channel(HidRole::CameraKey), kernel_, "hidraw0");
    ASSERT_TRUE(pedal && key);
    EXPECT_EQ(pedal->bytes[0], 6);
    EXPECT_EQ(key->bytes[0], 5);
    devices_.CloseHidChannels();
    // 300 is 0x12C, so its low 8 bits are 0x2C, or 44. The report carries it behind the property
    // number 0x05 and is filled up to 8 bytes.
    EXPECT_EQ(kernel_.written("hidraw0"), (std::vector<Bytes>{{0x01, 0x00, 0x05, 0x2C, 0, 0, 0, 0}}));
    EXPECT_TRUE(kernel_.written("hidraw1").empty());
}

TEST_F(HidrawDevicesTest, CameraControlFlagFollowsTheOpenInterface)
{
    plugCameraKey();
    plugFootSwitch();
    // Another model: the camera head's interface is not opened.
    HidRoles opened = devices_.Open({HidRole::FootSwitch});
    // The camera key is plugged in but was not asked for, so its absence from the result comes
    // from the request and not from the search.
    EXPECT_FALSE(opened.has(HidRole::CameraKey));
    EXPECT_TRUE(opened.has(HidRole::FootSwitch));
    EXPECT_FALSE(devices_.HidCameraControl());
    EXPECT_FALSE(devices_.WriteCameraControlReport(0x05, 0x2C));

    // The camera key is not open at this point; closing it too must not get in the way of the open
    // that follows.
    devices_.Close({HidRole::CameraKey, HidRole::FootSwitch});
    opened = devices_.Open({HidRole::CameraKey, HidRole::FootSwitch});
    EXPECT_TRUE(opened.has(HidRole::CameraKey));
    EXPECT_TRUE(devices_.HidCameraControl());
    // A reconnection closes it: property changes go to the camera again.
    devices_.Close({HidRole::CameraKey, HidRole::FootSwitch});
    EXPECT_FALSE(devices_.HidCameraControl());
    EXPECT_FALSE(devices_.Channel(HidRole::FootSwitch).isOpen());

    // Unplugged while open: the flag drops with the channel.
    devices_.Open({HidRole::CameraKey, HidRole::FootSwitch});
    kernel_.script("hidraw0", {{HidStep::HangUp, {}}});
    // The hang-up reaches the channel through its worker, so it takes effect some time after the
    // script is set. The flag is then read without any Close in between.
    ASSERT_TRUE(test::PollUntil([&] { return !devices_.Channel(HidRole::CameraKey).isOpen(); }));
    EXPECT_FALSE(devices_.HidCameraControl());
}

TEST_F(HidrawDevicesTest, NothingAttachedOrUnreadableOpensNothing)
{
    // No node exists yet, so the search itself comes back empty and no open is tried.
    EXPECT_TRUE(devices_.Open({HidRole::CameraKey, HidRole::FootSwitch}).empty());
    EXPECT_FALSE(devices_.OpenDevice(HidRole::Strobe));
    // The ids cannot be read: not an open (no mode, no timer for the caller).
    kernel_.addNode("hidraw1", {"0003:0483:4F80.0002", 0x0483, 0x4F80, kFootSwitch, 0, true});
    EXPECT_FALSE(devices_.OpenDevice(HidRole::FootSwitch));
    EXPECT_NE(log_.str().find("device ids unreadable"), std::string::npos) << log_.str();
    EXPECT_TRUE(messages_.entries().empty());
    // The ids are read from an opened node, so this failure has a descriptor to give back.
    EXPECT_EQ(kernel_.openDescriptors(), 0);
}

TEST_F(HidrawDevicesTest, RefusedPermissionSaysOnceWhichDeviceAndWhichRuleToInstall)
{
    kernel_.addNode("hidraw1", {"0003:0483:4F80.0002", 0x0483, 0x4F80, kFootSwitch, EACCES});
    // EPERM must count as a refusal just like the EACCES of the foot switch.
    kernel_.addNode("hidraw2", {"0003:0483:4F88.0003", 0x0483, 0x4F88, kStrobe, EPERM});
    // Without a listener, the log has it.
    EXPECT_FALSE(devices_.OpenDevice(HidRole::FootSwitch));
    EXPECT_FALSE(devices_.OpenDevice(HidRole::FootSwitch));
    const std::string said = log_.str();
    // Two attempts leave one line break: the message is a single line, and the repeat adds
    // nothing.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the text.
    EXPECT_EQ(said.rfind("divari: The foot switch (/dev/hidraw1) was not opened: permission was refused.", 0),
              0u)
        << said;
    EXPECT_NE(said.find("70-divari-hid.rules"), std::string::npos) << said;

    // With one (the window's notice line), the listener has it instead.
    std::vector<QString> told;
    devices_.setRefusedListener([&told](const QString &text) { told.push_back(text); });
    EXPECT_FALSE(devices_.OpenDevice(HidRole::Strobe));
    EXPECT_FALSE(devices_.OpenDevice(HidRole::Strobe));
    // The foot switch was already reported to the log, and setting a listener does not make it
    // news again. The one entry is therefore the strobe's.
    EXPECT_FALSE(devices_.OpenDevice(HidRole::FootSwitch));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(
        told[0].startsWith(QStringLiteral("The strobe light (/dev/hidraw2) was not opened: permission was "
                                          "refused.")))
        << told[0].toStdString();
    EXPECT_EQ(log_.str(), said);
    EXPECT_TRUE(messages_.entries().empty()) << "no box";
}

TEST_F(HidrawDevicesTest, WorkersThatCannotStartAreReported)
{
    plugFootSwitch();
    // The read worker gets EAGAIN (11 on Linux) and the write worker ENOMEM (12). Both are
    // reported, in that order, so a failed reader does not hide a failed writer.
    kernel_.failThreads({EAGAIN, ENOMEM});
    EXPECT_FALSE(devices_.OpenDevice(HidRole::FootSwitch));
    EXPECT_EQ(messages_.texts(), (std::vector<QString>{"Error occured when creating Read thread (11)\n",
                                                       "Error occured when creating Write thread (12)\n"}));
    EXPECT_EQ(kernel_.openDescriptors(), 0);
}

TEST_F(HidrawDevicesTest, StrobeProbeReopensWhilePresentAndClosesWhenGone)
{
    plugStrobe();
    ASSERT_TRUE(devices_.OpenDevice(HidRole::Strobe));
    EXPECT_EQ(devices_.Channel(HidRole::Strobe).outputLength(), 8u);
    // A device-node change while it stays attached: one node open, not two.
    ASSERT_TRUE(devices_.OpenDevice(HidRole::Strobe));
    EXPECT_EQ(kernel_.openDescriptors(), 1);
    // Begins with 2, the strobe's output identifier. Sent after the second open, it shows that the
    // reopened channel still writes.
    const Bytes command = {0x02, 0x07, 0x00, 0x64, 0x6D};
    ASSERT_TRUE(devices_.Channel(HidRole::Strobe).writeReport(command));
    ASSERT_TRUE(kernel_.waitForWritten("hidraw2", 1));

    kernel_.removeNode("hidraw2");
    // The same call that opens also notices the loss: it finds no node, returns false and closes
    // the channel it held, without a separate Close.
    EXPECT_FALSE(devices_.OpenDevice(HidRole::Strobe));
    EXPECT_FALSE(devices_.Channel(HidRole::Strobe).isOpen());
    EXPECT_EQ(kernel_.openDescriptors(), 0);
}

} // namespace
