#pragma once

#include "platform/MessageService.h"

class QWidget;

namespace divari {

// Message boxes. On the GUI thread the box is modal, as the user expects of
// an error; from any other thread the box is queued to the GUI thread and the
// caller goes on at once. A question is always asked on the GUI thread; a
// caller on another thread waits for the answer.
class QtMessageService final : public MessageService {
public:
    void setParentWindow(QWidget *parent) { parent_ = parent; }
    void showMessage(const QString &text, MessageIcon icon = MessageIcon::None) override;
    bool askYesNo(const QString &caption, const QString &text, MessageIcon icon) override;

private:
    QWidget *parent_ = nullptr;
};

} // namespace divari
