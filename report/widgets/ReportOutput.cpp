/*
 * Sends one finished page image to a file or to a printer. SaveReportPage picks an image encoder
 * or a PDF writer from the path; the PDF branch draws through PrintReportPage, the same routine
 * that serves a printer device. ChooseSystemPrinter and the function made by SimulatedPrinter each
 * return a ReportPrintTarget that owns its device; a cancelled dialog returns one without a
 * device, so callers must test for that before they dereference it for PrintReportPage.
 */
#include "report/widgets/ReportOutput.h"

#include "report/ReportSaveFormat.h"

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
#include <QVBoxLayout>

namespace divari {

namespace {

const QString kDocumentName = QStringLiteral("IMAGE");

void PreparePdf(QPdfWriter &pdf)
{
    pdf.setTitle(kDocumentName);
    pdf.setCreator(QStringLiteral("DIVARI"));
    // Zero margins make the paintable area the whole sheet: at 300 dpi, A4 is about 2480 by 3508
    // dots. Layout and resolution must be set before a painter begins on the writer.
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    pdf.setResolution(300);
}

} // namespace

bool SaveReportPage(const QImage &page, const QString &path)
{
    if (page.isNull())
        return false;
    // The choice depends on the formats this Qt installation can write. An unusable name is
    // refused here, before any file is opened.
    const ReportSaveFormat format = ReportSaveFormatFor(path, QImageWriter::supportedImageFormats());
    if (format.kind == ReportFileKind::None)
        return false;
    // The bytes go to a temporary file that replaces `path` only in commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    bool written = false;
    if (format.kind == ReportFileKind::Pdf) {
        QPdfWriter pdf(&file);
        PreparePdf(pdf);
        // PrintReportPage ends its painter, which completes the PDF, so nothing is left to write
        // when commit() runs.
        written = PrintReportPage(pdf, page);
    } else {
        QImageWriter writer(&file, format.format);
        written = writer.write(page);
    }
    if (!written) {
        file.cancelWriting();
        return false;
    }
    // commit() also fails when an earlier write to the file failed, for example on a full disk.
    return file.commit();
}

bool PrintReportPage(QPagedPaintDevice &device, const QImage &page)
{
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Width and height are in the device's own dots, so the one call fits any resolution.
    painter.drawImage(QRect(0, 0, device.width(), device.height()), page);
    if (!painter.end())
        return false;
    // A QPrinter can report a failed or aborted job through its state, which is read only after
    // end() has closed the job. Other devices, such as QPdfWriter, have no such state and rely on
    // end() alone.
    if (auto *printer = dynamic_cast<QPrinter *>(&device))
        return printer->printerState() != QPrinter::Error && printer->printerState() != QPrinter::Aborted;
    return true;
}

ReportPrintTarget ChooseSystemPrinter(QWidget *parent)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(kDocumentName);
    printer->setFullPage(false);
    QPrintDialog dialog(printer.get(), parent);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dialog.setMinMax(1, 1);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // The dialog may have chosen a file; this page goes only to a printer.
    printer->setOutputFileName(QString());
    printer->setDocName(kDocumentName);
    // Taken before the return, because the std::move there leaves `printer` null.
    const QString name = printer->printerName();
    return {std::move(printer), name};
}

std::function<ReportPrintTarget(QWidget *parent)> SimulatedPrinter(const QString &folder)
{
    // The folder is captured by value, since the function may be called long after
    // SimulatedPrinter has returned.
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
        // The lowest free number wins, gaps included: with IMAGE-1.pdf and IMAGE-3.pdf present,
        // the next job becomes IMAGE-2.pdf.
        while (QFileInfo::exists(dir.filePath(QStringLiteral("IMAGE-%1.pdf").arg(number))))
            ++number;
        const QString path = dir.filePath(QStringLiteral("IMAGE-%1.pdf").arg(number));
        auto pdf = std::make_unique<QPdfWriter>(path);
        PreparePdf(*pdf);
        return {std::move(pdf), QStringLiteral("Simulated printer (%1)").arg(folder)};
    };
}

} // namespace divari
