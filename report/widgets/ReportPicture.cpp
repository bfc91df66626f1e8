/*
 * Loads slot pictures and templates from disk and converts BGR mats to Qt images. Both readers
 * first pass the same check, which turns down an oversized file from its declared size, before its
 * pixels are decoded. Slot pictures are then decoded by OpenCV, templates by Qt. Failures return
 * an empty result and write the reason, so the caller must pass a valid string pointer.
 */
#include "report/widgets/ReportPicture.h"

#include "report/ReportPage.h"
#include "report/ReportTexts.h"
#include "report/widgets/ReportPagePainter.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace divari {

namespace {

// Opens `path` for reading by content and checks the size it declares
// before anything is decoded.
bool CheckImageFile(const QString &path, QImageReader &reader, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        *reason = QStringLiteral("no such file");
        return false;
    }
    if (!info.isFile()) {
        *reason = QStringLiteral("not a file");
        return false;
    }
    reader.setFileName(path);
    // The content decides, not the extension: a PNG named x.bmp still reads.
    reader.setDecideFormatFromContent(true);
    // A format that declares no size gives an invalid one and is rejected below, since the limit
    // could not be tested.
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid()) {
        *reason = QStringLiteral("not a picture Qt can read");
        return false;
    }
    if (!ReportPictureSizeAllowed(size.width(), size.height())) {
        *reason = QStringLiteral("%1 x %2 pixels is too large").arg(size.width()).arg(size.height());
        return false;
    }
    return true;
}

} // namespace

cv::Mat ReadReportPicture(const QString &path, QString *reason)
{
    QImageReader reader;
    if (!CheckImageFile(path, reader, reason))
        return {};
    cv::Mat picture;
    // A failed decode can show as an empty mat or as an exception; both end in the same reason.
    try {
        picture = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
        picture.release();
    }
    if (picture.empty() || picture.type() != CV_8UC3) {
        *reason = QStringLiteral("damaged or not a picture");
        return {};
    }
    return picture;
}

QImage ReadReportTemplate(const QString &path, QString *reason)
{
    QImageReader reader;
    if (!CheckImageFile(path, reader, reason))
        return {};
    QImage image = reader.read();
    if (image.isNull()) {
        *reason = reader.errorString();
        return {};
    }
    return image;
}

QImage BuiltInReportTemplate()
{
    QImage page(kReportPageWidth, kReportPageHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    PaintBuiltInTemplate(painter);
    return page;
}

QFont ReportFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK KR"),
                      QStringLiteral("Noto Sans CJK JP")});
    font.setStyleHint(QFont::SansSerif);
    // Points depend on the dpi: at 96 dpi, 8 points are 8 * 96 / 72, about 10.7 pixels.
    // PaintBuiltInTemplate replaces this with pixel sizes.
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    return font;
}

QImage ReportPictureImage(const cv::Mat &bgr)
{
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return {};
    // The first QImage only wraps the mat's memory, using its step because rows may be padded. The
    // conversion makes new pixels, so the result does not depend on the mat.
    return QImage(bgr.data, bgr.cols, bgr.rows, static_cast<qsizetype>(bgr.step), QImage::Format_BGR888)
        .convertToFormat(QImage::Format_RGB888);
}

QImage ReportSlotImage(const cv::Mat &bgr, QSize size)
{
    // The type is not tested here: the mat must be 8-bit BGR, as the result is read as such below.
    if (bgr.empty() || size.isEmpty())
        return {};
    cv::Mat scaled;
    cv::resize(bgr, scaled, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_NEAREST);
    // The copy is essential, because the wrapped pixels belong to the local mat and go with it on
    // return.
    return QImage(scaled.data, scaled.cols, scaled.rows, static_cast<qsizetype>(scaled.step),
                  QImage::Format_BGR888)
        .copy();
}

} // namespace divari
