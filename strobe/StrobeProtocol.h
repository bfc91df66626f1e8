#pragma once

#include "strobe/StrobeFrames.h"
#include "strobe/StrobePort.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace divari {

// The program's side of the strobe light, on the GUI thread: the settings
// record, the start-up sequence that sends every setting, the command frames
// and the status frames.
//
// Frames wait in an outbox that holds at most one frame per command code (a
// newer value replaces its own code's frame where it waits, so a dragged
// slider still sends its latest value) and go to the channel one at a time,
// in order, only when the channel's writer has taken the one before: the
// channel itself keeps one report and a second would replace the first.
class StrobeProtocol {
public:
    explicit StrobeProtocol(StrobePort &port) : port_(port) {}

    StrobeRecord &record() { return record_; }
    const StrobeRecord &record() const { return record_; }
    StrobeSettings &settings() { return record_.settings; }
    bool portOpen() const { return port_.isOpen(); }

    // Queues the command frame of `code` with `value` (clamped to the code's
    // range). Nothing while the channel is closed.
    void SendStrobeCommand(uint8_t code, int32_t value);
    // Starts the sequence that sends every setting from the first.
    void StartStrobeInit();
    // One tick of the sequence: every fifth tick sends the next setting, once
    // the previous frame has gone to the channel.
    void StrobeInitTick();

    struct TimerResult {
        std::optional<StrobeStatus> status; // the status frame taken, if one was
        bool settingsChanged = false;       // it changed a stored setting
    };
    // Timer 1004: the sequence's tick, then one waiting status frame, which
    // waits while the sequence runs.
    TimerResult OnStrobeTimer();

    // Called when the sequence starts or a frame stays in the outbox: both
    // need the timer's ticks until they are done (needsTicks).
    void setTicksWanted(std::function<void()> hook) { ticksWanted_ = std::move(hook); }
    bool needsTicks() const { return initPending_ || !outbox_.empty(); }

    // The light went away: the sequence and the frames not yet sent are dropped.
    void Drop();

    bool initPending() const { return initPending_; }
    uint8_t initStep() const { return initStep_; }
    std::size_t queuedFrames() const { return outbox_.size(); }

private:
    // Hands the oldest waiting frame to the channel when its writer is free.
    void Flush();

    StrobePort &port_;
    StrobeRecord record_;
    uint8_t initStep_ = 0;
    bool initPending_ = false;
    uint8_t tickCount_ = 0;
    std::deque<StrobeReport> outbox_;
    std::function<void()> ticksWanted_;
};

} // namespace divari
