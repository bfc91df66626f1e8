// The main window's report: opening it with the pictures on show, and the
// report settings of the Option tab.

#include "app/MainWindow.h"

#include "app/DicomLink.h"
#include "app/layout/ControlIds.h"
#include "platform/MessageService.h"
#include "report/ReportSlots.h"
#include "report/widgets/CPrint_Review.h"
#include "report/widgets/ReportEditor.h"

#include <QLineEdit>
#include <QPushButton>

namespace divari {

// Connects the four report buttons to their handlers, which share m_ReportSettings as the copy in
// use. Printing refreshes that copy from the settings store, gathers the pictures on show into a
// ReportOpening and hands it to a new dialog, with g_bReportOpen keeping a second one from
// opening. Saving takes the edits into the copy and writes it to the store, while choosing a
// template touches only its edit.
void DIVUZAV30Eze::ConnectReportHandlers()
{
    connect(controls_.get<QPushButton>(kIdPrint), &QPushButton::clicked, this, &DIVUZAV30Eze::OnReportPrint);
    connect(controls_.get<QPushButton>(kIdReportSave), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnReportSettingsSave);
    connect(controls_.get<QPushButton>(kIdTemplateSelect), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnTemplateSelect);
    connect(controls_.get<QPushButton>(kIdTemplateEdit), &QPushButton::clicked, this,
            &DIVUZAV30Eze::OnTemplateEdit);
}

void DIVUZAV30Eze::LoadReportSettings()
{
    m_ReportSettings = services_.settings->readReportSettings();
}

void DIVUZAV30Eze::SaveReportSettings()
{
    services_.settings->writeReportSettings(m_ReportSettings);
}

void DIVUZAV30Eze::OnReportPrint()
{
    // The flag is set once the dialog exists and cleared when it finishes or is destroyed, so
    // further clicks meanwhile do nothing.
    if (g_bReportOpen)
        return;
    // The store is read again here, so text typed into the edits but not saved does not reach the
    // report.
    LoadReportSettings();
    ReportOpening opening;
    opening.doctorName = m_ReportSettings.doctorName;
    opening.hospitalId = m_ReportSettings.hospitalId;
    opening.reportLine = m_ReportSettings.report;
    opening.templateFile = m_ReportSettings.templateFile;
    opening.openedAt = services_.clock();
    opening.saveDir = shared_.saveDir();
    opening.sdPicture = shared_.g_bSdPicture != 0;
    // All false at first, so a slot skipped below stays an empty picture and is not cloned later.
    std::array<bool, kReportSlotCount> frozen{};
    {
        // Only the pictures the page draws: a slot past the frozen ones may
        // still hold a picture of an earlier round. Only the picture the
        // camera still writes is copied under the lock; the frozen ones
        // change only on this thread, so they are copied after it.
        std::lock_guard lock(shared_.g_DisplayMutex);
        const auto held = std::chrono::steady_clock::now();
        const int mode = shared_.g_nDisplayMode;
        const int captureSlot = shared_.g_nCaptureSlot;
        opening.layout = mode;
        opening.shown = captureSlot;
        const auto sources = ReportSlotSources(mode, captureSlot);
        const int live = LivePictureIndex(mode, captureSlot);
        for (std::size_t k = 0; k < sources.size(); ++k) {
            if (sources[k].from == ReportPictureSource::None)
                continue;
            const cv::Mat &picture = sources[k].from == ReportPictureSource::Half
                                         ? shared_.g_HalfMat[sources[k].index]
                                         : shared_.g_SlotMat[sources[k].index];
            // With live at 2, the source with index 2 gets a full copy here, while one with index
            // 0 is marked frozen and only shares its pixels for now.
            frozen[k] = sources[k].index != live;
            // Assigning a cv::Mat copies just its header and adds a reference, which keeps the
            // time under the lock short.
            if (frozen[k])
                opening.pictures[k] = picture;
            else
                picture.copyTo(opening.pictures[k]);
        }
        reportPictureHold_ = std::chrono::steady_clock::now() - held;
    }
    // Each shared header is replaced by pixels of its own, so later writes to the slot images
    // cannot change the open report.
    for (std::size_t k = 0; k < frozen.size(); ++k)
        if (frozen[k])
            opening.pictures[k] = opening.pictures[k].clone();
    // This must come before the dialog is built, because opening is moved into it.
    dicom_->fillReport(opening);
    auto *dialog = new CPrint_Review(std::move(opening), *services_.messages, services_.report, this);
    dicom_->wireReport(*dialog);
    dialog->setWindowFlag(Qt::Window);
    dialog->onLayoutChanged = [this] { SaveReportSettings(); };
    connect(dialog, &QDialog::finished, this, [this] { g_bReportOpen = 0; });
    // Covers a dialog deleted without finishing, which would otherwise leave the flag set and
    // block every later report.
    connect(dialog, &QObject::destroyed, this, [this] { g_bReportOpen = 0; });
    report_.set(dialog);
    g_bReportOpen = 1;
    dialog->show();
}

void DIVUZAV30Eze::OnReportSettingsSave()
{
    m_ReportSettings.templateFile = controls_.get<QLineEdit>(kIdTemplateFileEdit)->text();
    m_ReportSettings.doctorName = controls_.get<QLineEdit>(kIdDoctorEdit)->text();
    m_ReportSettings.hospitalId = controls_.get<QLineEdit>(kIdHospitalIdEdit)->text();
    m_ReportSettings.report = controls_.get<QLineEdit>(kIdReportEdit)->text();
    SaveReportSettings();
}

void DIVUZAV30Eze::OnTemplateSelect()
{
    // Only the edit changes; the template in use changes with "SAVE".
    const QString path =
        services_.report.selectTemplate ? services_.report.selectTemplate(this) : SelectTemplateFile(this);
    // Without a chosen path the edit keeps its text.
    if (path.isEmpty())
        return;
    auto *edit = controls_.get<QLineEdit>(kIdTemplateFileEdit);
    edit->setText(path);
    // setText leaves the cursor at the end; moving it back shows the start of a long path.
    edit->setCursorPosition(0);
}

void DIVUZAV30Eze::OnTemplateEdit()
{
    // Opens the template in use, so a path selected but not yet saved is not the one edited.
    LaunchTemplateEditor(m_ReportSettings.templateFile, services_.report, *services_.messages);
}

} // namespace divari
