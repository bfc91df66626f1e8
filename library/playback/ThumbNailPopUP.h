#pragma once

#include "library/playback/RecordingReader.h"

#include <opencv2/core/mat.hpp>

#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QPushButton;
class QSlider;

namespace divari {

class CvvImage;
class MessageService;
class PictureView;

// Control ids of the playback window.
inline constexpr int kIdPopupPicture = 1025;
inline constexpr int kIdPopupSlider = 1031;
inline constexpr int kIdPopupPause = 1032;
inline constexpr int kIdPopupSaveJpg = 1033;

// The window sizes below are outer sizes: they include a frame and caption of
// this size. The Qt window is given the client size (outer size minus this).
inline constexpr int kPopupFrameWidth = 15;
inline constexpr int kPopupFrameHeight = 35;
// Height of the row with the seek bar and the two buttons.
inline constexpr int kPopupBarHeight = 35;

// Where everything of the playback window goes, from the media size.
struct PopupGeometry {
    QSize window;      // outer size at opening
    QSize client;      // window minus the frame
    QRect picture;
    QRect slider;      // empty for a still
    QRect pause;
    QRect saveJpg;
    QSize minWindow;   // outer tracking limits
    QSize maxWindow;
    QSize minClient;
    QSize maxClient;
};

// A still of `width` x `height` pixels (halved above 1280 wide).
PopupGeometry StillPopupGeometry(int width, int height);
// A recording whose frames are `width` x `height`.
PopupGeometry RecordingPopupGeometry(int width, int height);
// Controls of a recording window whose client area has become `client`.
PopupGeometry RecordingPopupLayout(QSize client, int mediaWidth, int mediaHeight);
// Where a playback window may go: the free area of the screen that holds the
// main window, and the frame the window manager puts around a window.
struct PopupScreen {
    QRect area;
    QMargins frame;
};
// The opening geometry `g` where it fits `screen` with its frame; where it does
// not, the picture scaled down (its shape kept) until it does, the bar of a
// recording below it, and the minimum no larger than that.
PopupGeometry FitPopupGeometry(const PopupGeometry &g, const PopupScreen &screen, int mediaWidth,
                               int mediaHeight, bool video);
// Milliseconds per frame as the recording declares it, truncated; 0 when the
// rate is not a positive finite number.
int32_t FrameIntervalMs(double fps);

// What became of a frame handed to the saver.
struct SaveOutcome {
    bool ok = false;
    QString path;  // the file written; its name may differ from the one first chosen
    QString error; // why nothing was written
};

// Stores one frame as a new still (save folder, time-stamp name).
using FrameSaver = std::function<SaveOutcome(const cv::Mat &frame)>;
// The pacing clock; the steady clock when empty.
using PlaybackClock = std::function<std::chrono::steady_clock::time_point()>;

struct PlaybackServices {
    MessageService *messages = nullptr;
    // g_PlayerMutex: drawing in playback windows.
    std::recursive_mutex *playerMutex = nullptr;
    FrameSaver saver;
    // The main window's m_bPlayerOpen: 1 while a recording window is open, 0
    // when it closes.
    std::function<void(int32_t)> setPlayerOpen;
    PlaybackClock clock;
    // Where the window may go; null: the screen of the main window (of this
    // window without one) and the frame around it.
    std::function<PopupScreen()> screen;
};

// The playback window for a stored still or recording. Modeless; deletes
// itself when closed. Create it, set the title to the file name, show() it,
// then OpenMedia(path).
class CThumbNailPopUP : public QDialog {
    Q_OBJECT
public:
    explicit CThumbNailPopUP(PlaybackServices services, QWidget *parent = nullptr);
    ~CThumbNailPopUP() override;

    // Opens a ".jpg" still or an ".avi" recording. Anything else, a missing
    // file or an unreadable still closes the window again.
    void OpenMedia(const QString &path);

