#pragma once

#include "app/MainControls.h"
#include "app/WindowTimers.h"
#include "app/layout/MainLayout.h"
#include "camera/CameraControls.h"
#include "camera/CameraDialogHost.h"
#include "camera/CameraValues.h"
#include "capture/SharedState.h"
#include "capture/display/StatusText.h"
#include "examination/Examination.h"
#include "input/ControlReports.h"
#include "input/QuickKeys.h"
#include "platform/CaptureBackend.h"
#include "platform/FramePath.h"
#include "platform/ThreadPriority.h"
#include "platform/WorkerThread.h"
#include "report/widgets/ReportDialogOwner.h"
#include "report/widgets/ReportServices.h"
#include "settings/SettingsStore.h"
#include "strobe/StrobeProtocol.h"

#include <opencv2/core/mat.hpp>

#include <QDateTime>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QPushButton;

namespace divari {

class CaptureBackend;
class CaptureSession;
class SizeMoveTracker;
class HidDevices;
class HidRoles;
class LiveDisplay;
class KeyHook;
class MessageService;
class FileSystemQuery;
class StorageChecks;
class AviRecorder;
struct AviFileOps;
class StillSaver;
class PatientControls;
class ThumbnailBrowser;
class SimulatedDevicesWindow;
class CCameraControl;
class DeviceChangeListeners;
struct GraphBuildResult;
class CUsbStrobe;
class CPrint_Review;
class NoticeLine;
class DicomLink;
class DicomNetwork;
class DicomOutbox;

// The services a main window runs on. The application passes the real ones;
// tests pass recorders, simulated devices and a settings file of their own.
struct MainWindowServices {
    MessageService *messages = nullptr;
    SettingsStore *settings = nullptr;
    CaptureBackend *capture = nullptr;
    HidDevices *hid = nullptr;
    // How camera frames are worked on, with the frame helper (owned by the
    // caller; none on the plain path).
    FramePath framePath;
    // Asks for a save folder ("Create or Open"); empty when cancelled. Null:
    // the desktop's folder chooser.
    std::function<QString()> folderChooser;
    // Shows a folder in the file manager; null: the desktop's.
    std::function<void(const QString &)> openFolder;
    // The file system of the save folder; null: the real one.
    FileSystemQuery *fileSystem = nullptr;
    // The system calls recordings are stored with; null: the real ones.
    std::shared_ptr<const AviFileOps> recordingFileOps;
    // The encoder's slice threads (0: libx264's choice from the cores);
    // unset: the recorder's own. A benchmark sets a many-core machine's.
    std::optional<int> recordingEncoderThreads;
    QString cpuInfoPath = QStringLiteral("/proc/cpuinfo");
    // The local time shown in the title.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // The window manager's frame around the main window; null: measured
    // from the window once it is framed.
    std::function<QMargins()> frameMargins;
    // Time the start-up repair of cut-off recordings may spend; what is left
    // is repaired at the next start.
    std::chrono::milliseconds recordingRepairBudget{std::chrono::seconds(60)};
    // The system's device changes (a monitor of the kernel's device events);
    // null: only those the simulated backends raise.
    DeviceChangeListeners *deviceChanges = nullptr;
    // The report's file dialogs, printer, template editor, screen and delay.
    ReportServices report;
    // Raises the calling thread for the fast frame path; null: the system's
    // RaiseThreadPriority.
    std::function<RaisedPriority()> raiseThreadPriority;
    // The hospital's DICOM peers and the outbox of objects for the PACS;
    // null: nothing of DICOM runs (the settings dialog still opens).
    DicomNetwork *dicomNetwork = nullptr;
    DicomOutbox *dicomOutbox = nullptr;
};

inline constexpr int kAboutCommandId = 16;
// The smallest outer window, frame included.
inline constexpr int kMinWindowWidth = 1366;
inline constexpr int kMinWindowHeight = 768;

// The main window: owns the state of a run and the handlers of its controls.
class DIVUZAV30Eze : public QWidget {
    Q_OBJECT
public:
    explicit DIVUZAV30Eze(const MainWindowServices &services, QWidget *parent = nullptr);
    ~DIVUZAV30Eze() override;

    // The start-up sequence; run once before the window is shown.
    bool OnInitDialog();

