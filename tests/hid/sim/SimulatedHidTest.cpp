// The simulated HID devices: how they are named, and the program's own
// channels on the simulated kernel (reports in, the strobe's answers out,
// unplugging).
#include "hid/sim/SimulatedHidDevices.h"
#include "platform/MessageService.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>

namespace divari {
namespace {

// Waits until `done` holds; the limit only keeps a broken test from hanging.
template <typename Done> bool WaitFor(Done done)
{
    // The steady clock keeps the limit right even if the machine's wall time is changed during the
    // wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        // The condition is tested before the limit, so one that already holds returns without any
        // sleep, and running out of time gives false for the caller's ASSERT_TRUE to report.
        if (std::chrono::steady_clock::now() > limit)
            return false;
        usleep(1000);
    }
    return true;
}

// The devices come back in a fixed order, foot switch, camera key, strobe, whatever order they
// were named in. Names from the options and the environment are merged, so a foot switch named in
// both appears once.
TEST(SimulatedHid, NamesFromOptionAndEnvironment)
{
    const std::string known = "(known: footswitch, camerakey, strobe)";
    struct Case {
        std::vector<std::string> options;
        std::string environment;
        std::vector<HidRole> devices;
        std::string error;
    };
    // Empty pieces between separators are skipped, but an option that names nothing at all is an
    // error, even when the environment names a strobe; an environment of separators alone is not.
    // One unknown name empties the whole list: "footswitch,pedal" gives no device, not just the
    // foot switch. Names are case-sensitive.
    const Case cases[] = {
        {{}, "", {}, ""},
        {{"strobe,footswitch"}, "", {HidRole::FootSwitch, HidRole::Strobe}, ""},
        {{"camerakey", "footswitch"}, "", {HidRole::FootSwitch, HidRole::CameraKey}, ""},
        {{}, "strobe; camerakey;", {HidRole::CameraKey, HidRole::Strobe}, ""},
        {{"footswitch"}, "footswitch;strobe", {HidRole::FootSwitch, HidRole::Strobe}, ""},
        {{"footswitch,,strobe"}, "", {HidRole::FootSwitch, HidRole::Strobe}, ""},
        {{"footswitch,pedal"}, "", {}, "divari: unknown simulated HID device 'pedal' " + known},
        {{"FootSwitch"}, "", {}, "divari: unknown simulated HID device 'FootSwitch' " + known},
        {{}, "strobe;lamp", {}, "divari: unknown simulated HID device 'lamp' " + known},
        {{""}, "", {}, "divari: --simulate-hid names no device " + known},
        {{" , "}, "strobe", {}, "divari: --simulate-hid names no device " + known},
        {{}, " ; ", {}, ""},
    };
    for (const Case &c : cases) {
        const SimulatedHidChoice choice = ParseSimulatedHid(c.options, c.environment);
        const std::string what = ::testing::PrintToString(c.options) + " / " + c.environment;
        EXPECT_EQ(choice.devices, c.devices) << what;
        EXPECT_EQ(choice.error, c.error) << what;
    }
}

// The recorder and the log belong to the fixture, so they outlive the devices object each test
// body builds with them, and every test starts with both empty.
class SimulatedHidDevicesTest : public ::testing::Test {
protected:
    RecordingMessageService messages_;
    std::ostringstream log_;
};

TEST_F(SimulatedHidDevicesTest, ChannelsCarryReportsAndTheStrobeAnswers)
{
    SimulatedHidDevices devices({HidRole::FootSwitch, HidRole::CameraKey, HidRole::Strobe}, messages_, log_);
    SimulatedHidKernel &kernel = *devices.simulatedKernel();
    // With automatic reports on, a frequency report could be the first one taken from the strobe's
    // channel, and the count of two frames below would not hold.
    kernel.setStrobeAutoReport(std::chrono::milliseconds(0)); // only the answer
    EXPECT_EQ(devices.Open({HidRole::CameraKey, HidRole::FootSwitch}),
              (HidRoles{HidRole::CameraKey, HidRole::FootSwitch}));
    ASSERT_TRUE(devices.OpenDevice(HidRole::Strobe));

    ASSERT_TRUE(kernel.send(HidRole::FootSwitch, {6, 1}));
    // The assignment inside the wait keeps the very report that ended it; calling takeReport again
    // afterwards would ask for the next one.
    std::optional<HidReport> report;
    ASSERT_TRUE(
        WaitFor([&] { return (report = devices.Channel(HidRole::FootSwitch).takeReport()).has_value(); }));
    EXPECT_EQ(report->bytes[0], 6);
    EXPECT_EQ(report->bytes[1], 1);

    // A camera property goes to the camera head only.
    ASSERT_TRUE(devices.WriteCameraControlReport(0x05, 0x2C));
    // The strobe takes a command frame (type 1) and answers with its status.
    ASSERT_TRUE(devices.Channel(HidRole::Strobe).writeReport(StrobeFrame(kStrobeCommandReport, 2, 1)));
    ASSERT_TRUE(
        WaitFor([&] { return (report = devices.Channel(HidRole::Strobe).takeReport()).has_value(); }));
    EXPECT_EQ(report->bytes, StrobeFrame(kStrobeStatusReport, 2, 1));
    // Each channel has a writer of its own: the strobe's answer says nothing
    // of whether the camera head's writer has sent its report yet.
    ASSERT_TRUE(WaitFor([&] { return !kernel.written(HidRole::CameraKey).empty(); }));
    // The two arguments of WriteCameraControlReport land in bytes 2 and 3, behind 0x01 0x00, and
    // zeros fill the report up to eight bytes.
    EXPECT_EQ(kernel.written(HidRole::CameraKey),
              (std::vector<std::vector<uint8_t>>{{0x01, 0x00, 0x05, 0x2C, 0, 0, 0, 0}}));
    EXPECT_TRUE(kernel.written(HidRole::FootSwitch).empty());
    // The kernel logs the strobe's traffic in both directions and in order: the command from the
    // program first, then the device's answer.
    const std::vector<SimulatedHidFrame> frames = kernel.strobeFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].fromDevice);
    EXPECT_TRUE(frames[1].fromDevice);
    EXPECT_TRUE(messages_.texts().empty());
}