    // Handlers of the controls (also reachable through the controls).
    void OnPausePlay();
    void OnSaveToJpg();
    // Left arrow: one frame back from the one on screen, not below 0.
    void StepBack();
    // The seek bar moved by the user: pause and show the frame there.
    void SeekTo(int position);

    QWidget *control(int id) const;

    bool isVideo() const { return m_bVideo != 0; }
    int32_t mediaWidth() const { return m_nMediaWidth; }
    int32_t mediaHeight() const { return m_nMediaHeight; }
    double fps() const { return m_dFps; }
    int32_t frameInterval() const { return m_nFrameInterval; }
    int32_t frameCount() const { return m_nFrameCount; }
    int32_t position() const { return m_nPos.load(); }
    bool paused() const { return m_bPause.load() != 0; }
    // The player has read past the last frame (or a read failed).
    bool atEnd() const;
    // The frame now on screen (shared pixels, not to be changed) and its
    // index; -1 before the first frame.
    cv::Mat shownFrame() const;
    int shownFrameIndex() const;

public slots:
    // Escape and Return never get here; anything else that rejects the
    // window closes it properly.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // `tellOwner`: clear the main window's flag (not when the main window is
    // being destroyed and takes this window with it).
    void CloseSequence(bool tellOwner);
    void ApplyLimits(const PopupGeometry &g);
    void PlaceRecordingControls(const PopupGeometry &g);
    PopupScreen Screen() const;
    // Opens at `g` fitted to the screen, the whole frame inside its free area.
    PopupGeometry OpenAt(const PopupGeometry &g);
    // Moves the window so that its whole frame lies in the screen's free area.
    void KeepOnScreen(const PopupScreen &screen);
    void DrawStill();
    void DrawFrame(const cv::Mat &frame, int index);
    void DrawLocked(const cv::Mat &image);
    void RedrawFrame();
    void PlayerThread();
    enum class ReadResult { Frame, None, Paused };
    ReadResult ReadNext();
    void SeekInPlayer(int position, bool show);
    // Caller holds readerMutex_.
    void SetReaderPosition(int position);
    void SetSliderFromThread(int position);
    void WakePlayer();
    std::chrono::steady_clock::time_point Now() const;
    std::recursive_mutex &PlayerMutex() const;

    PlaybackServices services_;
    mutable std::recursive_mutex ownPlayerMutex_; // when no g_PlayerMutex is handed in

    PictureView *m_Picture = nullptr;
    QSlider *m_Slider = nullptr;
    QPushButton *pauseButton_ = nullptr;
    QPushButton *saveButton_ = nullptr;

    int32_t m_nMediaWidth = 0;
    int32_t m_nMediaHeight = 0;
    cv::Mat m_Image;
    double m_dFps = 0.0;
    int32_t m_nFrameInterval = 0;
    int32_t m_nFrameCount = 0;
    int32_t m_bVideo = 0;
    std::atomic<int32_t> m_bRun{0};
    std::atomic<int32_t> m_bPause{0};
    std::atomic<int32_t> m_nPos{0};

    // The reader and the frame it returned last; every reader call and every
    // use of m_pFrame holds readerMutex_. m_pFrame is empty before the first
    // read and once the reader is past the end.
    std::mutex readerMutex_;
    RecordingReader m_pCapture;
    // Set before the player starts: the file and whether it lacks its index.
    std::string file_;
    bool unindexed_ = false;
    cv::Mat m_pFrame;

    // Wakes the player for pause, seek and close; guards the seek request.
    mutable std::mutex stateMutex_;
    std::condition_variable wake_;
    int seekTarget_ = -1;
    bool ended_ = false;

    // What is on screen; drawn under g_PlayerMutex.
    std::unique_ptr<CvvImage> drawer_;
    cv::Mat shown_;
    std::atomic<int> shownIndex_{-1};

    std::thread m_pPlayerThread;
    bool closed_ = false;
};

} // namespace divari