    // Commands of the window's system menu; 16..31 open the About box.
    void OnSysCommand(int commandId);

    // "Connection": connects the device of the selected entry.
    void OnConnection();
    // Selection change of the device combo 1000.
    void OnSelchangeDeviceCombo(int index);
    // Timer 1000: title, frame rate; while recording, the storage checks.
    void OnStatusTimer();
    // Timer 1002: a report of the camera head's key. Timer 1003: a pedal report.
    // Sets (or clears) the HID channels' listeners that run timers 1002-1004.
    void ListenForHidReports(bool listen);
    void OnCameraKeyTimer();
    void OnFootSwitchTimer();
    // The window that drives the simulated HID devices (context menu and
    // --show-simulated-devices); nothing without simulated devices.
    void ShowSimulatedDevices();
    SimulatedDevicesWindow *simulatedDevicesWindow() const;
    // A frame drag by the user starts and ends: nothing is drawn into the
    // pictures in between, and the end lays the window out again.
    void OnEnterSizeMove();
    void OnExitSizeMove();

    // Still capture and recording: the buttons' handlers, calls into the
    // examination core, which every other input calls too.
    void OnFreeze();
    void OnCapture();
    // Stores `image` as a new still on the calling thread.
    void WriteStill(cv::Mat image);
    // Double-click on picture slot 0..3.
    void OnPictureDoubleClick(int slot);
    void OnRecord();
    // The stop step of a recording, shared by REC, the storage checks and close.
    void StopRecording();

    // Display-mode tab 1012 selection.
    void OnSelchangeModeTabs(int index);
    // "Full Display" / "Mini Display".
    void OnFullDisplay();

    // The start-up repair of recordings cut off by a crash: finished (or
    // ended by the budget or the close), and the notice it left ("" if none).
    bool recordingRepairDone() const { return repairDone_.load(); }

    // Tells the user of a problem without stopping the hands: the notice line
    // and standard error. Any thread.
    void TellNotice(const QString &text);
    NoticeLine &noticeLine() { return *notices_; }

    // Close order and destruction.
    void OnClose();
    void OnDestroy();

    // Lays out every control for the current layout size and state.
    void RedrawSlots();

    const ControlMap &controls() const { return controls_; }
    WindowTimers &timers() { return *timers_; }
    SharedState &shared() { return shared_; }
    KeyHook &keyHook() { return *keyHook_; }
    CaptureSession &session() { return core_->session(); }
    Examination &examination() { return *core_; }
    StorageChecks &storageChecks() { return core_->storageChecks(); }
    AviRecorder &recorder() { return core_->recorder(); }
    PatientControls &patientControls() { return *patient_; }
    ThumbnailBrowser &thumbnails() { return *thumbnails_; }
    DicomLink &dicom() { return *dicom_; }
    // The JPEG writer thread's save step, with its request flag and its sleep
    // between polls (tests watch and hold it).
    StillSaver &stillSaver() { return core_->stillSaver(); }

    // Rebuilds the thumbnail list; any thread.
    void RefreshThumbnails();
    // Opens a stored still or recording in a playback window.
    void OpenPlayback(const QString &path);

    // The quick-key configuration step: 1..4 while a key is being configured,
    // when every key goes to the quick-key logic.
    void setKeyConfigState(uint8_t state) { m_QuickKeys.setConfigState(state); }
    // "Config Start" of an action's key: waits for a key, or, clicked again,
    // stops waiting.
    void OnConfigStart(QuickAction action);
    // Shows an action's key code in its Option-tab edit and uses it from now on.
    void ShowQuickKey(QuickAction action, uint8_t code);
    const QuickKeys &quickKeys() const { return m_QuickKeys; }
    // The X server repeats held keys as presses alone.
    bool detectableAutoRepeat() const { return detectableAutoRepeat_; }
    // The actions the quick keys have started, per action.
    int quickKeyRequests(QuickAction action) const
    {
        return quickKeyRequests_[static_cast<std::size_t>(action)];
    }

