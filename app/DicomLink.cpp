/*
 * Connects the examination and the main window with the DICOM outbox and network. A finished
 * still, recording or report, or the file chosen for "Send", goes through Queue, which gets a job
 * from the current study and puts it in the outbox. The outbox reports back through
 * outboxStateChanged, which refreshes the thumbnail's mark and tells of failures. Saved settings
 * come in through ApplySettings, which renews the sender, the committer and the listener. Network
 * and outbox may each be absent, so Sending() is asked before anything is queued.
 */
#include "app/DicomLink.h"

#include "app/MainControls.h"
#include "app/layout/ControlIds.h"
#include "app/layout/MainLayout.h"
#include "app/patient/PatientControls.h"
#include "capture/SharedState.h"
#include "dicom/DicomNetwork.h"
#include "dicom/widgets/DicomSettingDialog.h"
#include "dicom/widgets/WorklistDialog.h"
#include "examination/Examination.h"
#include "library/ThumbnailBrowser.h"
#include "platform/MessageService.h"
#include "report/widgets/CPrint_Review.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QPushButton>

#include <utility>

namespace divari {
namespace {

// The outbox knows a file by its absolute path, cleaned.
QString OutboxPath(const QString &path)
{
    // The path serves as the key, so each call to the outbox must use this form: with /data as the
    // working directory, "x/../a.jpg" and "a.jpg" both become "/data/a.jpg".
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// No state means that the outbox does not know the file, which shows no mark, as does a value
// outside the listed ones.
ThumbnailMark MarkFor(std::optional<OutboxState> state)
{
    if (!state)
        return ThumbnailMark::None;
    switch (*state) {
    case OutboxState::Queued:
        return ThumbnailMark::Queued;
    case OutboxState::Sent:
        return ThumbnailMark::Sent;
    case OutboxState::Failed:
        return ThumbnailMark::Failed;
    case OutboxState::Committed:
        return ThumbnailMark::Committed;
    }
    return ThumbnailMark::None;
}

// Whole years from a DICOM birth date (YYYYMMDD) to `on`; empty when unknown.
QString AgeText(const QString &birthDate, const QDate &on)
{
    const QDate born = QDate::fromString(birthDate, QStringLiteral("yyyyMMdd"));
    // A birth date later than `on` counts as unknown, so the age is never negative.
    if (!born.isValid() || !on.isValid() || born > on)
        return {};
    // The difference of the years is one too many until the birthday is reached: born 19800520,
    // the age is 43 on 19 May 2024 (44 less 1) and 44 from the next day.
    int years = on.year() - born.year();
    if (on.month() < born.month() || (on.month() == born.month() && on.day() < born.day()))
        --years;
    return QString::number(years);
}

} // namespace

// The settings are loaded before the body runs, as the sender and the commitment are set up from
// them here. The patient controls and the thumbnails are not known yet; attach() brings them.
DicomLink::DicomLink(DicomLinkServices services, ExaminationEvents &events, QObject *parent)
    : QObject(parent), services_(std::move(services)), settings_(LoadDicomSettings(*services_.settings))
{
    const ControlMap &controls = *services_.controls;
    connect(controls.get<QPushButton>(kIdDicomSetting), &QPushButton::clicked, this,
            &DicomLink::OnDicomSetting);
    connect(controls.get<QPushButton>(kIdWorklist), &QPushButton::clicked, this, &DicomLink::OnWorklist);
    connect(controls.get<QPushButton>(kIdSend), &QPushButton::clicked, this, &DicomLink::OnSend);
    // Both buttons stay hidden until placeControls() decides from the settings and the panel.
    controls.widget(kIdWorklist)->hide();
    controls.widget(kIdSend)->hide();

    // The settings are read when the event comes, not when it is subscribed to, so switching
    // automatic sending on or off needs no new subscription.
    events.stillStored.subscribe([this](const QString &path) {
        if (Sending() && settings_.autoSend)
            Queue(DicomObjectKind::Still, path);
    });
    events.recordingClosed.subscribe([this](const QString &path) {
        if (Sending() && settings_.autoSend)
            Queue(DicomObjectKind::Recording, path);
    });

    if (services_.outbox) {
        services_.outbox->setObserver(this);
        if (services_.network)
            services_.outbox->setSender(settings_.pacs.configured() ? services_.network->makeSender(settings_)
                                                                    : nullptr);
    }
    ApplyCommitment();
}

DicomLink::~DicomLink()
{
    // The listener goes first, because its callback uses this object and the outbox. The outbox is
    // then told to forget its observer, since it may live on and would call a destroyed object.
    listener_.reset();
    if (services_.outbox)
        services_.outbox->setObserver(nullptr);
    // Either pointer may be null, and delete does nothing then.
    delete worklistDialog_.data();
    delete settingDialog_.data();
}

// Meant for one call: a second would add another action to the list and connect patientTyped
// again. Methods that may run earlier test patient_ and thumbnails_ for null.
void DicomLink::attach(PatientControls &patient, ThumbnailBrowser &thumbnails)
{
    patient_ = &patient;
    thumbnails_ = &thumbnails;
    connect(&patient, &PatientControls::patientTyped, this,
            [this](const QString &text) { examination_.beginForTypedNumber(text, services_.clock()); });
    auto *list = services_.controls->get<QListView>(kIdThumbnailList);
    safeToDelete_ = new QAction(QStringLiteral("Safe to delete..."), list);
    // Set here too, because the action did not exist yet when the constructor ran
    // ApplyCommitment().
    safeToDelete_->setVisible(Sending() && settings_.committing());
    connect(safeToDelete_, &QAction::triggered, this, &DicomLink::OnSafeToDelete);
    list->addAction(safeToDelete_);
    // Makes the list show its own actions as the context menu, so adding the action above is all
    // the menu needs.
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    if (services_.outbox)
        thumbnails.model().setMarkLookup([this](const QString &path) {
            return settings_.anyPeer() ? MarkFor(services_.outbox->stateOf(path)) : ThumbnailMark::None;
        });
}

// Says whether files can be queued at all. Whether they are queued unasked is autoSend, tested
// separately, so "Send" works with automatic sending off.
bool DicomLink::Sending() const
{
    return services_.network && services_.outbox && settings_.pacs.configured();
}

void DicomLink::placeControls(bool panelShown)
{
    const ControlMap &controls = *services_.controls;
    // The worklist needs the network and its own peer but no outbox, so this button can be shown
    // while "Send" is not.
    const bool worklist = services_.network && settings_.worklist.configured();
    if (worklist && services_.place)
        services_.place(WorklistButtonPlacements());
    controls.widget(kIdWorklist)->setVisible(worklist);
    // "Send" belongs to the file panel, as "Delete" does.
    controls.widget(kIdSend)->setVisible(Sending() && panelShown);
}

void DicomLink::ApplySettings(const DicomSettings &settings)
{
    // Comes before everything else, since the sender, Sending() and the mark lookup all read
    // settings_.
    settings_ = settings;
    if (!(services_.network && settings_.worklist.configured()) && worklistDialog_)
        worklistDialog_->close();
    if (services_.outbox && services_.network)
        services_.outbox->setSender(settings_.pacs.configured() ? services_.network->makeSender(settings_)
                                                                : nullptr);
    ApplyCommitment();
    // The set of peers may have changed, which affects every mark, not just one file's.
    if (thumbnails_ && services_.outbox)
        thumbnails_->model().marksChanged();
    // Last, so that a new layout already finds the new settings in force.
    if (services_.relayout)
        services_.relayout();
}

// Called by the constructor and after each change of the settings. Without commitment the outbox
// gets a null committer and no port is opened; with it, the committer is set before the listener
// opens, so it stays in place when the port cannot be had.
void DicomLink::ApplyCommitment()
{
    const bool commit = Sending() && settings_.committing();
    if (safeToDelete_)
        safeToDelete_->setVisible(commit);
    // A new port or AE title: the old listener closes before the new opens.
    listener_.reset();
    if (!services_.outbox || !services_.network)
        return;
    services_.outbox->setCommitter(commit ? services_.network->makeCommitter(settings_) : nullptr);
    if (!commit)
        return;
    QString error;
    // The callback uses the outbox without a test: the return above guarantees that there is one,
    // and the listener is closed before the observer is taken off in the destructor.
    listener_ = services_.network->listenForCommitments(
        settings_, this, [this](const CommitReport &report) { services_.outbox->commitReported(report); },
        &error);
    if (!listener_)
        services_.messages->showMessage(
            QStringLiteral("The listening port %1 for the PACS's storage commitment cannot be opened (%2): "
                           "files are sent, but none is marked committed.")
                .arg(settings_.localPort)
                .arg(error),
            MessageIcon::Warning);
}

void DicomLink::OnDicomSetting()
{
    // The dialog does not block the main window, so the button can be pressed again while it is
    // open; that brings the open one forward instead of making a second.
    if (settingDialog_) {
        settingDialog_->raise();
        settingDialog_->activateWindow();
        return;
    }
    auto *dialog =
        new CDicomSetting(*services_.settings, *services_.messages, services_.network, services_.window);
    connect(dialog, &CDicomSetting::settingsSaved, this, &DicomLink::ApplySettings);
    settingDialog_ = dialog;
    dialog->show();
}

void DicomLink::OnWorklist()
{
    // Tested here as well as in placeControls(), so the slot does not depend on the button being
    // hidden.
    if (!services_.network || !settings_.worklist.configured())
        return;
    if (worklistDialog_) {
        worklistDialog_->raise();
        worklistDialog_->activateWindow();
        return;
    }
    // A copy of the clock goes into the dialog's function, which therefore does not refer to this
    // object.
    const std::function<QDateTime()> clock = services_.clock;
    auto *dialog = new CWorklistDialog(
        *services_.network, settings_, [clock] { return clock().date(); }, services_.window);
    dialog->setWindowFlag(Qt::Window);
    connect(dialog, &CWorklistDialog::itemChosen, this, [this](const WorklistItem &item) {
        // A refused item leaves the dialog open for another choice. The pointer is tested again,
        // as the dialog may be gone after the item has been handled.
        if (ChooseWorklistItem(item) && worklistDialog_)
            worklistDialog_->close();
    });
    worklistDialog_ = dialog;
    dialog->show();
}

bool DicomLink::ChooseWorklistItem(const WorklistItem &item)
{
    // The Patient ID becomes the patient number, whose rules make it safe
    // for the names of stills; nothing else of the item reaches a path.
    if (item.patientId.trimmed().isEmpty()) {
        services_.messages->showMessage(
            QStringLiteral("The worklist item has no Patient ID: it cannot be chosen."),
            MessageIcon::Warning);
        return false;
    }
    if (patient_)
        patient_->SetPatientNumber(item.patientId);
    else
        services_.shared->setPatient(item.patientId);
    // Comes after the patient number is set, so the worklist's study is the one that stands even
    // if setting the number begins a study through patientTyped.
    examination_.beginFromWorklist(item, services_.clock());
    return true;
}

// Needs an outbox: the callers ask Sending() first. Gives false when the examination makes no job
// for the file or the outbox does not take it.
bool DicomLink::Queue(DicomObjectKind kind, const QString &path)
{
    // Read once, so that a study begun here and the job get the same time.
    const QDateTime now = services_.clock();
    // Files stored before any patient was given go with the patient text as
    // it stands (empty at start), in a study of their own.
    if (!examination_.study())
        examination_.beginForTypedNumber(services_.shared->patient(), now);
    std::optional<OutboxJob> job = examination_.jobFor(kind, OutboxPath(path), now);
    if (!job)
        return false;
    const bool queued = services_.outbox->enqueue(std::move(*job));
    // After enqueue(), so that the lookup finds the new state; done also when the job was not
    // taken, which merely reads the old one again.
    if (thumbnails_)
        thumbnails_->model().markChanged(OutboxPath(path));
    return queued;
}

void DicomLink::OnSend()
{
    if (!Sending() || !thumbnails_)
        return;
    const QString path = thumbnails_->selectedPath();
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix();
    // The suffix decides the kind. "jpg" and "avi" are matched in lower case only, "pdf" in
    // either: scan.PDF goes as a report, while a text file brings the message.
    if (suffix == QLatin1String("jpg"))
        Queue(DicomObjectKind::Still, path);
    else if (suffix.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        Queue(DicomObjectKind::Report, path);
    else if (suffix == QLatin1String("avi"))
        Queue(DicomObjectKind::Recording, path);
    else
        services_.messages->showMessage(
            QStringLiteral("Only stills, recordings and reports saved as PDF can be sent to the PACS."),
            MessageIcon::Information);
}

void DicomLink::recordingsRepaired(const QStringList &paths)
{
    // A recording cut off by a crash is sent once its index is back, as a
    // closed one would have been.
    if (!Sending() || !settings_.autoSend)
        return;
    for (const QString &path : paths)
        if (!services_.outbox->stateOf(OutboxPath(path)))
            Queue(DicomObjectKind::Recording, path);
}

QString DicomLink::deleteNote(const QString &path) const
{
    // Asked also when the peers were set aside since: the job is still there.
    if (!services_.outbox)
        return {};
    // Waiting and failed jobs are told of whatever the settings say. A sent or unknown file gets a
    // note only with commitment on, and a committed one gets none.
    const std::optional<OutboxState> state = services_.outbox->stateOf(OutboxPath(path));
    if (state == OutboxState::Queued)
        return QStringLiteral("It has not been sent to the PACS yet.");
    if (state == OutboxState::Failed)
        return QStringLiteral("Its send to the PACS failed: the PACS does not have it.");
    // With commitment on, only a committed file is known to be kept.
    if (Sending() && settings_.committing()) {
        if (state == OutboxState::Sent)
            return QStringLiteral("The PACS has not yet confirmed that it keeps it (storage commitment).");
        if (!state)
            return QStringLiteral("It has not been sent to the PACS.");
    }
    return {};
}

QStringList DicomLink::SafeToDelete() const
{
    QStringList safe;
    if (!thumbnails_ || !services_.outbox)
        return safe;
    const ThumbnailModel &model = thumbnails_->model();
    // Goes through the files the list shows and asks the outbox about each one now. Sent is not
    // enough to be included; only Committed is.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString path = model.filePath(row);
        if (services_.outbox->stateOf(OutboxPath(path)) == OutboxState::Committed)
            safe.push_back(path);
    }
    return safe;
}

void DicomLink::OnSafeToDelete()
{
    const QStringList safe = SafeToDelete();
    QStringList names;
    for (const QString &path : safe)
        names.push_back(QFileInfo(path).fileName());
    // Names the files and deletes nothing. The count is filled in before the names, so a "%1" in a
    // file name is left as it is.
    services_.messages->showMessage(
        safe.isEmpty()
            ? QStringLiteral("No file of this folder is committed by the PACS yet: none is safe to delete.")
            : QStringLiteral("Safe to delete (the PACS committed them), %1 file(s):\n%2")
                  .arg(safe.size())
                  .arg(names.join(u'\n')),
        MessageIcon::Information);
}

void DicomLink::deleted(const QString &path)
{
    if (services_.outbox)
        services_.outbox->forget(OutboxPath(path));
}

void DicomLink::fillReport(ReportOpening &opening) const
{
    const std::optional<ExaminationStudy> &study = examination_.study();
    // For a typed patient number the report keeps what it was opened with; only a worklist item
    // brings name, sex and birth date.
    if (!study || !study->fromWorklist)
        return;
    const QString name = WorklistNameText(study->patientName);
    // Both values go in with one arg() call, so a "%2" inside the name is not taken for a
    // placeholder. Without a name the ID stands alone.
    opening.patient =
        name.isEmpty() ? study->patientId : QStringLiteral("%1 (%2)").arg(name, study->patientId);
    opening.patientSex = study->patientSex;
    // The age on the day the report was opened, not on the day of the examination.
    opening.patientAge = AgeText(study->patientBirthDate, opening.openedAt.date());
}

void DicomLink::wireReport(CPrint_Review &report)
{
    // Both functions read the settings when the report calls them, so a change made while it is
    // open takes effect. They use this object, which must outlive those calls.
    report.onPageSaved = [this](const QString &path) {
        if (Sending() && settings_.autoSend &&
            QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
            Queue(DicomObjectKind::Report, path);
    };
    report.printedCopyPath = [this] {
        return Sending() && settings_.autoSend ? PrintedCopyPath() : QString();
    };
}

// A printed page goes to the PACS as PDF, saved in the patient's folder
// under the name a still would get, never over another file.
QString DicomLink::PrintedCopyPath() const
{
    const SavePlacement place = services_.placeStill();
    // Takes the first number whose .pdf is free, both ends of the range included. A still with the
    // same number does not block it, as its suffix differs. The name is not reserved: until a file
    // is saved there, the next call gives the same path. With every number taken, the user is told
    // and the path is empty.
    for (int number = kFirstNameNumber; number <= kLastNameNumber; ++number) {
        const QString path =
            SaveFilePath(place.folder, NumberedName(place.name, number), QStringLiteral(".pdf"));
        if (!QFileInfo::exists(path))
            return path;
    }
    services_.messages->showMessage(QStringLiteral("The printed report could not be saved for the PACS."),
                                    MessageIcon::Error);
    return {};
}

void DicomLink::outboxStateChanged(const QString &sourcePath, OutboxState state, const QString &text)
{
    // The mark follows every change of state, while a notice appears for failures only, so
    // ordinary sending stays silent.
    if (thumbnails_)
        thumbnails_->model().markChanged(sourcePath);
    if (state == OutboxState::Failed)
        services_.notice(QStringLiteral("Not sent to the PACS: %1%2")
                             .arg(QFileInfo(sourcePath).fileName(),
                                  text.isEmpty() ? QString() : QStringLiteral(" (") + text + u')'));
}

void DicomLink::outboxStopped(const QString &message)
{
    services_.notice(message);
}

} // namespace divari
