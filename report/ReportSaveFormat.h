#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace divari {

// What a saved report file becomes, chosen by the extension of its name.
enum class ReportFileKind {
    None,  // no writer for the extension: the save fails
    Image, // an image file in `format`
    Pdf,   // a one-page A4 PDF
};
struct ReportSaveFormat {
    ReportFileKind kind = ReportFileKind::None;
    QByteArray format; // the image writer's format name
};

// The extension of `path` (after the last dot of its file name), lower-cased
// and matched against `writerFormats` (the installed image writers'
// formats); ".jpe" and ".jfif" are JPEG, ".pdf" a PDF.
ReportSaveFormat ReportSaveFormatFor(const QString &path, const QList<QByteArray> &writerFormats);

// A file name without extension gets ".jpg", as the save dialog offers it.
QString WithDefaultReportSuffix(const QString &path);

} // namespace divari
