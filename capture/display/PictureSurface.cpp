/*
 * Hands pictures from the drawing thread to the painting thread through two images: drawing fills
 * the back one without the lock, and publish swaps it to the front under it.
 */
#include "capture/display/PictureSurface.h"

#include <QPainter>

namespace divari {

void PictureSurface::setSize(QSize size)
{
    std::lock_guard lock(mutex_);
    size_ = size;
}

QSize PictureSurface::size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

QImage &PictureSurface::backBuffer()
{
    const QSize wanted = size();
    if (back_.size() != wanted || back_.format() != QImage::Format_RGB32)
        back_ = QImage(wanted, QImage::Format_RGB32);
    return back_;
}

void PictureSurface::publish(int64_t frameArrival)
{
    {
        std::lock_guard lock(mutex_);
        std::swap(front_, back_);
        frontArrival_ = frameArrival;
    }
    // Called outside the lock; while a repaint is pending, further pictures just replace the front
    // image.
    if (!repaintPending_.exchange(true) && published_)
        published_();
}

int64_t PictureSurface::shownFrameArrival() const
{
    std::lock_guard lock(mutex_);
    return frontArrival_;
}

bool PictureSurface::paint(QPainter &painter)
{
    std::lock_guard lock(mutex_);
    // After a resize the old picture no longer fits.
    if (front_.isNull() || front_.size() != size_)
        return false;
    painter.drawImage(0, 0, front_);
    return true;
}

} // namespace divari
