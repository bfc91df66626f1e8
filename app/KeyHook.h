#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

namespace divari {

enum class KeyRoute {
    Swallow,    // Escape and Enter: never reach a control, never close the window
    QuickKeys,  // handed to the quick-key logic and consumed there
    PassThrough // reaches the focused control
};

// Where a key press or release goes. Outside the "Option" tab, and while a
// quick key is being configured, every key belongs to the quick-key logic.
KeyRoute RouteKey(int qtKey, int keyConfigState, int displayMode);

// Sees key presses and releases for the main window's widgets before the
// focused control does.
class KeyHook : public QObject {
    Q_OBJECT
public:
    using StateSource = std::function<int()>;
    using QuickKeyHandler = std::function<void(const QKeyEvent &event, bool pressed)>;

    KeyHook(QWidget *window, StateSource keyConfigState, StateSource displayMode,
            QObject *parent = nullptr);

    void setQuickKeyHandler(QuickKeyHandler handler) { quickKeys_ = std::move(handler); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
    StateSource keyConfigState_;
    StateSource displayMode_;
    QuickKeyHandler quickKeys_;
};

} // namespace divari
