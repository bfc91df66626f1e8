// The channel over a scripted hidraw node: opening, whole reports handed
// over one at a time, retries, hang-ups, writes that replace unsent ones and
// a close in step with the workers.

#include "tests/hid/FakeHid.h"

#include "hid/HidChannel.h"

#include <gtest/gtest.h>

#include "PollUntil.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace divari;
using namespace divari::fake;

namespace {

// Waits (with a guard against a hang) until the reader has handed a report over.
std::optional<HidReport> NextReport(HidChannel &channel, FakeHidKernel &kernel, const std::string &node)
{
    // Each round takes a waiting report or waits for one more poll of the node, so progress is
    // measured in the reader's cycles and not in time. After 2000 rounds the empty result fails
    // the caller's assertion instead of leaving the test stuck.
    for (int round = 0; round < 2000; ++round) {
        if (auto report = channel.takeReport())
            return report;
        // The target is one beyond the count at this moment. The wait's own result is ignored,
        // since the next round looks for a report anyway.
        kernel.waitForPolls(node, kernel.polls(node) + 1);
    }
    return std::nullopt;
}

// The form in which the channel hands over a short report: {5, 1} with length 8 becomes 5, 1 and
// six zeros. Input longer than the length would be cut.
Bytes Padded(Bytes bytes, std::size_t length)
{
    bytes.resize(length, 0);
    return bytes;
}

// Two devices share one scripted kernel: hidraw0 sends identifiers 5 and 6 and takes no output,
// hidraw1 sends 5 and takes output identifier 1. Tests about writing therefore use hidraw1.
class HidChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel_.addNode("hidraw0", {"0003:0483:4F80.0001", 0x0483, 0x4F80, LabDescriptor({5, 6}, {})});
        kernel_.addNode("hidraw1", {"0003:0483:7E60.0002", 0x0483, 0x7E60, LabDescriptor({5}, {1})});
    }

    FakeHidKernel kernel_;
    // Built from the kernel's calls, so it has to stay declared after kernel_: members are
    // destroyed in reverse order, and the channel goes while the kernel still exists.
    HidChannel channel_{kernel_.ops()};
};

