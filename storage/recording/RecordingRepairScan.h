#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

namespace divari {

// Repairs, at start, the recordings that a crash left without an index
// (AviRepair): in the save folder and in its date folders ("yyyyMMdd"),
// newest first, for as long as the time budget lasts; what is left waits
// for the next start. Runs on a worker thread: nothing here touches a widget.
struct RecordingRepairScan {
    using Clock = std::chrono::steady_clock;

    // Time spent looking and repairing; a repair under way when it runs out
    // is finished.
    std::chrono::milliseconds budget{std::chrono::seconds(60)};
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    // The recording of this program now under way (its writer also holds a
    // lock that the repair respects); such a file is never touched.
    std::function<bool(const QString &path)> beingRecorded;
    // Set when the program closes: ends the scan and a repair under way.
    const std::atomic<bool> *cancel = nullptr;
};

struct RecordingRepairReport {
    QStringList repaired; // paths of the files repaired
    QStringList failed;   // "path: why" of files left as they were
    // "name (why)" of those among them whose reason the user is to read (no
    // room on the drive for the index), in the window's words.
    QStringList notRepaired;
    int checked = 0; // recordings looked at
    bool outOfTime = false;
    bool cancelled = false;
};

RecordingRepairReport RepairRecordings(const QString &saveFolder, const RecordingRepairScan &scan);

// The one-line notice of the window for a report: what was repaired and what
// could not be for a reason the user can act on; empty when neither.
QString RecordingRepairNotice(const RecordingRepairReport &report);

} // namespace divari
