#pragma once

#include "report/widgets/ReportPagePainter.h"
#include "report/widgets/ReportServices.h"

#include <QImage>
#include <QString>

class QPagedPaintDevice;

namespace divari {

// Writes the page to `path` in the format its extension names: an image is
// the page as captured on the screen (`capture`, 630 x 891); a PDF is one A4
// page drawn from `content`. The file appears only whole: a failed save
// leaves any file of that name as it was. False on any failure.
bool SaveReportPage(const ReportPageContent &content, const QImage &capture, const QString &path);

// Draws the page on one sheet at the device's resolution, stretched over its
// whole paintable area (aspect not kept). False when the device refuses it.
bool DrawReportPage(QPagedPaintDevice &device, const ReportPageContent &content);

// Prints the page on the target and hands it to its printer. Empty when the
// printer took the job; else why the report was not printed.
QString PrintReportPage(ReportPrintTarget &target, const ReportPageContent &content);

// The system's print dialog: one page, no page range, no selection, no
// printing to a file; copies are the print system's.
ReportPrintTarget ChooseSystemPrinter(QWidget *parent);

// A stand-in printer: a small dialog that names `folder`, and each job a
// PDF file <folder>/IMAGE-<n>.pdf (n the first unused number from 1). A job
// it cannot write is refused, with the reason.
std::function<ReportPrintTarget(QWidget *parent)> SimulatedPrinter(const QString &folder);

} // namespace divari
