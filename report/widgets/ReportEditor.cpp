/*
 * Finds a program for editing the report template and starts it on the file. TemplateEditorLaunch
 * makes the choice without starting the editor, and LaunchTemplateEditor carries it out and
 * reports failures. Functions set in ReportServices take the place of the system's program search,
 * default application query and process start.
 */
#include "report/widgets/ReportEditor.h"

#include "platform/MessageService.h"
#include "report/ReportTexts.h"
#include "report/widgets/ReportFileDialogs.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace divari {

// The order is the order of preference: the first one found is used.
const QStringList &ReportTemplateEditors()
{
    static const QStringList editors = {QStringLiteral("kolourpaint"), QStringLiteral("pinta"),
                                        QStringLiteral("gimp")};
    return editors;
}

namespace {

constexpr int kMimeQueryMs = 5000;

QString FindProgram(const QString &name, const ReportServices &services)
{
    return services.findProgram ? services.findProgram(name) : QStandardPaths::findExecutable(name);
}

// xdg-mime started as a program with its arguments, no shell between.
QString SystemDefaultApplication(const QString &mimeType, const ReportServices &services)
{
    const QString xdgMime = FindProgram(QStringLiteral("xdg-mime"), services);
    if (xdgMime.isEmpty())
        return {};
    QProcess query;
    query.setProcessChannelMode(QProcess::SeparateChannels);
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // waitForFinished is also false when the program did not start or took longer than five
    // seconds. The kill and second wait below end a query that still runs before its QProcess is
    // destroyed.
    if (!query.waitForFinished(kMimeQueryMs) || query.exitStatus() != QProcess::NormalExit ||
        query.exitCode() != 0) {
        query.kill();
        query.waitForFinished();
        return {};
    }
    // Trimming drops the line end, so output of blanks alone counts as no default application.
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

} // namespace

EditorLaunch TemplateEditorLaunch(const QString &templateFile, const ReportServices &services)
{
    EditorLaunch launch;
    for (const QString &name : ReportTemplateEditors()) {
        launch.program = FindProgram(name, services);
        if (!launch.program.isEmpty())
            break;
    }
    const QFileInfo file(templateFile);
    // A missing file or a directory gives no argument, and a painter found above then starts
    // without a picture.
    const bool exists = !templateFile.isEmpty() && file.isFile();
    if (exists)
        launch.arguments = {file.absoluteFilePath()};
    if (launch.program.isEmpty() && exists) {
        // None of the painters: the desktop's own choice for bitmaps, which
        // xdg-open starts on the file.
        const QString bmp = QStringLiteral("image/bmp");
        // The answer is tested for being empty and not started itself; xdg-open makes the choice
        // again. Without a file there is nothing for xdg-open to open, so program stays empty and
        // the caller reports that no editor is installed.
        const QString chosen = services.defaultApplication ? services.defaultApplication(bmp)
                                                           : SystemDefaultApplication(bmp, services);
        if (!chosen.isEmpty())
            launch.program = FindProgram(QStringLiteral("xdg-open"), services);
    }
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
    if (!started)
        messages.showMessage(ReportEditorFailedText(launch.program), MessageIcon::Warning);
}

QString SelectTemplateFile(QWidget *parent)
{
    return ChosenFile(*TemplateFileDialog(parent));
}

} // namespace divari
