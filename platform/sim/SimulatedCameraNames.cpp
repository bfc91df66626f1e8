/*
 * Collects camera names from the command line and an environment value, and reads the MJPEG
 * switch. Both sources feed one list in order, so duplicates stay and become separate cameras.
 */
#include "platform/sim/SimulatedCameraNames.h"

namespace divari {

std::vector<std::string> SimulatedCameraNames(const QStringList &arguments, const QByteArray &environmentValue)
{
    const QString option = QStringLiteral("--") + QLatin1String(kSimulateCameraOption);
    const QString withValue = option + QLatin1Char('=');

    std::vector<std::string> names;
    auto add = [&names](const QByteArray &name) {
        if (!name.isEmpty())
            names.push_back(name.toStdString());
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        // Tested before the bare option; "--simulate-camera=" with nothing after it gives an empty
        // name, which add() drops.
        if (argument.startsWith(withValue)) {
            add(argument.mid(withValue.size()).toUtf8());
        } else if (argument == option && i + 1 < arguments.size()) {
            // The next argument is the name whatever it looks like, as the
            // application's option parser takes it.
            add(arguments[++i].toUtf8());
        }
    }
    // "A;;B" splits into "A", "" and "B", and the empty middle one is dropped.
    for (const QByteArray &name : environmentValue.split(';'))
        add(name);
    return names;
}

bool SimulatedMjpegRequested(const QByteArray &environmentValue)
{
    // " Yes " becomes "yes" and counts; an empty value is false.
    const QByteArray value = environmentValue.trimmed().toLower();
    return value == "1" || value == "true" || value == "yes" || value == "on";
}

} // namespace divari
