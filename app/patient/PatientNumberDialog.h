#pragma once

#include <QDialog>

#include <cstdint>

class QLineEdit;

namespace divari {

constexpr int kIdPatientDialogEdit = 1203;

// The patient dialog: one line for the patient number or name. Modeless and
// deleted when it closes, so that every "NUMBER" click builds a fresh one.
// `openFlag` is the owner's "a patient dialog exists" flag: set here on
// creation and cleared by OK, Cancel (Escape, close box) or destruction,
// whichever comes first; a dialog that has already cleared it never touches it
// again, because by then a newer dialog may hold it.
class CPatientNumber : public QDialog {
    Q_OBJECT
public:
    CPatientNumber(uint8_t &openFlag, QWidget *parent = nullptr);
    ~CPatientNumber() override;

    QLineEdit *edit() const { return edit_; }

    void accept() override;
    void reject() override;

signals:
    // OK was pressed with this text, exactly as typed (possibly empty).
    void patientEntered(const QString &text);

private:
    void ReleaseOpenFlag();

    uint8_t &openFlag_;
    bool holdsFlag_ = false;
    QLineEdit *edit_ = nullptr;
};

} // namespace divari
