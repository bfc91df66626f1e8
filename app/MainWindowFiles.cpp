// The main window's patient, save-folder, thumbnail and playback wiring.

#include "app/MainWindow.h"

#include "app/DicomLink.h"
#include "app/layout/ControlIds.h"
#include "app/patient/PatientControls.h"
#include "library/ShownName.h"
#include "library/ThumbnailBrowser.h"
#include "library/playback/ThumbNailPopUP.h"
#include "platform/MessageService.h"
#include "settings/SettingsStore.h"
#include "storage/SaveFiles.h"
#include "storage/SaveNaming.h"
#include "storage/recording/AviRecorder.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>

namespace divari {

// PatientControls is built first and then handed to the DICOM link together with the thumbnail
// browser. The last line dereferences dicom_ and thumbnails_ without a test, so SetUpDicom and
// SetUpThumbnails must both have run before this.
void DIVUZAV30Eze::ConnectFileHandlers()
{
    // The history combo takes typed text without adding it to the list.
    auto *history = controls_.get<QComboBox>(kIdSaveFolderCombo);
    history->setEditable(true);
    history->setInsertPolicy(QComboBox::NoInsert);

    PatientWidgets widgets{controls_.get<QLineEdit>(kIdPatientNumberEdit),
                           controls_.get<QPushButton>(kIdNumberButton),
                           controls_.get<QLabel>(kIdSaveFolderLabel),
                           controls_.get<QPushButton>(kIdCreateOrOpen), history};
    // A chooser supplied in the services takes precedence; the desktop dialog, with this window as
    // its argument, serves only when none is set.
    PatientControls::FolderChooser chooser = services_.folderChooser
                                                 ? services_.folderChooser
                                                 : PatientControls::DesktopFolderChooser(this);
    // A new save folder may be on another drive (a FAT32 stick): the drive
    // check runs again so that its file-size limit and free space apply.
    patient_ = std::make_unique<PatientControls>(
        widgets, this, shared_, *services_.settings, m_SaveDirHistory, chooser,
        [this] { RefreshThumbnails(); }, [this] { CheckSaveDrive(); });
    dicom_->attach(*patient_, *thumbnails_);
}

// Gathers pointers and callbacks into one structure and moves it into the DicomLink, so nothing
// may be read from the local afterwards. core_ must already exist, because its events are passed
// along.
void DIVUZAV30Eze::SetUpDicom()
{
    DicomLinkServices dicom;
    dicom.window = this;
    dicom.controls = &controls_;
    dicom.settings = services_.settings;
    dicom.messages = services_.messages;
    dicom.network = services_.dicomNetwork;
    dicom.outbox = services_.dicomOutbox;
    dicom.shared = &shared_;
    dicom.clock = services_.clock;
    dicom.notice = [this](const QString &text) { TellNotice(text); };
    // Folder, date-folder choice and patient are read at each call, so a change of save folder or
    // patient counts from the next still without rebuilding the link.
    dicom.placeStill = [this] {
        return PlaceStill(shared_.saveDir(), core_->autoDateFolder(), shared_.patient(), services_.clock);
    };
    dicom.place = [this](const std::vector<Placement> &placements) { Place(placements); };
    dicom.relayout = [this] { RedrawSlots(); };
    dicom_ = std::make_unique<DicomLink>(std::move(dicom), core_->events());
}

// The browser reaches the window only through these hooks, which read the current state whenever
// they are called. The two deletion hooks dereference dicom_, so the link must exist by the time a
// file is deleted.
void DIVUZAV30Eze::SetUpThumbnails()
{
    ThumbnailWidgets widgets{controls_.get<QLabel>(kIdThumbnailFileName),
                             controls_.get<QTabWidget>(kIdThumbnailTabs),
                             controls_.get<QListView>(kIdThumbnailList),
                             controls_.get<QPushButton>(kIdThumbnailHide),
                             controls_.get<QPushButton>(kIdDelete),
                             controls_.get<QLabel>(kIdSaveFolderLabel)};
    ThumbnailHooks hooks;
    hooks.currentFolder = [this] {
        return CurrentSaveFolder(shared_.saveDir(), core_->autoDateFolder(), services_.clock());
    };
    hooks.recordName = [this] { return QFileInfo(core_->recorder().unfinishedPath()).fileName(); };
    hooks.playerOpen = [this] { return m_bPlayerOpen != 0; };
    hooks.openPlayback = [this](const QString &path) { OpenPlayback(path); };
    // The new hide value is in place before the layout size is taken and the slots are redrawn.
    // Nothing is written to the settings here; the next hook does that separately.
    hooks.relayout = [this](int32_t hide) {
        m_bThumbNailHide = hide;
        SyncLayoutSizeFromClient();
        RedrawSlots();
    };
    hooks.storeThumbNailHide = [this](int32_t hide) {
        services_.settings->writeNumberQuiet(QStringLiteral("ThumbNail_Hide"), hide);
    };
    hooks.openFolder = services_.openFolder;
    hooks.deleteNote = [this](const QString &path) { return dicom_->deleteNote(path); };
    hooks.deleted = [this](const QString &path) { dicom_->deleted(path); };
    thumbnails_ = std::make_unique<ThumbnailBrowser>(widgets, std::move(hooks), shared_, *services_.messages);
    // Starts the browser from the window's hide value, so that both agree before the first click.
    thumbnails_->setThumbNailHide(m_bThumbNailHide);
}

// Each call creates a new player window. The player reports its state through setPlayerOpen, which
// sets the same m_bPlayerOpen that the thumbnail browser's playerOpen hook reads.
void DIVUZAV30Eze::OpenPlayback(const QString &path)
{
    PlaybackServices playback;
    playback.messages = services_.messages;
    playback.playerMutex = &shared_.g_PlayerMutex;
    playback.setPlayerOpen = [this](int32_t open) { m_bPlayerOpen = open; };
    // The saver keeps its own copy of the clock but only a pointer to the shared state, which must
    // therefore outlive the player.
    const SaveClock clock = services_.clock;
    SharedState *shared = &shared_;
    // A frame goes to the save folder itself under its time stamp, never
    // replacing a still of the same second.
    playback.saver = [shared, clock](const cv::Mat &frame) {
        // The folder is looked up at each save, so a folder chosen during playback takes the next
        // frame.
        const StillWriteResult written =
            WriteJpegNoReplace(frame, shared->saveDir(), TimeStampName(clock()));
        return SaveOutcome{written.ok, written.path, written.error};
    };
    auto *window = new CThumbNailPopUP(std::move(playback), this);
    window->setWindowTitle(ShownFileName(QFileInfo(path).fileName()));
    window->show();
    window->OpenMedia(path);
}

// Does nothing until the browser exists, so callbacks may ask for a refresh at any stage of the
// window's setup.
void DIVUZAV30Eze::RefreshThumbnails()
{
    if (thumbnails_)
        thumbnails_->RefreshThumbnails();
}

} // namespace divari
