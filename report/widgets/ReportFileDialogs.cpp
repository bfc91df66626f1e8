/*
 * Sets up the report's file dialogs and runs them. OwnDialog makes the common base, OpenDialog
 * adds the rules for choosing an existing file, and the public functions supply folders and
 * filters. The caller owns the returned dialog and passes it to ChosenFile, which blocks until the
 * user is done.
 */
#include "report/widgets/ReportFileDialogs.h"

namespace divari {

namespace {

std::unique_ptr<QFileDialog> OwnDialog(QWidget *parent, const QString &caption, const QString &folder)
{
    auto dialog = std::make_unique<QFileDialog>(parent, caption, folder);
    // Set first, because Qt wants options in place before other properties of the dialog change.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

// "Open" for one existing file that `filter` lists.
std::unique_ptr<QFileDialog> OpenDialog(QWidget *parent, const QString &folder, const QString &filter)
{
    auto dialog = OwnDialog(parent, QStringLiteral("Open"), folder);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(filter);
    return dialog;
}

} // namespace

std::unique_ptr<QFileDialog> TemplateFileDialog(QWidget *parent)
{
    // With an empty folder Qt starts in the current working directory.
    return OpenDialog(parent, QString(), QStringLiteral("Image (*.BMP)"));
}

std::unique_ptr<QFileDialog> PictureFileDialog(QWidget *parent, const QString &folder)
{
    return OpenDialog(parent, folder, QStringLiteral(" jPG Files (*.JPG *.JPEG)"));
}

std::unique_ptr<QFileDialog> PageSaveDialog(QWidget *parent, const QString &folder)
{
    auto dialog = OwnDialog(parent, QStringLiteral("Save As"), folder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({QStringLiteral("All Files (*)"), QStringLiteral("Jpg Files (*.jpg)"),
                            QStringLiteral("Pdf Files (*.pdf)")});
    // The text must equal an entry of the list set above for that filter to be selected.
    dialog->selectNameFilter(QStringLiteral("Jpg Files (*.jpg)"));
    dialog->setDefaultSuffix(QStringLiteral("jpg"));
    return dialog;
}

QString ChosenFile(QFileDialog &dialog)
{
    // Cancelling and an empty selection both give an empty path, which callers take as no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace divari
