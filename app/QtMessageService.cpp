/*
 * Shows message boxes and yes/no questions on the thread that owns the QApplication. Both public
 * methods look for that object first, then run the box directly or pass it to the GUI thread. A
 * message is posted and forgotten, while a question holds its caller until it is answered.
 */
#include "app/QtMessageService.h"

#include "platform/QueuedCall.h"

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

bool AskBox(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon)
{
    QMessageBox box(ToBoxIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

void QtMessageService::showMessage(const QString &text, MessageIcon icon)
{
    // Before the application object exists, or with a plain QCoreApplication, this is null and the
    // message is dropped.
    QApplication *app = qApp ? qobject_cast<QApplication *>(qApp) : nullptr;
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        ShowBox(parent_, text, icon);
        return;
    }
    // The parent window may be gone when the queued call runs; the QPointer is then null and the
    // box opens without a parent.
    QPointer<QWidget> parent(parent_);
    PostQueued(app, [parent, text, icon] { ShowBox(parent, text, icon); });
}

bool QtMessageService::askYesNo(const QString &caption, const QString &text, MessageIcon icon)
{
    QApplication *app = qApp ? qobject_cast<QApplication *>(qApp) : nullptr;
    if (!app)
        return false;
    // A blocking queued call to the caller's own thread would deadlock.
    if (QThread::currentThread() == app->thread())
        return AskBox(parent_, caption, text, icon);
    QPointer<QWidget> parent(parent_);
    // The lambda writes here by reference, which works because the blocking call keeps this stack
    // frame alive.
    bool yes = false;
    QMetaObject::invokeMethod(
        app, [parent, caption, text, icon, &yes] { yes = AskBox(parent, caption, text, icon); },
        Qt::BlockingQueuedConnection);
    return yes;
}

} // namespace divari