// The light as both the simulation and the lab's emulator play it.
TEST(SimulatedStrobe, AnswersHoldsItsRangesAndReportsItsFrequencyWhileAnAutomaticStrobe)
{
    using Bytes = std::vector<uint8_t>;
    // One strobe serves all the cases, so their order matters: the first sets number 7 to 1000,
    // and the second, refused with 20, must be answered with that 1000.
    SimulatedStrobe strobe;
    struct Case {
        Bytes command;
        std::optional<Bytes> answer;
    };
    // The answer carries the value held after the command, not the value asked for: number 6
    // refuses 0xFFFF and answers its initial 10. The unsupported number 9 is answered under number
    // 1 with 9 as the value.
    const Case cases[] = {
        {StrobeFrame(kStrobeCommandReport, 7, 1000), StrobeFrame(kStrobeStatusReport, 7, 1000)},
        // Outside the range: not taken, the value held is the answer.
        {StrobeFrame(kStrobeCommandReport, 7, 20), StrobeFrame(kStrobeStatusReport, 7, 1000)},
        {StrobeFrame(kStrobeCommandReport, 6, 0xFFFF), StrobeFrame(kStrobeStatusReport, 6, 10)},
        {StrobeFrame(kStrobeCommandReport, 9, 3), StrobeFrame(kStrobeStatusReport, 1, 9)},
        {StrobeFrame(0x05, 7, 100), std::nullopt},
        {Bytes{0x02, 0x07, 0x03, 0xE8, 0xF5}, std::nullopt},
    };
    // The cast makes the byte print as a number; a uint8_t would be streamed as a character.
    for (const Case &c : cases)
        EXPECT_EQ(strobe.answer(c.command), c.answer) << int(c.command[1]);
    // The lower bound of number 7 is 50 and belongs to the range, which is why 20 was refused
    // above.
    EXPECT_TRUE(SimulatedStrobe::outOfRange(StrobeFrame(kStrobeCommandReport, 7, 49)));
    EXPECT_FALSE(SimulatedStrobe::outOfRange(StrobeFrame(kStrobeCommandReport, 7, 50)));

    using namespace std::chrono_literals;
    // Time is passed in by hand, so the intervals are checked exactly and without sleeping.
    const SimulatedStrobe::Clock::time_point t0{};
    strobe.plugged(t0);
    // The first report is due 100 ms after plugging in and the next 100 ms after that one: nothing
    // at 99, a report at 100, nothing at 150, a report at 200.
    EXPECT_FALSE(strobe.autoReport(t0 + 99ms));
    EXPECT_EQ(strobe.autoReport(t0 + 100ms), StrobeFrame(kStrobeStatusReport, 4, 220));
    EXPECT_FALSE(strobe.autoReport(t0 + 150ms));
    EXPECT_TRUE(strobe.autoReport(t0 + 200ms));
    // A light, or a strobe in manual mode, reports nothing.
    ASSERT_TRUE(strobe.answer(StrobeFrame(kStrobeCommandReport, 3, 1)));
    // At 300 ms a report would be due by time alone, so only the command just taken can hold it
    // back. Setting number 3 back to 0 lets the reports go on.
    EXPECT_FALSE(strobe.autoReport(t0 + 300ms));
    ASSERT_TRUE(strobe.answer(StrobeFrame(kStrobeCommandReport, 3, 0)));
    EXPECT_TRUE(strobe.autoReport(t0 + 400ms));
}

