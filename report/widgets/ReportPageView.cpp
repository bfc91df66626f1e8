#include "report/widgets/ReportPageView.h"

#include <QPainter>

namespace divari {

ReportPageView::ReportPageView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReportPage"));
}

void ReportPageView::setTemplate(const QImage &page, bool builtIn)
{
    template_ = page;
    builtIn_ = builtIn;
    update();
}

void ReportPageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A template smaller than the page leaves white paper around it.
    painter.fillRect(rect(), Qt::white);
    painter.drawImage(0, 0, template_);
}

} // namespace divari
