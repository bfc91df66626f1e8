/*
 * Sets the key repeat of the X server over Qt's own connection, then reads it back, so true means
 * that the server reports repeat switched on with exactly the requested figures. Without such a
 * connection it returns false and changes nothing.
 */
#include "XServerKeyboard.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

// After Qt's headers: Xlib's macros (KeyPress, None, ...) stay in this file.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace divari {

bool SetServerKeyRepeat(int delayMs, int intervalMs)
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    XAutoRepeatOn(display);
    if (!XkbSetAutoRepeatRate(display, XkbUseCoreKbd, unsigned(delayMs), unsigned(intervalMs)))
        return false;
    XSync(display, False);
    unsigned delay = 0;
    unsigned interval = 0;
    XKeyboardState state{};
    // Needed besides the Xkb query, which gives the two figures but not whether repeat is on.
    XGetKeyboardControl(display, &state);
    return XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval) && state.global_auto_repeat &&
           delay == unsigned(delayMs) && interval == unsigned(intervalMs);
}

} // namespace divari
