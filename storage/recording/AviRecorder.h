#pragma once

#include "storage/recording/AviH264Writer.h"

#include <opencv2/core/mat.hpp>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace divari {

// Recording of the live picture into an AVI file: the frame queue the
// grabber fills and the writer thread (AviWriterThread) that names the file,
// encodes the frames in arrival order and closes the file.
//
// Time: each frame keeps the place of its arrival on the file's timeline
// (RecordingTimeline), from start() to stop(). Frames lost to a full queue
// and the seconds a camera stalls or is unplugged are empty places that hold
// the picture before, so the file plays as long as the recording lasted; one
// warning in the log per recording gives their count and times.
//
// Stopping: stop() is the only stop signal. g_bRecording stays the window's
// own state (the caption, whether the grabber offers frames, the storage
// checks); every place that clears it also calls stop(). A flag that the
// writer polled could be set again by the next REC before the writer saw it
// cleared, and the old recording would go on.
//
// Starting while the previous writer thread still finishes (it writes the
// frames already queued, the index, and calls onFinished) is accepted: the
// new recording queues frames from at once and its writer thread opens the
// new file once the previous one has returned. Starting while a recording
// has not been stopped is refused.
//
// Threads: start, stop, waitFinished and the destructor on the owner's
// thread (the GUI thread); offerFrame on the grabber's thread; the rest from
// any thread. Nothing here waits for the writer except waitFinished and the
// destructor.
class AviRecorder {
public:
    struct RecordingStart {
        // Names and creates the file (date folder included); called on the
        // writer thread. An empty path fails the open.
        std::function<QString()> placeFile;
        // Declared frame rate (recordFps, 0 already replaced by 30).
        double fps = 30.0;
        // The camera's frame size; decides the recording size.
        cv::Size captureSize;
    };

    // Frames above this width or height are recorded at this size.
    static constexpr int kMaxWidth = 1280;
    static constexpr int kMaxHeight = 720;
    // Frame buffers between grabber and writer: two seconds of the declared
    // rate, at least kQueueDepth. The buffers are reserved as address space
    // at the start and become memory only as deep as the queue ever gets: at
    // most 332 MB at 1280 x 720 and 60 fps, 166 MB at 30 fps, when the
    // writer falls two seconds behind. On a busy two-core machine at most
    // 14 frames waited at once.
    static constexpr int kQueueDepth = 32;
    static constexpr double kQueueSeconds = 2.0;
    static int QueueDepthFor(double fps);

    AviRecorder();
    // A `queueDepth` of 0 takes two seconds of each recording's rate.
    explicit AviRecorder(AviH264Options options, int queueDepth = 0);
    // Stops and waits for the writer threads.
    ~AviRecorder();
    AviRecorder(const AviRecorder &) = delete;
    AviRecorder &operator=(const AviRecorder &) = delete;

    // Called on the writer thread when the file cannot be opened; that
    // recording ends with exit code -1 and nothing on disk (the empty file
    // that placeFile created is removed).
    void setOnOpenFailed(std::function<void()> callback) { onOpenFailed_ = std::move(callback); }
    // Called on the writer thread when the file could not take what was
    // written (a full disk, a file-size limit, a failing drive), with the
    // path and the errno. The recording then ends as stop() ends it, without
    // the frames still queued: the file is closed, with its index where the
    // drive still takes it (after a full drive or the file-size limit it
    // always does: AviH264Writer keeps the room for it; an empty file is
    // removed), and exit code -2; framesWritten() is then what the file
    // holds. onFinished follows.
    void setOnWriteFailed(std::function<void(QString path, int error)> callback)
    {
        onWriteFailed_ = std::move(callback);
    }
    // Called first on each writer thread (to set its priority).
    void setOnWriterStarted(std::function<void()> callback) { onWriterStarted_ = std::move(callback); }
    // Called on the writer thread after the file is closed.
    void setOnFinished(std::function<void(QString path)> callback) { onFinished_ = std::move(callback); }

