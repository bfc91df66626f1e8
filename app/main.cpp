#include "app/Application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("divari"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZAZERI30"));
    QApplication::setApplicationVersion(QStringLiteral("1.3.2.0"));

    divari::ProgramOptions options;
    int exitCode = 0;
    if (!divari::ParseProgramOptions(QApplication::arguments(), options, exitCode))
        return exitCode;
    divari::ZUVIDAZ30Are app(options);
    return app.InitInstance();
}
