/*
 * Lays out a small box with the drawn icon, one line of text and a default button that accepts the
 * dialog; the widgets are its children and go with it.
 */
#include "app/AboutDialog.h"

#include "app/AppIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace divari {

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("ZAZERI30 정보"));
    setObjectName(QStringLiteral("CAboutDlg"));

    auto *icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(32, 32));
    auto *text = new QLabel(QStringLiteral("ZAZERI30, 버전 1.0"), this);
    text->setObjectName(QStringLiteral("aboutText"));
    auto *ok = new QPushButton(QStringLiteral("확인"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    row->addWidget(ok);
    auto *column = new QVBoxLayout(this);
    column->addLayout(row);
    // Read after the layout is filled; a hint of 250 x 90 gives 300 x 90.
    setFixedSize(sizeHint().expandedTo(QSize(300, 80)));
}

} // namespace divari
