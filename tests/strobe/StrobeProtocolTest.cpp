// The strobe light's frames and the program's side of its protocol, on a
// channel whose writer runs when the test says.

#include "strobe/StrobeProtocol.h"
#include "FakeStrobePort.h"
#include "StrobeTestFrames.h"

#include <gtest/gtest.h>

#include <string>

namespace divari {
namespace {

using test::FakeStrobePort;
using Bytes = std::vector<uint8_t>;
using test::kStrobeDefaultSequence;
using test::StrobeFrame;

// Ticks timer 1004 with the channel's writer running every `ticksPerCycle`
// ticks (25 ms writer, 1 ms timer: 25).
void Tick(StrobeProtocol &protocol, FakeStrobePort &port, int ticks, int ticksPerCycle = 25)
{
    // The timer runs before the writer within a tick, so a frame handed over on tick 25 is taken
    // on that same tick. The count starts again at 1 on every call, so two calls in a row restart
    // the writer's phase: 7 ticks and then 600 give the first writer run on tick 32 overall.
    for (int i = 1; i <= ticks; ++i) {
        protocol.OnStrobeTimer();
        if (i % ticksPerCycle == 0)
            port.writerCycle();
    }
}

TEST(StrobeFrames, CommandFramesCarryTheValueAndTheSumAndClampToTheRange)
{
    // The value is 32 bits wide so that -1 and 70000 reach the clamp as they are, not already
    // narrowed to the two bytes a frame has for them.
    struct Case {
        uint8_t code;
        int32_t value;
        Bytes expected;
    };
    // The value goes high byte first and the last byte is the sum of the four before it: 1000 is
    // 0x03E8, and 0x02 + 0x07 + 0x03 + 0xE8 = 0xF4.
    const Case cases[] = {
        {kStrobeManualFrequency, 100, StrobeFrame({0x02, 0x07, 0x00, 0x64, 0x6D})},
        {kStrobeManualFrequency, 1000, StrobeFrame({0x02, 0x07, 0x03, 0xE8, 0xF4})},
        {kStrobeType, 1, StrobeFrame({0x02, 0x02, 0x00, 0x01, 0x05})},
        {kStrobeSync, 25, StrobeFrame({0x02, 0x05, 0x00, 0x19, 0x20})},
        // Out of range: never to the light as such.
        {kStrobeManualFrequency, -1, StrobeFrame({0x02, 0x07, 0x00, 0x32, 0x3B})},
        {kStrobeManualFrequency, 20, StrobeFrame({0x02, 0x07, 0x00, 0x32, 0x3B})},
        {kStrobeManualFrequency, 70000, StrobeFrame({0x02, 0x07, 0x03, 0xE8, 0xF4})},
        {kStrobeBrightness, -1, StrobeFrame({0x02, 0x06, 0x00, 0x00, 0x08})},
        {kStrobeType, 2, StrobeFrame({0x02, 0x02, 0x00, 0x01, 0x05})},
    };
    for (const Case &c : cases) {
        // The whole report is compared, so the zero padding after the five bytes is checked too.
        const StrobeReport frame = StrobeCommandFrame(c.code, c.value);
        EXPECT_EQ(Bytes(frame.begin(), frame.end()), c.expected) << int(c.code) << " " << c.value;
    }
}

TEST(StrobeFrames, StatusFramesAreTakenOrIgnoredWithTheReason)
{
    using O = StrobeStatusOutcome;
    // `count` is kept apart from `bytes` so that a case can claim fewer bytes than its buffer
    // holds.
    struct Case {
        Bytes bytes;
        std::size_t count;
        O outcome;
        bool changed;
        StrobeRecord after;
    };
    const StrobeRecord start;
    // Works on a copy of the defaults, so each case names only the field it expects to differ.
    const auto with = [&](auto change) {
        StrobeRecord r = start;
        change(r);
        return r;
    };
    // Apart from the sum case, the refused frames carry a correct sum, so the sum cannot be what
    // rejects them: 0x05 + 0x07 + 0x03 + 0xE8 = 0xF7 fails on its first byte alone. Code 0x04
    // updates only the reported frequency, which is not a setting, so it counts as no change;
    // 0x9C40 must read as 40000, which a signed 16-bit value could not hold.
    const Case cases[] = {
        {StrobeFrame({0x06, 0x07, 0x03, 0xE8, 0xF8}), 8, O::Setting, true,
         with([](StrobeRecord &r) { r.settings.manualFreq = 1000; })},
        {StrobeFrame({0x06, 0x04, 0x00, 0xDC, 0xE6}), 8, O::Setting, false,
         with([](StrobeRecord &r) { r.reportedFrequency = 220; })},
        {StrobeFrame({0x06, 0x04, 0x9C, 0x40, 0xE6}), 8, O::Setting, false,
         with([](StrobeRecord &r) { r.reportedFrequency = 40000; })},
        {StrobeFrame({0x06, 0x01, 0x00, 0x07, 0x0E}), 8, O::Acknowledged, false, start},
        {StrobeFrame({0x06, 0x08, 0x00, 0x01, 0x0F}), 8, O::UnknownCode, false, start},
        {StrobeFrame({0x06, 0x07, 0x03, 0xE8, 0xF7}), 8, O::WrongSum, false, start},
        {StrobeFrame({0x05, 0x07, 0x03, 0xE8, 0xF7}), 8, O::WrongId, false, start},
        // A torn report: the sum checks out only with bytes left from an older one.
        {StrobeFrame({0x06, 0x07, 0x03, 0xE8, 0xF8}), 4, O::Short, false, start},
        {StrobeFrame({0x06, 0x07, 0x03, 0xE8, 0xF8}), 0, O::Short, false, start},
        {StrobeFrame({0x06, 0x06, 0x00, 0x0B, 0x17}), 8, O::OutOfRange, false, start},
        {StrobeFrame({0x06, 0x07, 0x00, 0x31, 0x3E}), 8, O::OutOfRange, false, start},
        {StrobeFrame({0x06, 0x02, 0x00, 0x02, 0x0A}), 8, O::OutOfRange, false, start},
    };
    for (const Case &c : cases) {
        const StrobeStatus status = ParseStrobeStatus(c.bytes.data(), c.count);
        // A fresh record for each case, so a value taken by one frame cannot hide that a later one
        // was wrongly applied or ignored.
        StrobeRecord record = start;
        const bool changed = ApplyStrobeStatus(record, status);
        EXPECT_EQ(status.outcome, c.outcome) << int(c.bytes[1]) << " of " << c.count;
        EXPECT_EQ(changed, c.changed) << int(c.bytes[1]);
        EXPECT_EQ(record.settings, c.after.settings) << int(c.bytes[1]);
        EXPECT_EQ(record.reportedFrequency, c.after.reportedFrequency) << int(c.bytes[1]);
    }
}

TEST(StrobeFrames, StoredValuesOutsideTheirRangeLoadAsTheirDefault)
{
    struct Case {
        uint8_t code;
        int32_t stored;
        int16_t loaded;
    };
    // The result depends on the side and the code: a manual frequency of 20 loads as 50, the
    // lowest accepted, while -1 and 70000 load as 100. Zero is a valid brightness and sync and
    // must not be taken for a missing value.
    const Case cases[] = {
        {kStrobeManualFrequency, 20, 50},
        {kStrobeManualFrequency, -1, 100},
        {kStrobeManualFrequency, 70000, 100},
        {kStrobeManualFrequency, 995, 995},
        {kStrobeBrightness, -1, 10},
        {kStrobeBrightness, 0, 0},
        {kStrobeType, 2, 0},
        {kStrobeMode, 1, 1},
        {kStrobeSync, 101, 1},
        {kStrobeSync, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoadedStrobeValue(c.code, c.stored), c.loaded) << int(c.code) << " " << c.stored;
}

TEST(StrobeProtocol, SequenceSendsEverySettingInOrderWithATwentyFiveMsWriter)
{
    FakeStrobePort port;
    StrobeProtocol protocol(port);
    protocol.StartStrobeInit();
    // 400 ticks give the writer 16 runs, ample for five frames.
    Tick(protocol, port, 400);
    EXPECT_EQ(port.sent, kStrobeDefaultSequence);
    EXPECT_EQ(port.replaced, 0);
    EXPECT_FALSE(protocol.initPending());
}

TEST(StrobeProtocol, ChangesDuringTheSequenceAndTwoInOneWriterCycleAllArrive)
{
    FakeStrobePort port;
    StrobeProtocol protocol(port);
    protocol.StartStrobeInit();
    Tick(protocol, port, 7); // the first step's frame waits for the writer
    protocol.SendStrobeCommand(kStrobeBrightness, 7);
    protocol.SendStrobeCommand(kStrobeSync, 25);
    // A drag: only the latest value of its code is still to be sent.
    protocol.SendStrobeCommand(kStrobeSync, 30);
    Tick(protocol, port, 600);
    // The first step was already handed over, so it stays first. The two changes then go ahead of
    // the four remaining steps, and sync 25 never appears: 30 (0x1E) took its place.
    const std::vector<Bytes> expected = {
        kStrobeDefaultSequence[0],
        StrobeFrame({0x02, 0x06, 0x00, 0x07, 0x0F}),
        StrobeFrame({0x02, 0x05, 0x00, 0x1E, 0x25}),
        kStrobeDefaultSequence[1],
        kStrobeDefaultSequence[2],
        kStrobeDefaultSequence[3],
        kStrobeDefaultSequence[4],
    };
    EXPECT_EQ(port.sent, expected);
    EXPECT_EQ(port.replaced, 0);
}

TEST(StrobeProtocol, StatusWaitsForTheEndOfTheSequence)
{
    FakeStrobePort port;
    StrobeProtocol protocol(port);
    protocol.StartStrobeInit();
    port.queue(StrobeFrame({0x06, 0x07, 0x03, 0xE8, 0xF8}));
    StrobeProtocol::TimerResult result;
    bool pendingBefore = false;
    // The bound ends the loop if no status ever comes; the assertion after it then fails instead
    // of the test hanging.
    for (int tick = 1; tick < 1000 && !result.status; ++tick) {
        pendingBefore = protocol.initPending();
        result = protocol.OnStrobeTimer();
        if (tick % 25 == 0)
            port.writerCycle();
    }
    // Taken on the tick that ended the sequence, after its last frame: the
    // sequence sent the stored 100, the light's 1000 is the setting now.
    ASSERT_TRUE(result.status);
    // Pending before the tick and not after it: together these pin the status to the very tick
    // that finished the sequence.
    EXPECT_TRUE(pendingBefore);
    EXPECT_FALSE(protocol.initPending());
    EXPECT_EQ(port.buffer, kStrobeDefaultSequence[4]);
    EXPECT_TRUE(result.settingsChanged);
    EXPECT_EQ(protocol.settings().manualFreq, 1000);
}

TEST(StrobeProtocol, AsksForTicksOnlyWhileTheSequenceOrTheOutboxNeedsThem)
{
    FakeStrobePort port;
    StrobeProtocol protocol(port);
    int asked = 0;
    // Counts the requests for ticks, so the test sees both that one is made when work starts to
    // wait and that none is made for a frame sent at once.
    protocol.setTicksWanted([&asked] { ++asked; });
    EXPECT_FALSE(protocol.needsTicks());

    // A frame the writer is free for goes at once: nothing to tick for.
    protocol.SendStrobeCommand(kStrobeBrightness, 5);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(protocol.needsTicks());
    // One that waits behind it needs ticks until it has gone.
    protocol.SendStrobeCommand(kStrobeSync, 30);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(protocol.needsTicks());
    port.writerCycle();
    // This tick hands the waiting sync frame to the port. No more ticks are needed from then on,
    // although the writer has yet to take it.
    protocol.OnStrobeTimer();
    EXPECT_FALSE(protocol.needsTicks());

    protocol.StartStrobeInit();
    EXPECT_EQ(asked, 2);
    int ticks = 0;
    // The writer runs after each tick here, which also takes the sync frame still in the port;
    // hence two commands plus the five steps in the final count.
    while (protocol.needsTicks() && ticks < 1000) {
        protocol.OnStrobeTimer();
        port.writerCycle();
        ++ticks;
    }
    EXPECT_FALSE(protocol.needsTicks());
    EXPECT_EQ(port.sent.size(), 2u + kStrobeDefaultSequence.size());
}

TEST(StrobeProtocol, NothingIsWrittenOnceTheChannelIsClosed)
{
    FakeStrobePort port;
    StrobeProtocol protocol(port);
    protocol.StartStrobeInit();
    // With a writer cycle of 1000 the writer never runs in these 12 ticks, so the first frame is
    // still waiting when the channel closes.
    Tick(protocol, port, 12, 1000);
    ASSERT_TRUE(port.pending);
    port.open = false;
    // Clearing this too means a busy writer cannot be what holds the later frames back, only the
    // closed channel.
    port.pending = false;
    protocol.SendStrobeCommand(kStrobeBrightness, 5);
    Tick(protocol, port, 100, 1000);
    protocol.Drop();
    EXPECT_EQ(protocol.queuedFrames(), 0u);
    EXPECT_FALSE(protocol.initPending());
    // The buffer still holds the first step, so neither the brightness command nor the 100 ticks
    // after closing wrote over it.
    EXPECT_EQ(port.buffer, kStrobeDefaultSequence[0]);
    EXPECT_EQ(port.refused, 0);
}

} // namespace
} // namespace divari
