/*
 * Turns one report page into a saved file or a print job. PDFs and printed pages share one drawing
 * routine, while image files are written from the screen capture. The two printer choosers return
 * the same kind of target: a device to draw on, plus a submit step that shares ownership of the
 * file behind it. Drawing must finish before submit runs, because submit hands over the file that
 * the drawing filled. A target with neither device nor refusal means a cancelled dialog.
 */
#include "report/widgets/ReportOutput.h"

#include "report/ReportSaveFormat.h"
#include "report/widgets/ReportPrintJob.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace divari {

namespace {

// Serves as PDF title, printer document name and CUPS job title; the simulated printer's file
// names spell the word out separately.
const QString kDocumentName = QStringLiteral("IMAGE");

void PreparePdf(QPdfWriter &pdf)
{
    pdf.setTitle(kDocumentName);
    pdf.setCreator(QStringLiteral("DIVARI"));
    // With no margins, width() and height() of the device span the whole sheet, so DrawReportPage
    // fills it edge to edge.
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    pdf.setResolution(300);
}

} // namespace

bool SaveReportPage(const ReportPageContent &content, const QImage &capture, const QString &path)
{
    const ReportSaveFormat format = ReportSaveFormatFor(path, QImageWriter::supportedImageFormats());
    if (format.kind == ReportFileKind::None)
        return false;
    // Only image formats need the capture; a PDF is drawn from the content and can be saved
    // without one.
    if (format.kind == ReportFileKind::Image && capture.isNull())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = false;
    if (format.kind == ReportFileKind::Pdf) {
        // The writer lives inside its branch, so it is destroyed before the file is committed
        // below.
        QPdfWriter pdf(&file);
        PreparePdf(pdf);
        written = DrawReportPage(pdf, content);
    } else {
        QImageWriter writer(&file, format.format);
        written = writer.write(capture);
    }
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool DrawReportPage(QPagedPaintDevice &device, const ReportPageContent &content)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    PaintReportPage(painter, content, QRectF(0, 0, device.width(), device.height()));
    // Ending the painter completes the document, so a failure can still surface here after all
    // drawing calls went through.
    if (!painter.end())
        return false;
    // A QPrinter also keeps an error state of its own; for a QPdfWriter the cast gives null and
    // the result of end() decides.
    if (auto *printer = dynamic_cast<QPrinter *>(&device))
        return printer->printerState() != QPrinter::Error && printer->printerState() != QPrinter::Aborted;
    return true;
}

QString PrintReportPage(ReportPrintTarget &target, const ReportPageContent &content)
{
    // Tested before the device, since a refused target has no device either and would otherwise be
    // reported as no printer chosen.
    if (!target.refused.isEmpty())
        return target.refused;
    if (!target.device)
        return QStringLiteral("no printer was chosen");
    if (!DrawReportPage(*target.device, content))
        return QStringLiteral("the page could not be drawn for it");
    // DrawReportPage has ended its painter by now, so the file is complete when submit takes it.
    // Without a submit step, the empty string reports success.
    return target.submit ? target.submit() : QString();
}

ReportPrintTarget ChooseSystemPrinter(QWidget *parent)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(kDocumentName);
    // Keeps the drawing area inside the printer's margins, so the page is scaled to the printable
    // part of the sheet.
    printer->setFullPage(false);
    QPrintDialog dialog(printer.get(), parent);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dialog.setMinMax(1, 1);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    printer->setDocName(kDocumentName);
    const QString name = printer->printerName();
    ReportPrintTarget target;
    target.name = name;
    // The printer's engine draws the page at its resolution into a file of
    // ours (a name without ".pdf" keeps the printer's engine), which is then
    // handed to the print system here: the engine itself would not say when
    // the queue refuses the job.
    auto file = std::make_shared<QTemporaryFile>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("divari-report-XXXXXX")));
    if (!file->open()) {
        target.refused = QStringLiteral("no temporary file for the job: %1").arg(file->errorString());
        return target;
    }
    // Closing keeps the file on disk under its unique name, which the printer engine then opens by
    // itself.
    file->close();
    printer->setOutputFileName(file->fileName());
    const PrintJobOptions options = PrinterJobOptions(*printer);
    // Everything is captured by value because the printer moves into the target. The shared
    // pointer held here keeps the temporary file from being removed until the target lets go of
    // submit.
    target.submit = [file, name, options] {
        return SubmitPrintJob(name, file->fileName(), kDocumentName, options);
    };
    target.device = std::move(printer);
    return target;
}

std::function<ReportPrintTarget(QWidget *parent)> SimulatedPrinter(const QString &folder)
{
    // The folder is copied into the function, which can be called long after the caller's string
    // is gone.
    return [folder](QWidget *parent) -> ReportPrintTarget {
        QDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("SimulatedPrintDialog"));
        dialog.setWindowTitle(QStringLiteral("Print [Simulated printer]"));
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLabel(
            QStringLiteral("Simulated printer: each page becomes a PDF file in\n%1").arg(folder), &dialog));
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        const QDir dir(folder);
        int number = 1;
        // Takes the first gap: with IMAGE-1.pdf and IMAGE-3.pdf present, the loop stops at 2.
        while (QFileInfo::exists(dir.filePath(QStringLiteral("IMAGE-%1.pdf").arg(number))))
            ++number;
        ReportPrintTarget target;
        target.name = QStringLiteral("Simulated printer (%1)").arg(folder);
        // The job is one whole file or none, as a queue takes a job or refuses it.
        auto file = std::make_shared<QSaveFile>(dir.filePath(QStringLiteral("IMAGE-%1.pdf").arg(number)));
        if (!file->open(QIODevice::WriteOnly)) {
            target.refused = QStringLiteral("its folder cannot be written: %1").arg(file->errorString());
            return target;
        }
        // The writer merely borrows the file; the copy of the shared pointer in submit keeps it
        // alive after this function returns.
        auto pdf = std::make_unique<QPdfWriter>(file.get());
        PreparePdf(*pdf);
        target.submit = [file]() -> QString {
            // The PDF gets its final name here; a target dropped without submit leaves no such
            // file, and its number stays free.
            if (!file->commit())
                return QStringLiteral("the job could not be written: %1").arg(file->errorString());
            return {};
        };
        target.device = std::move(pdf);
        return target;
    };
}

} // namespace divari
