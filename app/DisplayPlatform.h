#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

namespace divari {

// The Qt platform the program asks for before the application object is
// made; empty: Qt's own choice. In a Wayland session with XWayland it is
// "xcb" (then "wayland" should XWayland not answer): the window keeps its
// place, fills the monitor it is on in full display and stays above the
// others there, and a held quick key acts once, which Wayland leaves to the
// compositor. A platform the user set is kept.
QByteArray ChosenDisplayPlatform(const QProcessEnvironment &environment);

} // namespace divari
