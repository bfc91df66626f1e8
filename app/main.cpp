#include "app/Application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication::setApplicationName(QStringLiteral("divari"));
    QApplication::setApplicationVersion(QStringLiteral("1.3.2.0"));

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
