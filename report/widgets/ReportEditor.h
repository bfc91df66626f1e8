#pragma once

#include "report/widgets/ReportServices.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace divari {

class MessageService;

// The image editors the template is edited with, in the order they are tried.
const QStringList &ReportTemplateEditors();

// What "Edit" starts: the first installed editor, with the template's
// absolute path as its one argument when that file exists (absolute, so a
// name beginning with "-" is never read as an option), else alone. With
// none of them, an existing template opens with xdg-open in the desktop's
// default application for BMP, when the desktop has one.
struct EditorLaunch {
    QString program; // empty: no editor installed
    QStringList arguments;
};
EditorLaunch TemplateEditorLaunch(const QString &templateFile, const ReportServices &services);

// Starts the editor without waiting for it; says so when none starts.
void LaunchTemplateEditor(const QString &templateFile, const ReportServices &services,
                          MessageService &messages);

// The file dialog of "Select": template bitmaps, matched in any case.
QString SelectTemplateFile(QWidget *parent);

} // namespace divari
