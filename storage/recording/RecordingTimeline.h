#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

namespace divari {

// Where each frame of a recording goes on the file's constant-rate
// timeline, so that the file plays as long as the recording lasted. A frame
// takes the place of its arrival time (place k is k / fps seconds into the
// recording), counted from the first frame so that the camera's own jitter
// stays inside its place. A place no frame arrived for (lost to a full
// queue, a stalled or unplugged camera) stays empty and plays as the frame
// before it. A frame whose place is taken already goes to the next one: no
// delivered frame is dropped and no two share a place, and the frames after
// it come back to their own places as soon as time has caught up.
//
// The first frame opens the file at place 0; when it came late (the camera
// was stalled when the recording started) the places up to its own show it.
//
// One thread; no clock of its own: the times are handed in.
class RecordingTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // Places with no frame of their own, as times into the recording:
    // [from, to) in places.
    struct Gap {
        int64_t from = 0;
        int64_t to = 0;
    };
    // Gaps kept for the log; the rest are only counted.
    static constexpr int kKeptGaps = 10;

    RecordingTimeline(double fps, Clock::time_point start);

    // The place of the next frame, which arrived at `arrival`.
    int64_t place(Clock::time_point arrival);
    // The recording stopped at `stop`: the places from the last frame to the
    // stop are a gap. Returns the length in places (0 without any frame: a
    // file without a picture has nothing to hold).
    int64_t finish(Clock::time_point stop);

    // Places so far, up to and including the last frame's.
    int64_t length() const { return length_; }
    int64_t frames() const { return frames_; }
    // Places without a frame of their own.
    int64_t missing() const { return missing_; }
    int64_t gapCount() const { return gapCount_; }
    // The first kKeptGaps gaps, in order.
    const std::vector<Gap> &gaps() const { return gaps_; }
    double fps() const { return fps_; }

private:
    int64_t PlaceOf(Clock::time_point t) const;
    void AddGap(int64_t from, int64_t to);

    double fps_;
    Clock::time_point start_;
    Clock::time_point first_{};
    int64_t lead_ = 0;   // the first frame's own place
    int64_t next_ = 0;   // the earliest place the next frame may take
    int64_t length_ = 0; // places in the file so far
    int64_t frames_ = 0;
    int64_t missing_ = 0;
    int64_t gapCount_ = 0;
    std::vector<Gap> gaps_;
};

// The log line of a recording that has places without a frame of their own
// or lost frames to a full queue: the counts and the times of the first gaps
// ("12.4 s–13.1 s"). Empty when it has neither.
QString TimelineLogText(const QString &name, const RecordingTimeline &timeline, uint64_t lostInQueue);

} // namespace divari
