#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <set>

class QTimer;

namespace divari {

// The main window's timers by id. Each subsystem installs the handler of its
// timer; OnTimer dispatches by id. start/stop/notify may be called from any
// thread: off the GUI thread the call is queued to it.
//
// The timers of the HID channels (1002, 1003, 1004) run their handler when a
// report arrives (notify) rather than every millisecond; a started one also
// runs once at start, for a report that waited meanwhile. The strobe's timer
// also ticks every millisecond while setTicking holds it so: the rhythm of
// its start-up sequence.
class WindowTimers : public QObject {
    Q_OBJECT
public:
    static constexpr int kStatus = 1000;       // every second
    static constexpr int kCameraButtons = 1001; // every 500 ms
    static constexpr int kCameraKeys = 1002;    // on each report
    static constexpr int kFootSwitch = 1003;    // on each report
    static constexpr int kStrobe = 1004;        // on each report; every 1 ms while ticking

    explicit WindowTimers(QObject *parent = nullptr);

    // Period in milliseconds (of the ticks, for a timer run by reports); 0
    // for an unknown id.
    static int periodOf(int id);
    // The timer runs its handler on reports, not on ticks of its own.
    static bool runsOnReports(int id);

    void setHandler(int id, std::function<void()> handler);
    void start(int id);
    void stop(int id);
    bool isActive(int id) const;
    // A report arrived for `id`: its handler runs on the GUI thread, if the
    // timer is started and not ticking (a tick takes the report then).
    void notify(int id);
    // Makes a started timer run by reports tick as well (GUI thread only).
    void setTicking(int id, bool ticking);
    bool isTicking(int id) const;

    // Runs the handler of `id`, if one is installed.
    void OnTimer(int id);

private:
    std::map<int, QTimer *> timers_;
    std::map<int, std::function<void()>> handlers_;
    std::set<int> started_; // the started timers run by reports
};

} // namespace divari
