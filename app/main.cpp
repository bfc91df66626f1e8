#include "app/AllocatorSettings.h"
#include "app/Application.h"
#include "version/Version.h"

#include <QApplication>

int main(int argc, char **argv)
{
    divari::SetAllocatorForFrames();
    QApplication::setApplicationName(QStringLiteral("divari"));
    QApplication::setApplicationVersion(QString::fromLatin1(divari::kVersion));

    // Options first, so that --help and bad options need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    divari::ProgramOptions options;
    int exitCode = 0;
    if (!divari::ParseProgramOptions(arguments, options, exitCode))
        return exitCode;

    QApplication qtApp(argc, argv);
    divari::ZUVIDAZ30Are app(options);
    return app.InitInstance();
}
