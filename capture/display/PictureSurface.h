#pragma once

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QPainter;

namespace divari {

// The drawing target of one picture control. The capture thread draws a
// frame into the back image and publishes it; the GUI thread paints the
// front image. Only the GUI thread changes the size.
class PictureSurface {
public:
    // GUI thread: the control's client size.
    void setSize(QSize size);
    QSize size() const;

    // Drawing side (serialised by the caller's frame lock): an RGB32 image of
    // the current size to draw into, then publish() to make it the one shown.
    QImage &backBuffer();
    // `frameArrival`: when the frame drawn into it reached the program
    // (steady clock, nanoseconds); kept for measuring the display's delay.
    void publish(int64_t frameArrival = 0);

    // When the frame now shown reached the program.
    int64_t shownFrameArrival() const;

    // GUI thread: paints the last published picture at (0, 0); false (and
    // nothing painted) when no picture of the current size was published.
    bool paint(QPainter &painter);

    // Called after publish(); the owner queues a repaint on the GUI thread.
    void setPublishedHandler(std::function<void()> handler) { published_ = std::move(handler); }

    // One pending repaint at a time: publish() asks for a repaint only when
    // the previous one has been painted.
    bool takeRepaintRequest() { return repaintPending_.exchange(false); }

private:
    mutable std::mutex mutex_;
    QSize size_;
    QImage back_;
    QImage front_;
    int64_t frontArrival_ = 0;
    std::function<void()> published_;
    std::atomic<bool> repaintPending_{false};
};

} // namespace divari
