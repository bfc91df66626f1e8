/*
 * Builds the small dialog that asks for a patient number or name and reports the typed text by
 * signal. The constructor marks the owner's flag as taken; OK and Cancel both give it back through
 * ReleaseOpenFlag before QDialog closes the window, and the destructor covers any other end. Only
 * OK emits the text.
 */
#include "app/patient/PatientNumberDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace divari {

CPatientNumber::CPatientNumber(uint8_t &openFlag, QWidget *parent)
    : QDialog(parent), openFlag_(openFlag)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setObjectName(QStringLiteral("CPatientNumber"));
    setWindowTitle(QStringLiteral("Please enter patient number"));

    auto *caption = new QLabel(QStringLiteral("Please enter patient number or Name"), this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("control%1").arg(kIdPatientDialogEdit));
    edit_->setProperty("controlId", kIdPatientDialogEdit);
    // A name may be longer than the box; the line scrolls instead of stopping.
    edit_->setMaxLength(std::numeric_limits<int>::max());

    auto *ok = new QPushButton(QStringLiteral("확인"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("취소"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(ok, &QPushButton::clicked, this, &CPatientNumber::accept);
    connect(cancel, &QPushButton::clicked, this, &CPatientNumber::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *column = new QVBoxLayout(this);
    column->addWidget(caption);
    column->addWidget(edit_);
    column->addLayout(buttons);
    setMinimumWidth(320);

    openFlag_ = 1;
    holdsFlag_ = true;
}

CPatientNumber::~CPatientNumber()
{
    ReleaseOpenFlag();
}

void CPatientNumber::accept()
{
    // Sent while the flag is still 1, so a directly connected slot that checks it still sees this
    // dialog as open.
    emit patientEntered(edit_->text());
    // Deletion on close comes later, through the event loop; releasing here lets the owner open a
    // new dialog without waiting for it.
    ReleaseOpenFlag();
    QDialog::accept();
}

// Cancel, Escape and the close box all end here; the patient text stays.
void CPatientNumber::reject()
{
    ReleaseOpenFlag();
    QDialog::reject();
}

void CPatientNumber::ReleaseOpenFlag()
{
    if (!holdsFlag_)
        return;
    holdsFlag_ = false;
    openFlag_ = 0;
}

} // namespace divari
