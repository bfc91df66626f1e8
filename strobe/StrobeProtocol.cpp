/*
 * Turns strobe settings into command frames and hands them to the port one at a time. Commands
 * from callers and from the start-up sequence meet in one outbox, and a timer tick first flushes
 * it, then advances the sequence. Status frames are read once the sequence is over, so an incoming
 * one cannot change the settings while they are still being sent.
 */
#include "strobe/StrobeProtocol.h"

#include <algorithm>
#include <iterator>

namespace divari {

namespace {

// The settings in the order the sequence sends them.
constexpr uint8_t kSequence[] = {kStrobeType, kStrobeMode, kStrobeSync, kStrobeBrightness,
                                 kStrobeManualFrequency};
constexpr uint8_t kTicksPerStep = 5;

} // namespace

void StrobeProtocol::SendStrobeCommand(uint8_t code, int32_t value)
{
    if (!port_.isOpen())
        return;
    const StrobeReport frame = StrobeCommandFrame(code, value);
    const auto waiting =
        std::find_if(outbox_.begin(), outbox_.end(), [code](const StrobeReport &f) { return f[1] == code; });
    if (waiting != outbox_.end())
        *waiting = frame;
    else
        outbox_.push_back(frame);
    Flush();
    if (!outbox_.empty() && ticksWanted_)
        ticksWanted_();
}

void StrobeProtocol::StartStrobeInit()
{
    initStep_ = 0;
    initPending_ = true;
    if (ticksWanted_)
        ticksWanted_();
}

void StrobeProtocol::StrobeInitTick()
{
    if (!initPending_)
        return;
    // Ticks one to four raise the counter from 0 to 4; the fifth finds 4 and goes on to the step.
    if (tickCount_ < kTicksPerStep - 1) {
        ++tickCount_;
        return;
    }
    // A step waits until the frames before it have gone to the channel; the
    // counter stays where it is so that it runs on the first tick after.
    if (!outbox_.empty())
        return;
    tickCount_ = 0;
    // The end takes a step of its own: five settings end at step 5, at least five ticks after the
    // last was sent.
    if (initStep_ >= std::size(kSequence)) {
        initPending_ = false;
        return;
    }
    const uint8_t code = kSequence[initStep_];
    SendStrobeCommand(code, record_.settings.*StrobeFieldOf(code));
    ++initStep_;
}

StrobeProtocol::TimerResult StrobeProtocol::OnStrobeTimer()
{
    TimerResult result;
    Flush();
    StrobeInitTick();
    if (initPending_)
        return result;
    const std::optional<HidReport> report = port_.takeReport();
    if (!report)
        return result;
    const StrobeStatus status =
        ParseStrobeStatus(report->bytes.data(), std::min(report->count, report->bytes.size()));
    result.status = status;
    result.settingsChanged = ApplyStrobeStatus(record_, status);
    return result;
}

void StrobeProtocol::Drop()
{
    initPending_ = false;
    initStep_ = 0;
    outbox_.clear();
}

void StrobeProtocol::Flush()
{
    if (outbox_.empty())
        return;
    if (!port_.isOpen()) {
        outbox_.clear();
        return;
    }
    if (port_.writePending())
        return;
    // A failed write drops the waiting frames too, not just the one refused.
    if (port_.writeReport(outbox_.front()))
        outbox_.pop_front();
    else
        outbox_.clear();
}

} // namespace divari
