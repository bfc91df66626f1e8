#pragma once

#include <opencv2/core/mat.hpp>

#include <QFont>
#include <QImage>
#include <QString>

namespace divari {

// Reads a picture file for a report slot as 8-bit BGR (grey and 16-bit
// pictures converted). Empty, with `reason`, when it cannot be read or
// declares a size beyond the report's limit.
cv::Mat ReadReportPicture(const QString &path, QString *reason);

// Reads a template file by its content (any image format Qt reads).
// Null, with `reason`, when it cannot be read.
QImage ReadReportTemplate(const QString &path, QString *reason);

// The page background the program draws itself: white, the two titles and
// the line above the buttons.
QImage BuiltInReportTemplate();

// The page's font: a small sans face that falls back to a CJK face for
// Korean names.
QFont ReportFont();

// A BGR picture as it is, every pixel of it.
QImage ReportPictureImage(const cv::Mat &bgr);

// A BGR picture stretched to `size` by nearest neighbour, as the page shows it.
QImage ReportSlotImage(const cv::Mat &bgr, QSize size);

} // namespace divari
