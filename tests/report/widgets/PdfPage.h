// What a printed or saved report PDF holds, read back with poppler's tools.
#pragma once

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace divari::test {

// What a poppler tool prints; empty when the tool is missing.
inline QString PdfToolOutput(const QString &tool, const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline bool PdfToolsInstalled()
{
    for (const char *tool : {"pdftotext", "pdftoppm", "pdfimages"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

// The text of the PDF's first page as pdftotext reads it, in page order.
inline QString PdfText(const QString &pdf)
{
    return PdfToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-l"),
                                                       QStringLiteral("1"), pdf, QStringLiteral("-")});
}

// The PDF's first page rendered by pdftoppm at the report page's size in
// pixels, written as <png>.png; null when it does not render.
inline QImage RenderedPdfPage(const QString &pdf, const QString &png)
{
    PdfToolOutput(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-scale-to-x"),
                   QStringLiteral("630"), QStringLiteral("-scale-to-y"), QStringLiteral("891"), pdf, png});
    return QImage(png + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// Pixels in `rect` coloured as a selection or a focus frame (blue well above
// red and green); a page of black text on white paper has none.
inline int SelectionPixels(const QImage &page, const QRect &rect)
{
    int count = 0;
    const QRect inside = rect.intersected(page.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = page.pixel(x, y);
            if (qBlue(p) - std::max(qRed(p), qGreen(p)) > 40)
                ++count;
        }
    return count;
}

} // namespace divari::test
