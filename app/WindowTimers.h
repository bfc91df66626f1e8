#pragma once

#include <QObject>

#include <functional>
#include <map>

class QTimer;

namespace divari {

// The main window's timers by id. Each subsystem installs the handler of its
// timer; OnTimer dispatches by id. start/stop may be called from any thread:
// off the GUI thread the call is queued to it.
class WindowTimers : public QObject {
    Q_OBJECT
public:
    static constexpr int kStatus = 1000;       // every second
    static constexpr int kCameraButtons = 1001; // every 500 ms
    static constexpr int kCameraKeys = 1002;   // every 1 ms
    static constexpr int kFootSwitch = 1003;   // every 1 ms
    static constexpr int kStrobe = 1004;       // every 1 ms

    explicit WindowTimers(QObject *parent = nullptr);

    // Period in milliseconds; 0 for an unknown id.
    static int periodOf(int id);

    void setHandler(int id, std::function<void()> handler);
    void start(int id);
    void stop(int id);
    bool isActive(int id) const;

    // Runs the handler of `id`, if one is installed.
    void OnTimer(int id);

private:
    // Runs `action` on the timer of `id` on the GUI thread (queued from others).
    void onTimerThread(int id, void (*action)(QTimer &));

    std::map<int, QTimer *> timers_;
    std::map<int, std::function<void()>> handlers_;
};

} // namespace divari
