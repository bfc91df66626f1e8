#include "library/ThumbnailMark.h"

#include <QPainter>

namespace divari {

QImage WithThumbnailMark(const QImage &image, ThumbnailMark mark)
{
    if (mark == ThumbnailMark::None || image.isNull())
        return image;
    constexpr int kSize = 22;
    constexpr int kMargin = 4;
    QImage marked = image.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&marked);
    painter.setRenderHint(QPainter::Antialiasing);
    // Top left: the list shows a thumbnail's left part whole, its right edge
    // may lie under the scroll bar.
    const QRectF box(kMargin, kMargin, kSize, kSize);
    QColor fill;
    QString sign;
    switch (mark) {
    case ThumbnailMark::Queued:
        fill = QColor(230, 160, 0);
        sign = QStringLiteral("…");
        break;
    case ThumbnailMark::Sent:
        fill = QColor(0, 150, 60);
        sign = QStringLiteral("✓");
        break;
    case ThumbnailMark::Failed:
        fill = QColor(200, 0, 0);
        sign = QStringLiteral("!");
        break;
    case ThumbnailMark::Committed:
        // Blue with a double tick: kept by the archive, unlike green "sent".
        fill = QColor(0, 90, 200);
        sign = QStringLiteral("✓✓");
        break;
    case ThumbnailMark::None:
        break;
    }
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(fill);
    painter.drawEllipse(box);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(sign.size() > 1 ? 10 : 14);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, sign);
    return marked;
}

} // namespace divari
