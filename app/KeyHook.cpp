/*
 * Decides, before a widget sees it, whether a key press or release is dropped, used as a quick key
 * or let through. eventFilter asks both state sources anew for each key, and returning true
 * consumes the event.
 */
#include "app/KeyHook.h"

#include "app/layout/MainLayout.h"

#include <QKeyEvent>
#include <QWidget>

namespace divari {

KeyRoute RouteKey(int qtKey, int keyConfigState, int displayMode)
{
    // Tested first, so these keys cannot be assigned as quick keys either.
    if (qtKey == Qt::Key_Escape || qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
        return KeyRoute::Swallow;
    const bool configuring = keyConfigState >= 1 && keyConfigState <= 4;
    if (configuring || displayMode != kModeOption)
        return KeyRoute::QuickKeys;
    return KeyRoute::PassThrough;
}

KeyHook::KeyHook(QWidget *window, StateSource keyConfigState, StateSource displayMode,
                 QObject *parent)
    : QObject(parent), window_(window), keyConfigState_(std::move(keyConfigState)),
      displayMode_(std::move(displayMode))
{
}

bool KeyHook::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // A dialog is its own top-level window, so its keys pass untouched.
    if (!widget || widget->window() != window_)
        return false;

    auto *key = static_cast<QKeyEvent *>(event);
    switch (RouteKey(key->key(), keyConfigState_(), displayMode_())) {
    case KeyRoute::Swallow:
        return true;
    case KeyRoute::QuickKeys:
        // Without a handler the key is still consumed.
        if (quickKeys_)
            quickKeys_(*key, type == QEvent::KeyPress);
        return true;
    case KeyRoute::PassThrough:
        return false;
    }
    return false;
}

} // namespace divari
