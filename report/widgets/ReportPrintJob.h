#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

class QPrinter;

namespace divari {

using PrintJobOptions = std::vector<std::pair<QByteArray, QByteArray>>;

// The job options of a printer as its print dialog left them: paper, copies,
// sides and the printer's own settings.
PrintJobOptions PrinterJobOptions(QPrinter &printer);

// Hands the PDF at `path` to the print system's queue `printer` as one job
// named `title`. Empty when the queue took it; else the print system's reason.
QString SubmitPrintJob(const QString &printer, const QString &path, const QString &title,
                       const PrintJobOptions &options);

} // namespace divari
