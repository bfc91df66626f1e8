#include "capture/display/PictureView.h"

#include "platform/QueuedCall.h"

#include <QMouseEvent>
#include <QPainter>

namespace divari {

PictureView::PictureView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Published on the capture thread; the repaint is queued to this widget,
    // and dropped if the widget is gone by then.
    surface_.setPublishedHandler([this] {
        PostQueued(this, [this] {
            surface_.takeRepaintRequest();
            update();
        });
    });
}

void PictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!surface_.paint(painter))
        painter.fillRect(rect(), Qt::black);
}

void PictureView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    surface_.setSize(size());
}

void PictureView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace divari
