/*
 * Finds an installed image editor and starts it on the report template, and lets the user choose a
 * template file. LaunchTemplateEditor gets program and arguments from TemplateEditorLaunch, then
 * starts them or shows a warning. Functions set in the services replace the program search and the
 * start.
 */
#include "report/widgets/ReportEditor.h"

#include "platform/MessageService.h"
#include "report/ReportTexts.h"
#include "report/widgets/ReportFileDialogs.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace divari {

const QStringList &ReportTemplateEditors()
{
    static const QStringList editors = {QStringLiteral("kolourpaint"), QStringLiteral("pinta"),
                                        QStringLiteral("gimp")};
    return editors;
}

EditorLaunch TemplateEditorLaunch(const QString &templateFile, const ReportServices &services)
{
    EditorLaunch launch;
    for (const QString &name : ReportTemplateEditors()) {
        // When no name is found, the last search leaves program empty, which LaunchTemplateEditor
        // reports as no editor.
        launch.program =
            services.findProgram ? services.findProgram(name) : QStandardPaths::findExecutable(name);
        if (!launch.program.isEmpty())
            break;
    }
    const QFileInfo file(templateFile);
    // A folder or a missing file fails isFile, so the editor then starts without arguments.
    if (!templateFile.isEmpty() && file.isFile())
        launch.arguments = {file.absoluteFilePath()};
    return launch;
}

void LaunchTemplateEditor(const QString &templateFile, const ReportServices &services,
                          MessageService &messages)
{
    const EditorLaunch launch = TemplateEditorLaunch(templateFile, services);
    if (launch.program.isEmpty()) {
        messages.showMessage(ReportNoEditorText(), MessageIcon::Warning);
        return;
    }
    const bool started = services.startDetached ? services.startDetached(launch.program, launch.arguments)
                                                : QProcess::startDetached(launch.program, launch.arguments);
    // Success means only that the process started; how the editor ends is not followed.
    if (!started)
        messages.showMessage(ReportEditorFailedText(launch.program), MessageIcon::Warning);
}

QString SelectTemplateFile(QWidget *parent)
{
    return ChosenFile(*TemplateFileDialog(parent));
}

} // namespace divari
