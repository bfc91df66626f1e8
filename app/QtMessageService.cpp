#include "app/QtMessageService.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace divari {

namespace {

QMessageBox::Icon ToBoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

void ShowBox(QWidget *parent, const QString &text, MessageIcon icon)
{
    QMessageBox box(ToBoxIcon(icon), QStringLiteral("ZAZERI30"), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

} // namespace

void QtMessageService::showMessage(const QString &text, MessageIcon icon)
{
    QApplication *app = qApp ? qobject_cast<QApplication *>(qApp) : nullptr;
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        ShowBox(parent_, text, icon);
        return;
    }
    QPointer<QWidget> parent(parent_);
    QMetaObject::invokeMethod(app, [parent, text, icon] { ShowBox(parent, text, icon); },
                              Qt::QueuedConnection);
}

} // namespace divari
