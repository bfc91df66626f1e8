#include "app/AllocatorSettings.h"
#include "app/Application.h"
#include "app/DisplayPlatform.h"
#include "version/Version.h"

#include <QApplication>

int main(int argc, char **argv)
{
    divari::SetAllocatorForFrames();
    QApplication::setApplicationName(QStringLiteral("divari"));
    QApplication::setApplicationVersion(QString::fromLatin1(divari::kVersion));
    // Ties the window to its menu entry: Wayland's app id; under X the
    // window's class stays "divari", the entry's StartupWMClass.
    QApplication::setDesktopFileName(QStringLiteral("io.github.divari.Divari"));

    // Options first, so that --help and bad options need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    divari::ProgramOptions options;
    int exitCode = 0;
    if (!divari::ParseProgramOptions(arguments, options, exitCode))
        return exitCode;

    // Only for the application object: programs started from the window
    // (the image editor) choose their own.
    const QByteArray platform = divari::ChosenDisplayPlatform(QProcessEnvironment::systemEnvironment());
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    QApplication qtApp(argc, argv);
    if (!platform.isEmpty())
        qunsetenv("QT_QPA_PLATFORM");
    divari::ZUVIDAZ30Are app(options);
    return app.InitInstance();
}