    // What the application, tests and benchmarks read of a run.
    // The layout size (m_nDlgWidth x m_nDlgHeight), stored at close.
    QSize layoutSize() const { return QSize(m_nDlgWidth, m_nDlgHeight); }
    // The camera's picture size (m_nCapWidth x m_nCapHeight).
    QSize captureSize() const { return QSize(m_nCapWidth, m_nCapHeight); }
    // The frame rate the title shows.
    int32_t fpsAverage() const { return m_FpsRecord.g_nFpsAverage; }
    bool initDone() const { return m_bInitDone != 0; }
    bool fullDisplay() const { return m_bFullDisplay != 0; }
    // A frame drag by the user is under way.
    bool sizing() const { return m_bSizing != 0; }
    // A recording playback window is open.
    bool playerOpen() const { return m_bPlayerOpen != 0; }
    // The devices listed at start (m_nDeviceCount).
    int32_t deviceCount() const { return m_nDeviceCount; }
    bool streamThreadStarted() const { return core_->streamThreadStarted(); }
    bool jpgThreadStarted() const { return core_->stillWriterStarted(); }
    // Still-button presses that reached the GUI thread as a "Freeze".
    int stillFreezeRequests() const { return core_->stillFreezeRequests(); }
    // Freezes the camera head's key and the foot switch asked for.
    int controlFreezeRequests() const { return controlFreezeRequests_; }
    uint8_t inputMode() const { return m_nInputMode; }

    // Camera-head buttons: timer 1001's property polling. The examination
    // core chooses the mechanism and runs the frame-marker watcher.
    void OnCameraButtonTimer();
    // Commands the camera-head buttons called: by property polling, and
    // Captures for a frame marker.
    int cameraButtonRequests() const { return core_->cameraButtonRequests(); }
    int markerCaptureRequests() const { return core_->markerCaptureRequests(); }
    bool markerWatcherRunning() const { return core_->markerWatcherRunning(); }
    // Frames the marker watcher has looked at.
    uint64_t markerFramesChecked() const { return core_->markerFramesChecked(); }
    bool buttonPollHold() const { return core_->buttonPollHold(); }

signals:
    // Emitted at the end of OnClose, after every thread has ended.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The start-up steps of OnInitDialog, in their order.
    void AddAboutCommand();
    void ShowIconAndLogo();
    void ShowProductTitle();
    void WarnUnlessIntelProcessor();
    void LoadSettings();
    void RememberWindowPlace();
    void ShowSaveFolder();
    void PrepareSaveFolder();
    void FillDeviceList();
    void AddModeTabs();
    void AddThumbnailTabs();
    void SetUpThumbnails();
    void StartJpgThread();
    void ShowOptionChecks();
    void ResetDisplayState();
    void LayoutAtStart();
    void HideHiddenCombo();
    void CheckSaveDrive();
    void ConnectIfAutomatic();
    void MarkInitDone();
    void LoadHueOffset();
    void ConnectHandlers();

    void OnQuickKey(const QKeyEvent &event, bool pressed);
    void RunQuickAction(QuickAction action);
    void ResetConfigButtons();
    bool IsFrameDrag(const QEvent &event) const;
    void PlaceFixedControls();
    void PlaceThumbnailPanel();
    void PlaceModeControls();
    void EnterFullDisplay();
    void LeaveFullDisplay();
    void PlaceFullDisplay();
    // "Camera Control" for the connected camera.
    void OfferCameraControl(bool adjustable);
    void FillReportEdits();
    void SyncLayoutSizeFromClient();
    QSize ClientSizeFor(int W, int H) const;
    QMargins FrameMargins() const;
    // The screen's free area less the frame: the largest client size.
    QSize ClientRoom() const;
    void ApplyMinimumSize();
    void FollowFrameMargins();
    void Place(const std::vector<Placement> &placements);
    void JoinThread(WorkerThread &thread, const char *message);
    void EnableConnectedControls();
    void OnControlAction(ControlAction action);
    QString SimulatedTag() const;
    // Builds the examination core and maps its events onto the controls.
    void SetUpExamination();
    void ConnectSavingHandlers();
    void ConnectFileHandlers();
    void SetUpDicom();
    void SetStillButtonsEnabled(bool enabled);
    // Starts the repair of cut-off recordings once, on the first show, off
    // the GUI thread.
    void RepairOnFirstShow();
    void StartRecordingRepair();
    // Keeps the notice line over the top of the main picture (or, in the
    // Option tab, beside its groups), clear of the file panel.
    void PlaceNoticeLine();
    // Draws the stored pictures again: the recording notice goes with the recording.
    void RedrawWithoutRecordingNotice();

