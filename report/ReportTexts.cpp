/*
 * Fills the fixed wording of the report's date field and messages with the values passed in, and
 * tests picture dimensions against two limits. The functions share no state and show nothing
 * themselves.
 */
#include "report/ReportTexts.h"

namespace divari {

namespace {

// Ten times a full-HD picture, no side above 10000: far beyond any camera
// picture or page template, short of a decoder's worst case.
constexpr qint64 kMaxPicturePixels = 20'000'000;
constexpr qint64 kMaxPictureSide = 10'000;

} // namespace

QString ReportDateText(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    // The leading blank and the five blanks in the middle are part of the text; month 3 prints as
    // 03.
    return QString::asprintf(" %04d-%02d-%02d     %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second());
}

QString ReportSavedText(const QString &path)
{
    return QStringLiteral("Save OK...[%1]").arg(path);
}

QString ReportNotSavedText(const QString &path)
{
    return QStringLiteral("Not Save...[%1]").arg(path);
}

QString ReportPictureUnreadableText(const QString &path, const QString &reason)
{
    // Both values go in with one arg call, so a path that itself contains "%2" is not filled with
    // the reason.
    return QStringLiteral("The picture \"%1\" could not be read (%2). The slot keeps its picture.")
        .arg(path, reason);
}

QString ReportTemplateUnreadableText(const QString &path, const QString &reason)
{
    return QStringLiteral("The report template \"%1\" could not be read (%2). The built-in template is used.")
        .arg(path, reason);
}

QString ReportNotPrintedText(const QString &printer, const QString &reason)
{
    return QStringLiteral("The report was not printed: the printer \"%1\" did not accept the job (%2).")
        .arg(printer, reason);
}

QString ReportNoEditorText()
{
    return QStringLiteral("No image editor is installed (kolourpaint, pinta or gimp).");
}

QString ReportEditorFailedText(const QString &program)
{
    return QStringLiteral("The image editor \"%1\" could not be started.").arg(program);
}

bool ReportPictureSizeAllowed(qint64 width, qint64 height)
{
    // The sides are tested first, which keeps the product at 100,000,000 or less. 10000 x 2000
    // just passes, 10000 x 2001 does not.
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

} // namespace divari
