#include "app/patient/PatientControls.h"

#include "app/patient/PatientNumberDialog.h"
#include "capture/SharedState.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>
#include <utility>

namespace divari {

SaveDirHistory ShiftSaveDirHistory(const SaveDirHistory &history, const QString &newDir)
{
    SaveDirHistory shifted;
    shifted[0] = newDir;
    for (std::size_t i = 1; i < shifted.size(); ++i)
        shifted[i] = history[i - 1];
    return shifted;
}

PatientControls::PatientControls(const PatientWidgets &widgets, QWidget *dialogParent, SharedState &shared,
                                 SettingsStore &settings, const SaveDirHistory &loadedHistory,
                                 FolderChooser chooseFolder, RefreshThumbnails refreshThumbnails,
                                 SaveDirChanged saveDirChanged, QObject *parent)
    : QObject(parent), widgets_(widgets), dialogParent_(dialogParent), shared_(shared), settings_(settings),
      m_SaveDirHistory(loadedHistory), chooseFolder_(std::move(chooseFolder)),
      refreshThumbnails_(std::move(refreshThumbnails)), saveDirChanged_(std::move(saveDirChanged))
{
    // The patient text is shown whole, however long it was typed.
    widgets_.patientEdit->setMaxLength(std::numeric_limits<int>::max());

    connect(widgets_.numberButton, &QPushButton::clicked, this, &PatientControls::OnNumber);
    connect(widgets_.createOrOpen, &QPushButton::clicked, this, &PatientControls::OnCreateOrOpen);
    // activated, not currentIndexChanged: only a pick the user confirms counts,
    // and the index set by "Create or Open" must not read as one.
    connect(widgets_.historyCombo, &QComboBox::activated, this, &PatientControls::OnHistoryPicked);
}

PatientControls::~PatientControls()
{
    // The dialog clears our flag as it goes, so it must go while we exist.
    delete dialog_.data();
}

PatientControls::FolderChooser PatientControls::DesktopFolderChooser(QWidget *parent)
{
    QPointer<QWidget> guardedParent(parent);
    return [guardedParent]() {
        return QFileDialog::getExistingDirectory(guardedParent.data(),
                                                 QStringLiteral("Select Directory"),
                                                 QDir::homePath(), QFileDialog::ShowDirsOnly);
    };
}

void PatientControls::OnNumber()
{
    if (g_bPatientDlgOpen != 0)
        return;
    auto *dialog = new CPatientNumber(g_bPatientDlgOpen, dialogParent_);
    connect(dialog, &CPatientNumber::patientEntered, this, &PatientControls::SetPatient);
    dialog_ = dialog;
    dialog->show();
}

void PatientControls::OnCreateOrOpen()
{
    const QString chosen = chooseFolder_ ? chooseFolder_() : QString();
    if (chosen.isEmpty())
        return;

    shared_.setSaveDir(chosen);
    ShowSaveDir(chosen);
    if (refreshThumbnails_)
        refreshThumbnails_();

    // The combo's edit field then shows the first entry, which need not be
    // the folder just chosen.
    widgets_.historyCombo->addItem(chosen);
    widgets_.historyCombo->setCurrentIndex(0);

    m_SaveDirHistory = ShiftSaveDirHistory(m_SaveDirHistory, chosen);
    settings_.writeSaveFolders(chosen, m_SaveDirHistory);
    if (saveDirChanged_)
        saveDirChanged_();
}

// A pick changes the folder for this run only: the stored "SAVEDIR" stays at
// the last folder chosen with "Create or Open".
void PatientControls::OnHistoryPicked(int index)
{
    if (index < 0 || index >= widgets_.historyCombo->count())
        return;
    const QString dir = widgets_.historyCombo->itemText(index);
    shared_.setSaveDir(dir);
    ShowSaveDir(dir);
    if (saveDirChanged_)
        saveDirChanged_();
}

void PatientControls::SetPatient(const QString &text)
{
    SetPatientNumber(text);
    emit patientTyped(text);
}

void PatientControls::SetPatientNumber(const QString &text)
{
    widgets_.patientEdit->setText(text);
    shared_.setPatient(text);
}

void PatientControls::ShowSaveDir(const QString &dir)
{
    widgets_.saveDirLabel->setText(dir);
}

} // namespace divari
