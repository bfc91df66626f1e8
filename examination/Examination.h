#pragma once

#include "examination/ExaminationEvent.h"
#include "input/CameraButtons.h"
#include "platform/CaptureBackend.h"
#include "platform/FramePath.h"
#include "platform/ThreadPriority.h"
#include "platform/WorkerThread.h"

#include <opencv2/core/mat.hpp>

#include <QDateTime>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QObject;

namespace divari {

class AviRecorder;
struct AviFileOps;
class CameraControls;
struct CameraValues;
struct CameraModelTraits;
class CaptureSession;
class FileSystemQuery;
class FrameConsumer;
class RecorderFeed;
struct GraphBuildResult;
class MessageService;
class StillSaver;
class StorageChecks;
struct SharedState;

// The camera a reconnection opens again: the connected name, whether any
// known camera is listed, and the model to apply.
struct ReconnectCamera {
    std::string name;
    bool listed = false;
    int modelIndex = 0;
};

// What the examination core runs on besides the frame state: the window
// passes its own, tests their recorders and fakes.
struct ExaminationServices {
    MessageService *messages = nullptr;
    CaptureBackend *capture = nullptr;
    // Where the capture output's frames are shown; may be null.
    FrameConsumer *display = nullptr;
    // How camera frames are worked on.
    FramePath framePath;
    // Raises the stream thread for the fast frame path; null: the system's.
    std::function<RaisedPriority()> raiseThreadPriority;
    // Whether the camera head's HID interface is open (its buttons then
    // report there); null: it is not.
    std::function<bool()> hidCameraControl;
    // The camera a reconnection opens, asked for as it begins (the device
    // list is the window's; it opens again the control devices that went).
    std::function<ReconnectCamera()> reconnectCamera;
    // The file system of the save folder; null: the real one.
    FileSystemQuery *fileSystem = nullptr;
    // The system calls recordings are stored with; null: the real ones.
    std::shared_ptr<const AviFileOps> recordingFileOps;
    // The encoder's slice threads; unset: the recorder's own.
    std::optional<int> recordingEncoderThreads;
    // The local time that names stills, recordings and date folders.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // The connected camera's picture size, which a recording is sized from.
    std::function<cv::Size()> captureSize = [] { return cv::Size(640, 480); };
};

// What happened in the examination, for the window, the file list and, later,
// the exports. Every event is told on the core's thread (the GUI thread),
// whichever thread it happened on.
struct ExaminationEvents {
    // The first build of a connection streams, with the picture size it
    // chose (empty: the device chose none, the last one stays).
    ExaminationEvent<QSize> connected;
    // The camera did not open or start; the user has been told why.
    ExaminationEvent<std::string> connectionFailed;
    // The stream thread runs (timer 1000 counts its seconds), or it ended.
    ExaminationEvent<bool> streaming;
    // The frames of the second that ended (the title's frame rate).
    ExaminationEvent<int32_t> frameRate;
    // A reconnection tears the stream down and builds it again; it ended,
    // streaming or not, with the picture size it chose.
    ExaminationEvent<> reconnectionStarted;
    ExaminationEvent<bool, QSize> reconnected;
    // The connected camera's buttons are read by property polling: timer
    // 1001 runs PollCameraButtons from now on.
    ExaminationEvent<> buttonPollingStarted;
    // A still is on the disk, with its file.
    ExaminationEvent<QString> stillStored;
    // Capture and Freeze are off while the writer stores a held frame and
    // cools down, and on again after.
    ExaminationEvent<bool> stillCommandsEnabled;
    // A Freeze in a multi-picture mode shows the first `shown` of `of`
    // pictures.
    ExaminationEvent<int, int> picturesShown;
    // REC was pressed and the recording runs (true), or it stopped (false).
    ExaminationEvent<bool> recordingChanged;
    // The recording's writer has created its file.
    ExaminationEvent<QString> recordingStarted;
    // The recording's file is closed (empty: nothing was left on the disk).
    ExaminationEvent<QString> recordingClosed;
    // The recording lost frames: the writer could not keep up.
    ExaminationEvent<uint64_t> framesLost;
    // A problem the user must hear of without being stopped: the notice line.
    ExaminationEvent<QString> problem;
};

// The examination without widgets: the commands every input calls (the
// window's buttons, the quick keys, the pedals, the camera head's key and
// buttons, the still button) and the subsystems that carry them out (the
// still saver and its JPEG writer thread, the recorder, the drive checks and
// the frame-marker watcher). Commands run on the core's thread.
class Examination {
public:
    // `shared` and `cameraValues` outlive the core.
    Examination(SharedState &shared, CameraValues &cameraValues, ExaminationServices services);
    ~Examination();