TEST_F(HidChannelTest, OpensWithLengthsFromTheDescriptor)
{
    ASSERT_EQ(channel_.open("/dev/hidraw1", 0x0483, 0x7E60).status, HidOpenStatus::Opened);
    EXPECT_TRUE(channel_.isOpen());
    // Eight is the identifier byte plus the 7 data bytes of the lab descriptor.
    EXPECT_EQ(channel_.inputLength(), 8u);
    EXPECT_EQ(channel_.outputLength(), 8u);

    // The foot switch takes no output report: nothing is queued for it.
    ASSERT_EQ(channel_.open("/dev/hidraw0", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
    EXPECT_EQ(channel_.outputLength(), 0u);
    // Refused twice below for different reasons: first the open device has no output report, then
    // the channel is closed.
    const Bytes report = {0x01, 0x00, 0x05, 0x2C};
    EXPECT_FALSE(channel_.writeReport(report));
    EXPECT_EQ(kernel_.openDescriptors(), 1) << "reopening let the old node go";

    channel_.close();
    EXPECT_FALSE(channel_.isOpen());
    EXPECT_FALSE(channel_.writeReport(report));
    EXPECT_EQ(kernel_.openDescriptors(), 0);
}

TEST_F(HidChannelTest, FailedOpensLeaveNothingOpen)
{
    // One flaw per case. The node's values after the descriptor are the error its open gives, then
    // the flags for unreadable ids and for an unreadable descriptor; product is what the channel
    // is asked to open.
    struct Case {
        const char *name;
        FakeHidNode node;
        uint16_t product;
        HidOpenStatus status;
    };
    const Bytes lab = LabDescriptor({5}, {});
    // A permission error alone counts as Refused; a busy node and everything found wrong after the
    // open count as Failed. In "other ids" the name still says 4F80 while the node reports 4F81,
    // so the name alone would not reveal the mismatch.
    const Case cases[] = {
        {"permission", {"0003:0483:4F80.0003", 0x0483, 0x4F80, lab, EACCES}, 0x4F80, HidOpenStatus::Refused},
        {"busy", {"0003:0483:4F80.0003", 0x0483, 0x4F80, lab, EBUSY}, 0x4F80, HidOpenStatus::Failed},
        {"ids unreadable",
         {"0003:0483:4F80.0003", 0x0483, 0x4F80, lab, 0, true},
         0x4F80,
         HidOpenStatus::Failed},
        {"other ids", {"0003:0483:4F80.0003", 0x0483, 0x4F81, lab}, 0x4F80, HidOpenStatus::Failed},
        {"descriptor unreadable",
         {"0003:0483:4F80.0003", 0x0483, 0x4F80, lab, 0, false, true},
         0x4F80,
         HidOpenStatus::Failed},
        {"descriptor refused",
         {"0003:0483:4F80.0003", 0x0483, 0x4F80, {0x85, 0x00, 0x81}},
         0x4F80,
         HidOpenStatus::Failed},
        {"descriptor empty", {"0003:0483:4F80.0003", 0x0483, 0x4F80, {}}, 0x4F80, HidOpenStatus::Failed},
    };
    // One channel goes through all cases, so a leftover from one failure would disturb the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kernel_.addNode("hidraw3", c.node);
        const HidOpenResult result = channel_.open("/dev/hidraw3", 0x0483, c.product);
        EXPECT_EQ(result.status, c.status) << result.error;
        EXPECT_FALSE(result.error.empty());
        EXPECT_FALSE(channel_.isOpen());
        EXPECT_EQ(channel_.outputLength(), 0u);
        // Counted before the node is removed, so it is the channel that must have closed the
        // descriptor.
        EXPECT_EQ(kernel_.openDescriptors(), 0);
        kernel_.removeNode("hidraw3");
    }
}

TEST_F(HidChannelTest, WorkerThatCannotStartFailsTheOpenAndStopsTheOther)
{
    // One value per worker, the reader first: the reader starts and the writer gets EAGAIN. The
    // open must then stop the running reader and close the node before it returns.
    kernel_.failThreads({0, EAGAIN});
    const HidOpenResult result = channel_.open("/dev/hidraw0", 0x0483, 0x4F80);
    EXPECT_EQ(result.status, HidOpenStatus::ThreadFailed);
    EXPECT_EQ(result.readThreadError, 0);
    EXPECT_EQ(result.writeThreadError, EAGAIN);
    EXPECT_FALSE(channel_.isOpen());
    EXPECT_EQ(kernel_.openDescriptors(), 0);
    // The next open starts both again.
    EXPECT_EQ(channel_.open("/dev/hidraw0", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
}

TEST_F(HidChannelTest, ReportsArriveWholeAndOneAtATime)
{
    ASSERT_EQ(channel_.open("/dev/hidraw0", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
    kernel_.script("hidraw0",
                   {{HidStep::Report, {5, 1}}, {HidStep::Report, {6, 1}}, {HidStep::Report, {5, 0}}});
    // Taken after the script is set, so the four polls waited for below come on top of those
    // already made.
    const int pollsBefore = kernel_.polls("hidraw0");
    ASSERT_TRUE(kernel_.waitForPolls("hidraw0", pollsBefore + 4));
    // Several cycles later the first report still waits and the others stay
    // in the kernel's queue: none replaced it.
    EXPECT_EQ(kernel_.reads("hidraw0"), 1);
    // Taking a report makes room for the next one, which keeps the kernel's order. The bytes are
    // filled up to 8, while count keeps the 2 that were read.
    for (const Bytes &expected : {Bytes{5, 1}, Bytes{6, 1}, Bytes{5, 0}}) {
        const auto report = NextReport(channel_, kernel_, "hidraw0");
        ASSERT_TRUE(report);
        EXPECT_EQ(report->bytes, Padded(expected, 8));
        EXPECT_EQ(report->count, 2u);
    }
    EXPECT_FALSE(channel_.takeReport());
}

TEST_F(HidChannelTest, ListenerHearsOfEachReportAsItIsHandedOver)
{
    // The listener is called under the channel's lock: it only counts, and
    // the test takes the report after it.
    std::mutex mutex;
    std::condition_variable heard;
    int told = 0;
    // Set before the open, so the first report cannot arrive unheard. The counter has its own
    // mutex because the reader's thread raises it while the test reads it.
    channel_.setReportListener([&] {
        std::lock_guard lock(mutex);
        ++told;
        heard.notify_all();
    });
    ASSERT_EQ(channel_.open("/dev/hidraw0", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
    kernel_.script("hidraw0", {{HidStep::Report, {5, 1}}, {HidStep::Report, {5, 0}}});
    for (int expected = 1; expected <= 2; ++expected) {
        {
            // The inner block gives the mutex back before takeReport. The listener takes this
            // mutex under the channel's lock, so holding it across a call into the channel could
            // lock the two in opposite order and hang.
            std::unique_lock lock(mutex);
            // An exact comparison works because the second report is handed over only after the
            // first was taken; told cannot jump from 0 to 2.
            ASSERT_TRUE(heard.wait_for(lock, std::chrono::seconds(30), [&] { return told == expected; }));
        }
        // Handed over before the news: the report waits to be taken.
        const auto report = channel_.takeReport();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->bytes[1], expected == 1 ? 1 : 0);
    }
    channel_.setReportListener(nullptr);
    kernel_.script("hidraw0", {{HidStep::Report, {5, 1}}});
    // Receiving this report proves that the reader went through a full hand-over after the
    // listener was cleared, so the count below is not checked too early.
    ASSERT_TRUE(NextReport(channel_, kernel_, "hidraw0"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, 2) << "a cleared listener is not called";
}

TEST_F(HidChannelTest, ShortLongInterruptedAndUnnumberedReports)
{
    ASSERT_EQ(channel_.open("/dev/hidraw0", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
    // The first three steps deliver nothing and must only make the reader try again. Then come a
    // report of 1 byte and one of 11, on either side of the length of 8.
    kernel_.script("hidraw0", {{HidStep::PollInterrupted, {}},
                               {HidStep::ReadInterrupted, {}},
                               {HidStep::ReadAgain, {}},
                               {HidStep::Report, {6}},
                               {HidStep::Report, {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}});
    auto report = NextReport(channel_, kernel_, "hidraw0");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes, Padded({6}, 8));
    EXPECT_EQ(report->count, 1u);
    report = NextReport(channel_, kernel_, "hidraw0");
    ASSERT_TRUE(report);
    // Of the 11 bytes the first 8 remain, and count is limited to 8 as well.
    EXPECT_EQ(report->bytes, (Bytes{5, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(report->count, 8u);
    EXPECT_TRUE(channel_.isOpen());

    // A device without identifiers: byte 0 is 0, the data behind it.
    kernel_.addNode(
        "hidraw4", {"0003:0483:4F80.0004", 0x0483, 0x4F80, {0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0x91, 0x02}});
    ASSERT_EQ(channel_.open("/dev/hidraw4", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
    kernel_.script("hidraw4", {{HidStep::Report, {7, 8, 9, 10}}});
    report = NextReport(channel_, kernel_, "hidraw4");
    ASSERT_TRUE(report);
    // The length here is the leading 0 plus three data bytes, so the 10 is cut off. The count of 4
    // includes the added 0.
    EXPECT_EQ(report->bytes, (Bytes{0, 7, 8, 9}));
    EXPECT_EQ(report->count, 4u);
}

TEST_F(HidChannelTest, HangUpClosesTheChannelWithoutSpinning)
{
    // The loss can show in the poll or in the read that follows it; both must end the same way.
    for (HidStep::Kind how : {HidStep::HangUp, HidStep::ReadGone}) {
        SCOPED_TRACE(how == HidStep::HangUp ? "POLLHUP" : "ENODEV");
        ASSERT_EQ(channel_.open("/dev/hidraw1", 0x0483, 0x7E60).status, HidOpenStatus::Opened);
        kernel_.script("hidraw1", {{HidStep::Report, {5, 1}}});
        const auto report = NextReport(channel_, kernel_, "hidraw1");
        ASSERT_TRUE(report);
        kernel_.script("hidraw1", {{how, {}}});
        // The channel closes from its worker's side without any call by the test, so the state has
        // to be waited for.
        ASSERT_TRUE(test::PollUntil([&] { return !channel_.isOpen(); }));
        EXPECT_FALSE(channel_.isOpen());
        const Bytes command = {0x01, 0x00, 0x05, 0x2C};
        EXPECT_FALSE(channel_.writeReport(command));
        // Joined: whatever the workers did after the hang-up has been counted.
        channel_.close();
        EXPECT_EQ(kernel_.callsAfterHangUp("hidraw1"), 0);
        EXPECT_EQ(kernel_.openDescriptors(), 0);
        // The hung-up node is replaced by a fresh one, so that the second round can open it.
        kernel_.removeNode("hidraw1");
        kernel_.addNode("hidraw1", {"0003:0483:7E60.0002", 0x0483, 0x7E60, LabDescriptor({5}, {1})});
    }
}

// A foot switch pulled and plugged in again often gets the same node: the
// channel still holds the old device, which is gone, and must say so.
TEST_F(HidChannelTest, StillOpenTellsADeviceReplacedUnderTheSameNode)
{
    ASSERT_EQ(channel_.open("/dev/hidraw0", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
    ASSERT_TRUE(channel_.stillOpen());
    // Remembered so that the reopening can be told from the first one, although node and ids are
    // equal.
    const uint32_t opening = channel_.openings();
    kernel_.removeNode("hidraw0");
    // Vendor, product and node name are the same as before; only the last part of the device name
    // differs, 0003 in place of 0001.
    kernel_.addNode("hidraw0", {"0003:0483:4F80.0003", 0x0483, 0x4F80, LabDescriptor({5, 6}, {})});
    EXPECT_FALSE(channel_.stillOpen());
    EXPECT_FALSE(channel_.isOpen());

    ASSERT_EQ(channel_.open("/dev/hidraw0", 0x0483, 0x4F80).status, HidOpenStatus::Opened);
    EXPECT_EQ(channel_.openings(), opening + 1);
    EXPECT_TRUE(channel_.stillOpen());
    kernel_.script("hidraw0", {{HidStep::Report, {6, 1}}});
    const auto report = NextReport(channel_, kernel_, "hidraw0");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->bytes, Padded({6, 1}, 8));
    EXPECT_EQ(kernel_.openDescriptors(), 1);
}

TEST_F(HidChannelTest, WritesArePaddedAndAnUnsentOneIsReplaced)
{
    ASSERT_EQ(channel_.open("/dev/hidraw1", 0x0483, 0x7E60).status, HidOpenStatus::Opened);
    // With the gate closed a write stops inside the device call, which fixes the moment when the
    // next reports are queued. The first report must reach the gate before they are, or they would
    // replace it too.
    kernel_.closeWriteGate();
    ASSERT_TRUE(channel_.writeReport(Bytes{0x01, 0x00, 0x05, 0x2C}));
    // The writer holds its own copy while the device takes it.
    ASSERT_TRUE(kernel_.waitForWritesAtGate(1));
    EXPECT_FALSE(channel_.writePending());
    ASSERT_TRUE(channel_.writeReport(Bytes{0x01, 0x00, 0x06, 0x10}));
    // Replaces the 0x06 report, which is therefore missing from the list at the end. Its 11 bytes
    // are cut to 8, so it goes out ending in 1, 2, 3, 4.
    ASSERT_TRUE(channel_.writeReport(Bytes{0x01, 0x00, 0x07, 0x20, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(channel_.writePending());
    kernel_.openWriteGate();
    ASSERT_TRUE(kernel_.waitForWritten("hidraw1", 2));
    // An interrupted write is issued again.
    kernel_.failNextWrite("hidraw1", EINTR);
    ASSERT_TRUE(channel_.writeReport(Bytes{0x01, 0x00, 0x0B, 0x01}));
    // Waited for before the close, so that the result does not depend on what a close does with a
    // report still unsent.
    ASSERT_TRUE(kernel_.waitForWritten("hidraw1", 3));
    channel_.close();
    EXPECT_EQ(kernel_.written("hidraw1"), (std::vector<Bytes>{{0x01, 0x00, 0x05, 0x2C, 0, 0, 0, 0},
                                                              {0x01, 0x00, 0x07, 0x20, 1, 2, 3, 4},
                                                              {0x01, 0x00, 0x0B, 0x01, 0, 0, 0, 0}}));
}

TEST_F(HidChannelTest, CloseWaitsForTheWorkersBeforeLettingTheNodeGo)
{
    // Nothing waits between the write and the close, so over 20 rounds the close can meet the
    // workers at different points: polling, reading, writing or not yet begun.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(channel_.open("/dev/hidraw1", 0x0483, 0x7E60).status, HidOpenStatus::Opened);
        kernel_.script("hidraw1", {{HidStep::Report, {5, 1}}});
        ASSERT_TRUE(channel_.writeReport(Bytes{0x01, 0x00, 0x05, 0x2C}));
        channel_.close();
    }
    // A worker that outlived the close would show here as a call on a descriptor already closed.
    EXPECT_EQ(kernel_.callsOnClosed(), 0);
    EXPECT_EQ(kernel_.openDescriptors(), 0);
    EXPECT_FALSE(channel_.takeReport()) << "a report from before the close";
}

} // namespace
