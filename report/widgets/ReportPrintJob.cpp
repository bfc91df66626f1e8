/*
 * Hands a finished file to CUPS directly, with the printer's settings as name and value pairs.
 * ChooseSystemPrinter collects the pairs right after its dialog, and its submit step sends them
 * with the file once the page is drawn, so sending needs no QPrinter. Order matters in the pairs:
 * cupsAddOption replaces an earlier value of the same name, so the later one wins.
 */
#include "report/widgets/ReportPrintJob.h"

#include <cups/cups.h>

#include <QFile>
#include <QPageLayout>
#include <QPrintEngine>
#include <QPrinter>
#include <QStringList>

namespace divari {

namespace {

// Where Qt's CUPS print engine keeps the options its print dialog chose
// (name and value in turn); Qt hands them to CUPS itself when it prints.
constexpr auto kDialogJobOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

} // namespace

PrintJobOptions PrinterJobOptions(QPrinter &printer)
{
    PrintJobOptions options;
    const QPageLayout layout = printer.pageLayout();
    options.emplace_back("media", layout.pageSize().key().toUtf8());
    // A single copy adds nothing; three collated copies add copies=3 and Collate=True.
    if (printer.copyCount() > 1) {
        options.emplace_back("copies", QByteArray::number(printer.copyCount()));
        if (printer.collateCopies())
            options.emplace_back("Collate", "True");
    }
    switch (printer.duplex()) {
    case QPrinter::DuplexNone:
        options.emplace_back("sides", "one-sided");
        break;
    case QPrinter::DuplexAuto:
        // Automatic duplex follows the orientation: long edge for portrait, short edge for
        // landscape.
        options.emplace_back("sides", layout.orientation() == QPageLayout::Portrait ? "two-sided-long-edge"
                                                                                    : "two-sided-short-edge");
        break;
    case QPrinter::DuplexLongSide:
        options.emplace_back("sides", "two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        options.emplace_back("sides", "two-sided-short-edge");
        break;
    }
    if (layout.orientation() == QPageLayout::Landscape)
        options.emplace_back("landscape", "");
    // Added last, so the dialog's own choices override the values derived above.
    if (QPrintEngine *engine = printer.printEngine()) {
        const QStringList chosen = engine->property(kDialogJobOptions).toStringList();
        // Steps by pairs and drops a name without a value: five entries give two options. An
        // engine without this property gives an empty list and adds none.
        for (qsizetype i = 0; i + 1 < chosen.size(); i += 2)
            options.emplace_back(chosen[i].toUtf8(), chosen[i + 1].toUtf8());
    }
    return options;
}

QString SubmitPrintJob(const QString &printer, const QString &path, const QString &title,
                       const PrintJobOptions &options)
{
    // CUPS allocates and grows this list itself, so it must start null with a count of 0.
    cups_option_t *list = nullptr;
    int count = 0;
    for (const auto &[name, value] : options)
        count = cupsAddOption(name.constData(), value.constData(), count, &list);
    // An instance ("queue/instance") prints on its queue.
    const QByteArray queue = printer.section(QLatin1Char('/'), 0, 0).toUtf8();
    // The file is read during this call, so it may be removed afterwards. A failure returns 0
    // instead of a job number.
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.constData(), QFile::encodeName(path).constData(),
                                   title.toUtf8().constData(), count, list);
    cupsFreeOptions(count, list);
    if (job > 0)
        return {};
    const QString reason = QString::fromUtf8(cupsLastErrorString());
    // An empty string would tell the caller that the job was taken, so a failure without a message
    // gets a fixed text.
    return reason.isEmpty() ? QStringLiteral("the print system gave no reason") : reason;
}

} // namespace divari
