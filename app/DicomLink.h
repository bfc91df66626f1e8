#pragma once

#include "dicom/DicomExamination.h"
#include "dicom/DicomOutbox.h"
#include "dicom/DicomSettings.h"
#include "dicom/widgets/DicomSettingDialog.h"
#include "dicom/widgets/WorklistDialog.h"
#include "storage/SaveNaming.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QWidget;

namespace divari {

class ControlMap;
class CPrint_Review;
class DicomNetwork;
class MessageService;
class PatientControls;
class SettingsStore;
class ThumbnailBrowser;
struct ExaminationEvents;
struct Placement;
struct ReportOpening;
struct SharedState;

// What the window lends its DICOM link.
struct DicomLinkServices {
    QWidget *window = nullptr; // the dialogs' parent
    const ControlMap *controls = nullptr;
    SettingsStore *settings = nullptr;
    MessageService *messages = nullptr;
    // Null: no DICOM services in this run; nothing of DICOM runs.
    DicomNetwork *network = nullptr;
    DicomOutbox *outbox = nullptr;
    SharedState *shared = nullptr;
    std::function<QDateTime()> clock;
    // The notice line.
    std::function<void(const QString &)> notice;
    // Where a new still would go now (its folder and name without extension).
    std::function<SavePlacement()> placeStill;
    // Places controls by id, as the window's layout does.
    std::function<void(const std::vector<Placement> &)> place;
    // The window lays itself out again (the DICOM buttons came or went).
    std::function<void()> relayout;
};

// The window's DICOM: the "DICOM Setting" dialog, the worklist and the
// examination it begins, auto send and "Send", the thumbnails' send marks and
// the question before an unsent file is deleted. With no DICOM setting only
// the Option tab's button shows.
class DicomLink final : public QObject, public OutboxObserver {
    Q_OBJECT
public:
    DicomLink(DicomLinkServices services, ExaminationEvents &events, QObject *parent = nullptr);
    ~DicomLink() override;

    // The patient controls and the file panel, once the window has built them.
    void attach(PatientControls &patient, ThumbnailBrowser &thumbnails);

    // Shows and places the DICOM buttons for the settings in use.
    void placeControls(bool panelShown);

    // The report's patient fields from a worklist item; auto send of the
    // pages it saves and prints.
    void fillReport(ReportOpening &opening) const;
    void wireReport(CPrint_Review &report);

    // Recordings the start-up repair gave their index back: queued as
    // closed ones are (auto send).
    void recordingsRepaired(const QStringList &paths);

    // The file panel's delete: a line for the question, and the outbox told.
    QString deleteNote(const QString &path) const;
    void deleted(const QString &path);
    // The listed files that the PACS committed: they may be deleted.
    QStringList SafeToDelete() const;
    // The file panel's "Safe to delete": lists them in a message.
    void OnSafeToDelete();
    QAction *safeToDeleteAction() const { return safeToDelete_; }
    bool listening() const { return listener_ != nullptr; }

    // "DICOM Setting", "Worklist" and "Send".
    void OnDicomSetting();
    void OnWorklist();
    void OnSend();
    // A worklist item chosen: its patient and study become the examination's.
    // False (and a message) when its Patient ID is refused.
    bool ChooseWorklistItem(const WorklistItem &item);

    const DicomSettings &settings() const { return settings_; }
    const DicomExamination &examination() const { return examination_; }
    CDicomSetting *settingDialog() const { return settingDialog_.data(); }
    CWorklistDialog *worklistDialog() const { return worklistDialog_.data(); }

    // OutboxObserver
    void outboxStateChanged(const QString &sourcePath, OutboxState state, const QString &text) override;
    void outboxStopped(const QString &message) override;

private:
    void ApplySettings(const DicomSettings &settings);
    bool Sending() const;
    // Queues a stored file with the examination's study; false when the
    // outbox refused it.
    bool Queue(DicomObjectKind kind, const QString &path);
    QString PrintedCopyPath() const;
    // The committer and the listening port for the settings in use.
    void ApplyCommitment();

    DicomLinkServices services_;
    DicomSettings settings_;
    DicomExamination examination_;
    PatientControls *patient_ = nullptr;
    ThumbnailBrowser *thumbnails_ = nullptr;
    QPointer<CDicomSetting> settingDialog_;
    QPointer<CWorklistDialog> worklistDialog_;
    std::unique_ptr<CommitListener> listener_;
    QAction *safeToDelete_ = nullptr;
};

} // namespace divari
