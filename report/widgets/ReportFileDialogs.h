#pragma once

#include <QFileDialog>
#include <QString>

#include <memory>

namespace divari {

// The report's file dialogs, Qt's own (not the desktop's): their filters
// match names in any case ("*.BMP" lists x.bmp).
// "Select": a template bitmap.
std::unique_ptr<QFileDialog> TemplateFileDialog(QWidget *parent);
// A slot's picture, opening in `folder`.
std::unique_ptr<QFileDialog> PictureFileDialog(QWidget *parent, const QString &folder);
// The name of a saved page, opening in `folder`; ".jpg" added to a name
// without extension before the dialog asks whether to replace a file.
std::unique_ptr<QFileDialog> PageSaveDialog(QWidget *parent, const QString &folder);

// Runs a dialog; the chosen path, empty when cancelled.
QString ChosenFile(QFileDialog &dialog);

} // namespace divari
