#pragma once

#include <QDateTime>
#include <QString>

namespace divari {

// The date field of a report: the local time of its opening.
QString ReportDateText(const QDateTime &time);

// The messages of the report, filled with the path or name they concern.
QString ReportSavedText(const QString &path);
QString ReportNotSavedText(const QString &path);
QString ReportPictureUnreadableText(const QString &path, const QString &reason);
QString ReportTemplateUnreadableText(const QString &path, const QString &reason);
QString ReportNotPrintedText(const QString &printer, const QString &reason);
QString ReportNoEditorText();
QString ReportEditorFailedText(const QString &program);

// Picture and template files larger than this are refused before decoding.
bool ReportPictureSizeAllowed(qint64 width, qint64 height);

} // namespace divari