    // Members of a run (names as the rest of the program uses them). Declared
    // first, so that they outlive the subsystems that hold references to them.
    int32_t m_nDeviceSel = 0;
    int32_t m_bThumbNailHide = 0;
    // A recording playback window is open; double-clicks open nothing then.
    std::atomic<int32_t> m_bPlayerOpen{0};
    int32_t m_bFullDisplay = 0;
    std::atomic<int32_t> m_nAviFrames{0};
    int32_t m_WinX = 0, m_WinY = 0, m_WinW = 0, m_WinH = 0;
    // Where the client area was before full display.
    QPoint clientPosBeforeFullDisplay_;
    bool cameraControlOffered_ = true;
    int32_t m_bAutoConnection = 0;
    int32_t m_bCamera1_1 = 0;
    int32_t m_nDlgWidth = 0;
    int32_t m_nDlgHeight = 0;
    int32_t m_bInitDone = 0;
    int32_t m_nCapWidth = 0;
    int32_t m_nCapHeight = 0;
    int32_t m_nModelIndex = 0;
    int32_t m_nDeviceCount = 0;
    std::string m_szDeviceName;
    SaveDirHistory m_SaveDirHistory;
    WorkerThread pThread_repair{"pThread_repair"};
    std::atomic<bool> repairCancel_{false};
    std::atomic<bool> repairDone_{false};
    bool repairStarted_ = false;
    NoticeLine *notices_ = nullptr;
    CameraValues m_CameraValues;
    // The keys' codes (m_QuickKey), the key being configured
    // (m_nKeyConfigState) and the key-held flag.
    QuickKeys m_QuickKeys;
    std::atomic<uint8_t> m_bSizing{0};
    int32_t m_bPreviewOnly = 0;
    uint8_t m_nInputMode = 0;
    ReportSettings m_ReportSettings;
    bool m_bStrobePresent = false;
    FpsRecord m_FpsRecord;

    MainWindowServices services_;
    SharedState shared_;
    ControlMap controls_;
    WindowTimers *timers_ = nullptr;
    KeyHook *keyHook_ = nullptr;
    SizeMoveTracker *sizeMove_ = nullptr;
    bool closeDone_ = false;
    bool destroyed_ = false;
    int controlFreezeRequests_ = 0;
    std::array<int, kQuickActionCount> quickKeyRequests_{};
    FootSwitchLatches pedalLatches_;
    bool detectableAutoRepeat_ = false;
    bool keyTimesFromServer_ = false;
    // The foot switch channel's opening the latches belong to.
    uint32_t pedalLatchesOpening_ = 0;
    std::unique_ptr<LiveDisplay> display_;
    // The commands, the still saver, the recorder and the marker watcher.
    std::unique_ptr<Examination> core_;
    std::unique_ptr<PatientControls> patient_;
    std::unique_ptr<ThumbnailBrowser> thumbnails_;
    // The DICOM buttons, dialogs and sends; goes before the panel it marks.
    std::unique_ptr<DicomLink> dicom_;
    // A child window of this one: it goes with the main window.
    QPointer<SimulatedDevicesWindow> simulatedDevices_;
    Qt::WindowFlags normalFlags_;
    std::optional<QMargins> knownFrameMargins_;

    // Camera-head buttons (MainWindowButtons.cpp): timer 1001 for polling.
    void FollowCameraButtons();

    // Camera controls (app/MainWindowCamera.cpp). Declared last: the command
    // worker ends before the session it calls into.
public:
    CameraControls &cameraControls() { return *cameraControls_; }
    const CameraValues &cameraValues() const { return m_CameraValues; }
    // The one-push white balance ("WB" 1031 and the quick key).
    void PushWhiteBalance();
    // "Camera Control" (1032): opens the dialog unless one is open.
    void OnCameraControl();
    CCameraControl *cameraDialog() const;
    bool cameraDialogOpen() const { return cameraDialogOpen_; }
    bool SaveCameraConfig();
    bool LoadCameraConfig();

private:
    class CameraHost;
    void SetUpCameraControls();
    // The session's configurator: runs where the device was opened.
    void ApplyModelCameraConfig(CaptureDevice &device, int modelIndex);
    void CameraConfigApplied(int modelIndex, const ModelConfig &config);
    // A reconnection has built the stream again (GUI thread).
    void CameraRebuiltUnderDialog();
    void FillAntiMoireCombo();
    std::unique_ptr<CameraDialogHost> cameraHost_;
    QPointer<CCameraControl> cameraDialog_;
    bool cameraDialogOpen_ = false;
    // The camera values came from a connected model (its defaults or its
    // stored configuration), not from the window's start.
    bool cameraValuesLoaded_ = false;
    std::unique_ptr<CameraControls> cameraControls_;