    // Called on the writer thread once the file has taken what a flush
    // handed over (four times a second while frames come; every fourth one
    // also asks for a sync to the disk, which runs beside the encoder), with
    // the frames in the file so far.
    void setOnFlushed(std::function<void(uint64_t frames)> callback) { onFlushed_ = std::move(callback); }
    // Called on the writer thread after onFinished when the recording lost
    // frames to a full queue, with their number.
    void setOnFramesLost(std::function<void(uint64_t lost)> callback) { onFramesLost_ = std::move(callback); }
    // Called on the writer thread before onFinished when a recording ended
    // without a single frame (the camera unplugged or stalled throughout):
    // its file is removed, for it is no recording.
    void setOnEmptyRemoved(std::function<void(QString path)> callback)
    {
        onEmptyRemoved_ = std::move(callback);
    }

    // The clock that stamps start, stop and each frame's arrival (the
    // system's steady clock unless set); called on the owner's and the
    // grabber's thread. Set before start().
    void setClock(std::function<std::chrono::steady_clock::time_point()> now) { now_ = std::move(now); }

    // The recording size of a capture size (m_bRecordResize when it differs).
    static cv::Size RecordingSize(cv::Size captureSize);

    bool start(const RecordingStart &start);
    // One frame from the grabber: copied (scaled when larger than the
    // recording size) into the queue. Never waits for the writer; frames
    // arriving while no recording runs are ignored.
    void offerFrame(const cv::Mat &frame);
    // offerFrame in two steps, for the grabber to copy the frame itself (on
    // the fast path with the frame helper, past the caches): the queue's
    // free buffer for a frame of `captureSize`, 8-bit BGR; then, once it is
    // filled, the frame queued, stamped as it arrives there. No buffer when
    // none is free (the frame counted lost) or no recording runs; none and
    // `offerWhole` when the frame must be scaled: offerFrame does that. The
    // grabber's thread only; commitFrame with nothing reserved does nothing.
    struct FrameReservation {
        cv::Mat *buffer = nullptr;
        bool offerWhole = false;
    };
    FrameReservation reserveFrame(cv::Size captureSize);
    void commitFrame();
    // Ends the current recording; returns at once. Frames already queued are
    // still written.
    void stop();

    // Started and not stopped.
    bool recording() const;
    // A writer thread has not returned yet.
    bool busy() const;
    // Blocks until every writer thread has returned.
    void waitFinished();

    // Of the current or last recording.
    bool recordResize() const;
    QString recordPath() const;
    QString recordName() const;
    uint64_t framesWritten() const;
    uint64_t framesOffered() const;
    uint64_t framesLost() const;
    // Most frames waiting at once.
    int queueHighWater() const;
    // 0 after a recording, -1 after a failed open, -2 after a failed write,
    // 1 while running.
    int exitCode() const;
    // The file a writer thread has named and not yet closed (its index is
    // not written yet), of this or the previous recording; empty when none.
    // Listing, opening or deleting it would catch it half written.
    QString unfinishedPath() const;

    // Frames written since the last call, over all recordings (m_nAviFrames).
    uint64_t takeNewFramesWritten() { return newFramesWritten_.exchange(0); }

private:
    struct Session;
    void AviWriterThread(Session &session);
    void SetUnfinished(const QString &path);
    static void RemoveIfEmpty(const QString &path);
    std::shared_ptr<Session> current() const;

    AviH264Options options_;
    int queueDepth_;
    std::function<void()> onWriterStarted_;
    std::function<void()> onOpenFailed_;
    std::function<void(QString, int)> onWriteFailed_;
    std::function<void(QString)> onFinished_;
    std::function<void(uint64_t)> onFlushed_;
    std::function<void(uint64_t)> onFramesLost_;
    std::function<void(QString)> onEmptyRemoved_;
    std::function<std::chrono::steady_clock::time_point()> now_;

    mutable std::mutex mutex_;
    std::shared_ptr<Session> current_;
    // The recording whose buffer the grabber fills, between reserveFrame
    // and commitFrame; the grabber's thread only.
    std::shared_ptr<Session> filling_;
    // The latest writer thread; each one joins its predecessor first.
    std::thread writer_;
    std::atomic<uint64_t> newFramesWritten_{0};
    // Guarded by mutex_. Writer threads take turns, so one file at most.
    QString unfinishedPath_;
};

} // namespace divari
