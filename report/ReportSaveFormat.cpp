/*
 * Reads the kind and format of a report file from the extension of its name, and adds an extension
 * where there is none. Only the part after the last slash counts, so a dot in a folder name is no
 * extension.
 */
#include "report/ReportSaveFormat.h"

namespace divari {

namespace {

QString FileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

ReportSaveFormat ReportSaveFormatFor(const QString &path, const QList<QByteArray> &writerFormats)
{
    const QString name = FileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QByteArray suffix = name.mid(dot + 1).toLower().toUtf8();
    if (suffix.isEmpty())
        return {};
    if (suffix == "pdf")
        return {ReportFileKind::Pdf, suffix};
    // "page.JFIF" is looked up as "jpeg", while "jpg" is looked up as it stands.
    const QByteArray format = (suffix == "jpe" || suffix == "jfif") ? QByteArray("jpeg") : suffix;
    if (!writerFormats.contains(format))
        return {};
    return {ReportFileKind::Image, format};
}

QString WithDefaultReportSuffix(const QString &path)
{
    const QString name = FileName(path);
    if (name.isEmpty() || name.contains(QLatin1Char('.')))
        return path;
    return path + QStringLiteral(".jpg");
}

} // namespace divari