    // Device change and reconnection (app/MainWindowReconnect.cpp).
public:
    // The device nodes changed: the device list is filled again (the
    // connected camera keeps its entry), the strobe light probed and the
    // control devices of a connection that went away opened again.
    void OnDeviceChange();
    // Tears the camera's stream down and builds it again from the connected
    // name, on the stream thread; run by the stall rule. Nothing while one
    // runs already.
    void Reconnect();
    // Silent seconds so far (m_nStallCount).
    int32_t stallCount() const { return core_->stallCount(); }
    bool reconnecting() const { return core_->reconnecting(); }
    // Reconnections ended, and device changes handled, since the start.
    int reconnections() const { return core_->reconnections(); }
    int deviceChangesHandled() const { return deviceChangesHandled_; }

private:
    void SubscribeDeviceChanges();
    void UnsubscribeDeviceChanges();
    // The title of the second that ended with `frames` frames.
    void ShowStatusTitle(int32_t frames);
    // The connected camera, for the core's reconnection: its model looked
    // up and its missing control devices opened again.
    ReconnectCamera CameraToReconnect();
    // Maps the core's connection events onto the controls and timers.
    void FollowConnection();
    void KeepConnectedEntry(const std::string &name);
    // The control devices of the connected camera's model.
    HidRoles ConnectionControlDevices() const;
    void ReopenMissingControlDevices();
    void ReconnectIfCameraBack();
    void ArmControlTimers(HidRoles opened);
    // m_nInputMode from the control devices open now.
    void RefreshInputMode();

    bool deviceChangedWhileReconnecting_ = false;
    int deviceChangesHandled_ = 0;
    std::vector<std::pair<DeviceChangeListeners *, int>> deviceChangeSubscriptions_;

    // Strobe light (app/MainWindowStrobe.cpp).
public:
    // Probes the strobe light, at start and at every device-node change: when
    // it is there, (re)opens it, shows "Strobe Control", loads the settings
    // and runs timer 1004, whose sequence sends every setting; when it is
    // not, closes the dialog, hides the button and drops what waited to be sent.
    void ProbeStrobe();
    // "Strobe Control" (1060): opens the one strobe dialog.
    void OnStrobeControl();
    // Timer 1004.
    void OnStrobeTimer();
    bool strobePresent() const { return m_bStrobePresent; }
    StrobeProtocol &strobe();
    CUsbStrobe *strobeDialog() const;

private:
    void SetUpStrobe();
    void LoadStrobeSettings();
    // Stores the strobe settings; says "Error : Save Reg..." when it cannot.
    bool SaveStrobeSettings();
    std::unique_ptr<HidStrobePort> strobePort_;
    std::unique_ptr<StrobeProtocol> strobe_;
    QPointer<CUsbStrobe> strobeDialog_;

    // Report (MainWindowReport.cpp).
public:
    // "Print" (1034): opens a report unless one is open.
    void OnReportPrint();
    // "SAVE" (1093), "Select" (1085) and "Edit" (1086) of the Option tab.
    void OnReportSettingsSave();
    void OnTemplateSelect();
    void OnTemplateEdit();
    bool reportOpen() const { return g_bReportOpen != 0; }
    CPrint_Review *reportDialog() const { return report_.get(); }
    const ReportSettings &reportSettings() const { return m_ReportSettings; }
    // How long the last opening held the display's pictures (g_DisplayMutex).
    std::chrono::nanoseconds reportPictureHold() const { return reportPictureHold_; }

private:
    void LoadReportSettings();
    void SaveReportSettings();
    void ConnectReportHandlers();
    int32_t g_bReportOpen = 0;
    std::chrono::nanoseconds reportPictureHold_{0};
    // Declared last: an open report goes before the members it reads.
    ReportDialogOwner report_;
};

} // namespace divari
