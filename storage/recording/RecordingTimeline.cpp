/*
 * Turns arrival times into places on a constant-rate timeline and counts the places left empty.
 * The first place() call fixes first_ and lead_, from which PlaceOf() measures later times, and
 * next_ moves past each place given out, so places only rise. finish() extends the timeline to the
 * stop, and TimelineLogText() words the counters for the log.
 */
#include "storage/recording/RecordingTimeline.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace divari {

namespace {

double Seconds(RecordingTimeline::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

QString TimeOf(int64_t place, double fps)
{
    return QString::number(double(place) / fps, 'f', 1) + QStringLiteral(" s");
}

} // namespace

RecordingTimeline::RecordingTimeline(double fps, Clock::time_point start)
    : fps_(fps > 0 && std::isfinite(fps) ? fps : 30.0), start_(start)
{
}

int64_t RecordingTimeline::PlaceOf(Clock::time_point t) const
{
    // Rounds to the nearest place: at 30 fps, 95 ms after the first frame is 2.85 and becomes 3
    // places past lead_.
    return lead_ + std::llround(Seconds(t - first_) * fps_);
}

int64_t RecordingTimeline::place(Clock::time_point arrival)
{
    ++frames_;
    if (frames_ == 1) {
        first_ = arrival;
        // Whole places passed before it: a frame within the first place is
        // on time.
        lead_ = std::max<int64_t>(0, int64_t(std::floor(Seconds(arrival - start_) * fps_ + 1e-6)));
        // At 30 fps a first frame 100 ms late has lead_ 3: the gap is [0, 3) and next_ becomes 4,
        // though the frame itself is stored at 0. The 1e-6 keeps a product just under 3 from being
        // floored to 2.
        if (lead_ > 0)
            AddGap(0, lead_);
        next_ = lead_ + 1;
        length_ = 1;
        return 0;
    }
    const int64_t own = PlaceOf(arrival);
    // With next_ at 5, a frame whose own place is 4 goes to 5, while one at 7 leaves the gap [5,
    // 7).
    const int64_t at = std::max(own, next_);
    if (at > next_)
        AddGap(next_, at);
    next_ = at + 1;
    length_ = at + 1;
    return at;
}

int64_t RecordingTimeline::finish(Clock::time_point stop)
{
    if (frames_ == 0)
        return 0;
    // A frame arriving at the stop would take this place: it is not part of
    // the recording, the places before it are.
    const int64_t end = PlaceOf(stop);
    if (end > next_)
        AddGap(next_, end);
    length_ = std::max(next_, end);
    next_ = length_;
    return length_;
}

void RecordingTimeline::AddGap(int64_t from, int64_t to)
{
    missing_ += to - from;
    ++gapCount_;
    if (int(gaps_.size()) < kKeptGaps)
        gaps_.push_back(Gap{from, to});
}

QString TimelineLogText(const QString &name, const RecordingTimeline &timeline, uint64_t lostInQueue)
{
    if (timeline.missing() == 0 && lostInQueue == 0)
        return {};
    QStringList parts;
    if (timeline.missing() > 0) {
        QStringList times;
        for (const RecordingTimeline::Gap &gap : timeline.gaps()) {
            const QString from = TimeOf(gap.from, timeline.fps());
            const QString to = TimeOf(gap.to, timeline.fps());
            // Short gaps can round to one time: at 30 fps, [30, 31) is shown as just "1.0 s".
            times << (from == to ? from : from + QChar(0x2013) + to);
        }
        if (timeline.gapCount() > int64_t(timeline.gaps().size()))
            times << QString(QChar(0x2026));
        parts << QStringLiteral("%1 of %2 frames missing (picture held) at %3")
                     .arg(timeline.missing())
                     .arg(timeline.length())
                     .arg(times.join(QStringLiteral(", ")));
    }
    if (lostInQueue > 0)
        parts << QStringLiteral("%1 frame(s) lost to a full queue").arg(lostInQueue);
    return QStringLiteral("Recording %1: %2").arg(name, parts.join(QStringLiteral("; ")));
}

} // namespace divari
