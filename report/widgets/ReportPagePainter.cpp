/*
 * Draws a report page in its own page pixels and lets the painter's transform stretch it onto the
 * device. Layers go from bottom to top: white paper, template, pictures, texts, comment; a later
 * one covers an earlier one where they overlap. Changes to pen, brush, clip and transform are
 * wrapped in save and restore, so the caller's painter comes back as it was.
 */
#include "report/widgets/ReportPagePainter.h"

#include "report/ReportPage.h"
#include "report/widgets/ReportPicture.h"

#include <QPainter>

namespace divari {

namespace {

// Where a field's text starts inside its box, as a line edit draws it.
constexpr int kFieldTextInset = 4;
// The comment's frame and its document margin.
constexpr int kCommentInset = 5;

const QColor kFieldBorder(0x80, 0x80, 0x80);

void PaintText(QPainter &painter, const ReportPageContent::Text &text)
{
    painter.save();
    QRect inner = text.rect;
    if (text.field) {
        painter.setPen(kFieldBorder);
        painter.setBrush(Qt::white);
        // The half-pixel inset keeps a one-pixel border inside the box: for x from 10 to 110 the
        // line runs at 10.5 and 109.5.
        painter.drawRect(QRectF(text.rect).adjusted(0.5, 0.5, -0.5, -0.5));
        inner.adjust(kFieldTextInset, 0, -kFieldTextInset, 0);
    }
    // Replaces the paper clip until restore, so text too long for its box is cut at the edge.
    painter.setClipRect(inner);
    painter.setPen(Qt::black);
    // A field shows its text from the start, as it is when the report opens.
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.text);
    painter.restore();
}

} // namespace

void PaintBuiltInTemplate(QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);
    QFont title = ReportFont();
    title.setBold(true);
    // Sized in pixels, not points, so the titles keep their proportion to the page at any device
    // resolution.
    title.setPixelSize(30);
    painter.setFont(title);
    painter.drawText(QRect(0, 6, kReportPageWidth, 40), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("CLINICAL RECORD"));
    title.setPixelSize(15);
    painter.setFont(title);
    painter.drawText(QRect(0, 151, kReportPageWidth, 20), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("VIDEO ENDOSCOPY"));
    painter.drawLine(0, 818, kReportPageWidth - 1, 818);
    painter.restore();
}

void PaintReportPage(QPainter &painter, const ReportPageContent &page, const QRectF &target)
{
    painter.save();
    painter.translate(target.topLeft());
    // The axes scale independently: a target of 1260 x 2673 gives factors 2 and 3.
    painter.scale(target.width() / kReportPageWidth, target.height() / kReportPageHeight);
    const QRect paper(0, 0, kReportPageWidth, kReportPageHeight);
    painter.setClipRect(paper);
    painter.fillRect(paper, Qt::white);
    if (page.builtInTemplate)
        PaintBuiltInTemplate(painter);
    else
        painter.drawImage(QPointF(0, 0), page.templateImage);

    painter.setFont(page.font);
    for (const ReportPageContent::Picture &picture : page.pictures) {
        // A missing picture leaves just an outline, with the template showing through it.
        if (picture.image.isNull()) {
            painter.save();
            painter.setPen(Qt::black);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(picture.rect).adjusted(0.5, 0.5, -0.5, -0.5));
            painter.restore();
        } else {
            // Stretched into its slot as on the screen, but from all its own pixels.
            painter.drawImage(QRectF(picture.rect), picture.image);
        }
    }
    for (const ReportPageContent::Text &text : page.texts)
        PaintText(painter, text);

    // An empty rectangle drops the comment altogether; an empty comment in a real rectangle still
    // gets its frame.
    if (!page.commentRect.isEmpty()) {
        painter.save();
        painter.setPen(kFieldBorder);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(page.commentRect).adjusted(0.5, 0.5, -0.5, -0.5));
        const QRect inner =
            page.commentRect.adjusted(kCommentInset, kCommentInset, -kCommentInset, -kCommentInset);
        // Wrapped lines that run past the bottom of the frame are cut off, not shrunk to fit.
        painter.setClipRect(inner);
        painter.setPen(Qt::black);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, page.comment);
        painter.restore();
    }
    painter.restore();
}

} // namespace divari
