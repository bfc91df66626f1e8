#pragma once

#include "report/widgets/ReportServices.h"

#include <QImage>
#include <QString>

class QPagedPaintDevice;

namespace divari {

// Writes the captured page to `path` in the format its extension names (an
// image, or a one-page A4 PDF). The file appears only whole: a failed save
// leaves any file of that name as it was. False on any failure.
bool SaveReportPage(const QImage &page, const QString &path);

// Prints the page on one sheet, stretched over the device's whole paintable
// area (aspect not kept). False when the device refuses the job.
bool PrintReportPage(QPagedPaintDevice &device, const QImage &page);

// The system's print dialog: one page, no page range, no selection, no
// printing to a file; copies are the print system's.
ReportPrintTarget ChooseSystemPrinter(QWidget *parent);

// A stand-in printer: a small dialog that names `folder`, and each job a
// PDF file <folder>/IMAGE-<n>.pdf (n the first unused number from 1).
std::function<ReportPrintTarget(QWidget *parent)> SimulatedPrinter(const QString &folder);

} // namespace divari
