#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace divari {

// Finds the user's frame drags. On Linux the window manager moves and sizes
// the frame itself and tells the window only each new geometry, never when a
// drag starts or ends: a drag is a run of geometry changes from the window
// system, and it has ended when none came for a quiet while.
class SizeMoveTracker : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 300;
    // Milliseconds on a steady clock; tests hand in their own.
    using MsClock = std::function<int64_t()>;

    SizeMoveTracker(std::function<void()> enter, std::function<void()> exit, int quietMs = kQuietMs,
                    QObject *parent = nullptr, MsClock clock = {});

    // The window system moved or sized the frame.
    void frameChanged();
    bool dragging() const { return quiet_.isActive(); }

private:
    void quietTimeout();

    std::function<void()> enter_;
    std::function<void()> exit_;
    int quietMs_;
    MsClock clock_;
    int64_t lastChange_ = 0;
    QTimer quiet_;
};

} // namespace divari
