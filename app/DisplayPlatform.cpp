/*
 * Decides from the given environment alone, answering empty as soon as a condition for xcb fails.
 */
#include "app/DisplayPlatform.h"

namespace divari {

QByteArray ChosenDisplayPlatform(const QProcessEnvironment &environment)
{
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {};
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
                         environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
    // Without DISPLAY, xcb would have no X server to reach.
    if (!wayland || environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return {};
    return QByteArrayLiteral("xcb;wayland");
}

} // namespace divari
