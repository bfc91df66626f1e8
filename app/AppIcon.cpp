/*
 * Draws the application's mark, a lighter disc centred on a dark one, and makes both the icon and
 * the logo from it. IconImage paints into a QImage alone; AppIcon and LogoPixmap go through
 * IconPixmap to a QPixmap, which needs a running QGuiApplication.
 */
#include "app/AppIcon.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace divari {

namespace {

constexpr int kLogoMargin = 3;

QPixmap IconPixmap(int size)
{
    return QPixmap::fromImage(IconImage(size));
}

} // namespace

QImage IconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x4e, 0x79));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.setBrush(QColor(0xd9, 0x6c, 0x5a));
    // At size 64 the inner disc is 28.16 across and begins 17.92 from each edge.
    const double inner = size * 0.44;
    painter.drawEllipse(QRectF((size - inner) / 2, (size - inner) / 2, inner, inner));
    painter.end();
    return image;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(IconPixmap(size));
    return icon;
}

QPixmap LogoPixmap(int width, int height, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(width, height) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const int mark = height - 12;
    // The mark is rendered in the screen's own pixels: 28 window pixels at a ratio of 2 take a
    // 56-pixel picture, so nothing is enlarged.
    painter.drawPixmap(QRect(4, 6, mark, mark), IconPixmap(int(mark * devicePixelRatio)));
    // The name keeps to the logo's own place, however wide the fonts draw it:
    // the device list begins right of it.
    const QRect room(mark + 8, 0, width - mark - 8 - kLogoMargin, height);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(height * 2 / 5);
    // A height of 40 begins at 16 pixels; the size falls by one until the name fits, and stops at
    // 6 in any case.
    while (font.pixelSize() > 6 &&
           QFontMetrics(font).horizontalAdvance(QStringLiteral("DIVARI")) > room.width())
        font.setPixelSize(font.pixelSize() - 1);
    painter.setFont(font);
    painter.setPen(QColor(0x1f, 0x4e, 0x79));
    painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("DIVARI"));
    return pixmap;
}

} // namespace divari
