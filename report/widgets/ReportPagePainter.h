#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace divari {

// What a report page holds, in page pixels (630 x 891), as a document: the
// texts as typed and the pictures at their own resolution. The layout combo
// and the two buttons are not part of it, nor any focus or selection.
struct ReportPageContent {
    QImage templateImage;
    // The built-in template is drawn as itself, its titles as text.
    bool builtInTemplate = false;
    // The page's font, sized in page pixels as the screen shows it.
    QFont font;
    struct Text {
        QRect rect;
        QString text;
        bool field = false; // a field's box; else a label over the template
    };
    std::vector<Text> texts;
    struct Picture {
        QRect rect;
        QImage image; // null: an empty frame
    };
    std::vector<Picture> pictures;
    QRect commentRect;
    QString comment;
};

// Draws the page stretched over `target` (aspect not kept), whatever the
// painter's device and its resolution.
void PaintReportPage(QPainter &painter, const ReportPageContent &page, const QRectF &target);

// The built-in template's titles and line, on a page of page pixels.
void PaintBuiltInTemplate(QPainter &painter);

} // namespace divari
