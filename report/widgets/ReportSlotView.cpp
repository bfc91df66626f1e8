/*
 * Shows one slot as its picture or, without one, as a plain box, and reports left clicks through
 * clicked().
 */
#include "report/widgets/ReportSlotView.h"

#include <QMouseEvent>
#include <QPainter>

namespace divari {

ReportSlotView::ReportSlotView(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
}

void ReportSlotView::setPicture(const QImage &picture)
{
    picture_ = picture;
    update();
}

void ReportSlotView::paintEvent(QPaintEvent *event)
{
    if (!picture_.isNull()) {
        QPainter painter(this);
        painter.drawImage(0, 0, picture_);
        // The picture takes the place of the frame, so the base class must not paint its box over
        // it.
        return;
    }
    QFrame::paintEvent(event);
}

void ReportSlotView::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the slot cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QFrame::mouseReleaseEvent(event);
}

} // namespace divari