    Examination(const Examination &) = delete;
    Examination &operator=(const Examination &) = delete;

    ExaminationEvents &events() { return events_; }

    // The commands.
    // False while a stream runs; a stream thread whose camera failed is
    // joined, so that a retry may start.
    bool Connectable();
    // Connects exactly `device` as model `modelIndex`: the stream thread
    // builds the capture graph and then idles between frames, running the
    // reconnections. False when a stream runs already.
    bool Connect(const CaptureDeviceInfo &device, int modelIndex);
    // Tears the camera's stream down; no frame arrives afterwards. The stream
    // thread ends in the close order (BeginClose, JoinThreads).
    void Disconnect();
    // Tears the camera's stream down and builds it again on the stream
    // thread; run by the stall rule and when the camera comes back. Nothing
    // while one runs already.
    void Reconnect();
    // The camera came back: it streams again now, its silent seconds
    // counted afresh.
    void ReconnectCameraBack();
    // "Freeze": the next picture slot freezes, or all go back to live.
    void Freeze();
    // "Capture": the held camera frame, or the frozen picture, is stored.
    void Capture();
    // "REC": starts a recording, or stops the running one.
    void Record();
    // The stop step of a recording, shared by REC, the drive checks and close.
    void StopRecording();
    // The one-push white balance of the connected camera.
    void PushWhiteBalance();
    // What a camera-head button asked for.
    void RunCameraButtonActions(const CameraButtonActions &actions);
    // Timer 1001: reads the connected camera's button property and runs what
    // a press or a release asks for.
    void PollCameraButtons();
    // Stores the picture of slot 0..3 (a double-click on it).
    void StoreSlotPicture(int slot);
    // Stores `image` as a new still on the calling thread.
    void WriteStill(cv::Mat image);

    // The options of the commands ("Freeze button JPG SAVE", the date folder).
    void setJpgSave(bool on) { m_bJpgSave = on ? 1 : 0; }
    bool jpgSave() const { return m_bJpgSave != 0; }
    void setAutoDateFolder(bool on) { m_bJpgAutoFolderSave = on ? 1 : 0; }
    bool autoDateFolder() const { return m_bJpgAutoFolderSave != 0; }

    // The camera controls that the white balance goes through; set once.
    void useCameraControls(CameraControls &controls) { cameraControls_ = &controls; }

    // The drive of the save folder: the start check, and whether it takes new
    // files (told once per folder).
    void CheckSaveDrive();
    // The drive says stills and recordings cannot be stored: the reason is
    // told and true returned. False when they may go on.
    bool SavingRefused();
    // Timer 1000's second: the frame rate, the stall rule and, while
    // recording, the drive's free space and the file's size.
    void SecondTick();

    // The JPEG writer thread (pThread_jpg), started once.
    void StartStillWriter();
    bool stillWriterStarted() const { return pThread_jpg.started(); }
    // The frame-marker watcher (pThread_sample), for a camera whose buttons
    // mark its frames.
    void StartMarkerWatcher();
    bool markerWatcherRunning() const { return pThread_sample.started(); }

    // The close order: first the threads are told to end (the stream and the
    // recording's flag too), then they are joined, last the recorder
    // finishes its file. Each runs once; the destructor runs what is left.
    void BeginClose();
    void JoinThreads();
    void CloseRecorder();

    CaptureSession &session() { return *session_; }
    bool streaming() const { return m_bStreamRun != 0; }
    bool streamThreadStarted() const { return pThread_GetStream.started(); }
    // The node of the connected camera when last connected.
    const std::string &connectedId() const { return connectedId_; }
    // Silent seconds so far (m_nStallCount).
    int32_t stallCount() const { return m_nStallCount; }
    bool reconnecting() const { return reconnecting_.load(); }
    // Reconnections ended since the start.
    int reconnections() const { return reconnections_; }
    // Still-button presses that reached the core's thread as a "Freeze".
    int stillFreezeRequests() const { return stillFreezeRequests_; }

    StorageChecks &storageChecks() { return *storageChecks_; }
    AviRecorder &recorder() { return *recorder_; }
    // The JPEG writer thread's save step, with its request flag and its sleep
    // between polls (tests watch and hold it).
    StillSaver &stillSaver() { return *stillSaver_; }

