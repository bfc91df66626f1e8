#pragma once

#include "app/patient/PatientNumberDialog.h"
#include "settings/SettingsStore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace divari {

class CPatientNumber;
struct SharedState;

// The history after a folder was chosen: every entry moves down one place,
// the oldest falls out and `newDir` becomes entry 1. A folder already in the
// history is not looked for, so choosing it again holds it twice.
SaveDirHistory ShiftSaveDirHistory(const SaveDirHistory &history, const QString &newDir);

// The main window's patient and save-folder controls.
struct PatientWidgets {
    QLineEdit *patientEdit = nullptr;   // 1200, shows the patient text
    QPushButton *numberButton = nullptr; // 1202 "NUMBER"
    QLabel *saveDirLabel = nullptr;     // 1019, shows the save folder
    QPushButton *createOrOpen = nullptr; // 1021 "Create or Open"
    QComboBox *historyCombo = nullptr;  // 1020, recent folders
};

// Handles "NUMBER", the patient dialog's result, "Create or Open" and picks
// from the folder history. The combo is expected to hold the loaded history
// already; the save folder lives in SharedState.
class PatientControls : public QObject {
    Q_OBJECT
public:
    // Asks the user for a folder; an empty text means cancelled.
    using FolderChooser = std::function<QString()>;
    using RefreshThumbnails = std::function<void()>;
    // Runs after every change of the save folder, once it is shown and stored.
    using SaveDirChanged = std::function<void()>;

    PatientControls(const PatientWidgets &widgets, QWidget *dialogParent, SharedState &shared,
                    SettingsStore &settings, const SaveDirHistory &loadedHistory, FolderChooser chooseFolder,
                    RefreshThumbnails refreshThumbnails, SaveDirChanged saveDirChanged = {},
                    QObject *parent = nullptr);
    ~PatientControls() override;

    // The desktop's folder chooser, "Select Directory", folders only.
    static FolderChooser DesktopFolderChooser(QWidget *parent);

    void OnNumber();
    void OnCreateOrOpen();
    void OnHistoryPicked(int index);

    // The patient number from elsewhere than the dialog (a worklist item's
    // Patient ID): shown and used for the names as one typed would be.
    void SetPatientNumber(const QString &text);

    bool patientDialogOpen() const { return g_bPatientDlgOpen != 0; }
    CPatientNumber *patientDialog() const { return dialog_.data(); }
    const SaveDirHistory &saveDirHistory() const { return m_SaveDirHistory; }

signals:
    // OK of the patient dialog gave this patient number.
    void patientTyped(const QString &text);

private:
    void SetPatient(const QString &text);
    void ShowSaveDir(const QString &dir);

    PatientWidgets widgets_;
    QWidget *dialogParent_;
    SharedState &shared_;
    SettingsStore &settings_;
    SaveDirHistory m_SaveDirHistory;
    FolderChooser chooseFolder_;
    RefreshThumbnails refreshThumbnails_;
    SaveDirChanged saveDirChanged_;
    uint8_t g_bPatientDlgOpen = 0;
    QPointer<CPatientNumber> dialog_;
};

} // namespace divari