TEST_F(SimulatedHidDevicesTest, TheSimulatedStrobeReportsItsFrequencyOnItsOwn)
{
    // The automatic interval is left as it is and no command is written, so the report that
    // arrives can only be the strobe's own.
    SimulatedHidDevices devices({HidRole::Strobe}, messages_, log_);
    ASSERT_TRUE(devices.OpenDevice(HidRole::Strobe));
    std::optional<HidReport> report;
    ASSERT_TRUE(
        WaitFor([&] { return (report = devices.Channel(HidRole::Strobe).takeReport()).has_value(); }));
    EXPECT_EQ(report->bytes, StrobeFrame(kStrobeStatusReport, 4, 220));
}

TEST_F(SimulatedHidDevicesTest, UnplugClosesTheChannelAndPlugLetsItOpenAgain)
{
    SimulatedHidDevices devices({HidRole::FootSwitch}, messages_, log_);
    SimulatedHidKernel &kernel = *devices.simulatedKernel();
    ASSERT_TRUE(devices.OpenDevice(HidRole::FootSwitch));
    EXPECT_FALSE(devices.OpenDevice(HidRole::CameraKey)); // no camera head simulated

    kernel.unplug(HidRole::FootSwitch);
    // The channel notices the unplugging in its own time, so the test waits for it to close before
    // it goes on.
    ASSERT_TRUE(WaitFor([&] { return !devices.Channel(HidRole::FootSwitch).isOpen(); }));
    EXPECT_FALSE(kernel.send(HidRole::FootSwitch, {5, 1}));
    EXPECT_FALSE(devices.OpenDevice(HidRole::FootSwitch));

    kernel.plug(HidRole::FootSwitch);
    EXPECT_TRUE(devices.OpenDevice(HidRole::FootSwitch));
    devices.CloseHidChannels();
    // A descriptor left over from the opening before the unplugging would be counted here as well,
    // not just one from the second opening.
    EXPECT_EQ(kernel.openDescriptors(), 0);
}

} // namespace
} // namespace divari