    // Commands the camera-head buttons gave by property polling, Captures
    // for a frame marker, and the frames the marker watcher looked at.
    int cameraButtonRequests() const { return cameraButtonRequests_; }
    // Property polling's hold variant (a held first button captures).
    bool buttonPollHold() const { return m_CameraButtons.holdVariant(); }
    int markerCaptureRequests() const { return markerCaptureRequests_; }
    uint64_t markerFramesChecked() const { return markerFramesChecked_.load(); }

private:
    struct ReconnectRequest {
        std::string name;       // the connected camera's name
        std::string previousId; // its node when last connected
        int modelIndex = 0;
        bool listed = false; // a known camera was listed
    };
    void RunStreamThread(CaptureDeviceInfo device, int modelIndex);
    // The stream thread's camera did not open or start: says why.
    void ConnectionFailed(const std::string &name, int error);
    // The stream thread asked for real-time and got `got`: said once a run.
    void StreamThreadRaised(RaisedPriority got);
    void OnStillButton();
    // The status second ended with `frames` frames.
    void StallCheck(int32_t frames);
    // Stream thread: runs a waiting reconnection; false when none waits.
    bool RunReconnectRequest();
    // Stream thread: sleeps until a reconnection waits or the thread is to end.
    void WaitForStreamWork();
    // Ends the stream thread's loop and wakes it.
    void EndStreamThread();
    void FinishReconnect(const GraphBuildResult &built, const std::string &id);
    void RecordingTick();
    void SetUpStillSaver();
    void SetUpRecorder();
    // Names, writes and reports a failed still.
    void StoreStill(const cv::Mat &image);
    void CheckSaveFolderWritable();
    // A recording that could not open its file: back to "REC", and why.
    void RecordingOpenFailed(const QString &reason);
    // At the first connection that streams: the camera-key reports, the
    // frame-marker watcher or property polling.
    void SelectCameraButtonMechanism();
    const CameraModelTraits &ConnectedModelTraits() const;
    void OnMarkerCapture();
    void StopMarkerWatcher();
    void JoinThread(WorkerThread &thread, const char *message);
    // Runs `call` on the core's thread: now when called there, else queued.
    void OnCoreThread(std::function<void()> call);

    SharedState &shared_;
    CameraValues &cameraValues_;
    ExaminationServices services_;
    ExaminationEvents events_;
    // What calls queued to the core's thread wait on; they are dropped once
    // the core is gone.
    std::unique_ptr<QObject> context_;
    CameraControls *cameraControls_ = nullptr;

    std::atomic<int32_t> m_bJpgSave{0};
    std::atomic<int32_t> m_bJpgAutoFolderSave{0};
    std::atomic<int32_t> m_bJpgThreadRun{0};
    std::atomic<int32_t> m_bSampleThreadRun{0};
    std::atomic<bool> closing_{false};
    bool threadsJoined_ = false;
    bool recorderClosed_ = false;
    QString m_RecordPath;
    // The folder whose writability was last told (said once per folder).
    QString unwritableFolderTold_;
    // Why the last recording's file could not be placed, from its writer
    // thread to the open-failure report; writer threads take turns.
    std::mutex placeFailureMutex_;
    QString placeFailure_;
    // Two stills are never encoded at once.
    std::mutex stillWriteMutex_;
    std::atomic<int32_t> m_bStreamRun{0};
    bool realtimeRefusalTold_ = false;
    int stillFreezeRequests_ = 0;
    int32_t m_nStallCount = 0;
    // One reconnection at a time, held by the stream thread while it rebuilds.
    std::mutex g_ReconnectMutex;
    std::mutex reconnectRequestMutex_;
    std::condition_variable streamWork_; // with reconnectRequestMutex_
    std::optional<ReconnectRequest> reconnectRequest_;
    std::atomic<bool> reconnecting_{false};
    std::string connectedId_;
    int reconnections_ = 0;
    // The model the camera was connected as: its row says how its head
    // buttons are read.
    int connectedModel_ = 0;
    // Polling's last code, latch, capture-hold flag and m_bButtonPollB.
    CameraButtonPolling m_CameraButtons;
    bool buttonMechanismChosen_ = false;
    int cameraButtonRequests_ = 0;
    int markerCaptureRequests_ = 0;
    std::atomic<uint64_t> markerFramesChecked_{0};

    std::unique_ptr<CaptureSession> session_;
    std::unique_ptr<FileSystemQuery> ownFileSystem_;
    std::unique_ptr<StorageChecks> storageChecks_;
    std::unique_ptr<AviRecorder> recorder_;
    std::unique_ptr<RecorderFeed> recorderFeed_;
    std::unique_ptr<StillSaver> stillSaver_;
    // Declared last: they end before what they call into.
    WorkerThread pThread_GetStream{"pThread_GetStream"};
    WorkerThread pThread_jpg{"pThread_jpg"};
    WorkerThread pThread_sample{"pThread_sample"};
};

} // namespace divari
