#pragma once

#include "dicom/DicomSettings.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace divari {

class DicomNetwork;
class MessageService;
class SettingsStore;

// What is wrong with the values typed into the "DICOM Setting" dialog, in
// the words the dialog shows; empty when they can be saved.
struct DicomSettingInput {
    QString localAeTitle;
    QString pacsHost, pacsPort, pacsAeTitle;
    QString worklistHost, worklistPort, worklistAeTitle;
    bool stationOnly = false;
    bool autoSend = false;
    QString connectTimeout, dimseTimeout;
    bool tls = false;
    QString tlsCertificate, tlsPrivateKey, tlsCa;
    bool commit = false;
    QString localPort = QStringLiteral("11113");
};
struct DicomSettingCheck {
    std::optional<DicomSettings> settings; // none: `problem` says why
    QString problem;
};
DicomSettingCheck CheckDicomSettingInput(const DicomSettingInput &input);

// "DICOM Setting": the local AE title, the PACS and the worklist, the send
// options, the timeouts and TLS (this station's certificate and key, the
// trusted CA; "..." chooses a file in a dialog that does not block). "Test Worklist" and "Test PACS" ask the
// peers as the fields stand and show their exact answer in the dialog; OK checks and stores the values, and a
// refused value keeps the dialog open as typed.
class CDicomSetting : public QDialog {
    Q_OBJECT
public:
    // `network` null: the tests are not offered (no DICOM services).
    CDicomSetting(SettingsStore &store, MessageService &messages, DicomNetwork *network,
                  QWidget *parent = nullptr);

    QLineEdit *field(const char *name) const;
    QCheckBox *stationOnlyCheck() const { return stationOnly_; }
    QCheckBox *autoSendCheck() const { return autoSend_; }
    QCheckBox *tlsCheck() const { return tls_; }
    // The "..." button beside a TLS path field ("tlsCertificate",
    // "tlsPrivateKey", "tlsCa").
    QPushButton *chooseButton(const char *field) const;
    QCheckBox *commitCheck() const { return commit_; }
    QPushButton *testWorklistButton() const { return testWorklist_; }
    QPushButton *testPacsButton() const { return testPacs_; }
    QPushButton *okButton() const { return ok_; }
    QLabel *answerLine() const { return answer_; }
    bool testRunning() const { return testRunning_; }

    void accept() override;

signals:
    // The values were stored.
    void settingsSaved(const DicomSettings &settings);

private:
    void Show(const DicomSettings &settings);
    DicomSettingInput Input() const;
    void RunTest(bool worklist);
    void EnableButtons();
    QLineEdit *PathRow(const char *name, const QString &title, QWidget *parent, QFormLayout *form);

    SettingsStore &store_;
    MessageService &messages_;
    DicomNetwork *network_;
    QLineEdit *localAet_ = nullptr;
    QLineEdit *pacsHost_ = nullptr, *pacsPort_ = nullptr, *pacsAet_ = nullptr;
    QLineEdit *worklistHost_ = nullptr, *worklistPort_ = nullptr, *worklistAet_ = nullptr;
    QLineEdit *connectTimeout_ = nullptr, *dimseTimeout_ = nullptr;
    QCheckBox *stationOnly_ = nullptr;
    QCheckBox *autoSend_ = nullptr;
    QCheckBox *tls_ = nullptr;
    QLineEdit *tlsCertificate_ = nullptr, *tlsPrivateKey_ = nullptr, *tlsCa_ = nullptr;
    QCheckBox *commit_ = nullptr;
    QLineEdit *localPort_ = nullptr;
    QPushButton *testWorklist_ = nullptr;
    QPushButton *testPacs_ = nullptr;
    QPushButton *ok_ = nullptr;
    QLabel *answer_ = nullptr;
    bool testRunning_ = false;
};

} // namespace divari
