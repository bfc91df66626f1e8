#pragma once

#include "capture/FrameSignal.h"

#include <opencv2/core/mat.hpp>

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace divari {

// State shared by the window and the worker threads of one run. Each flag is
// written by one side and polled by the other. Mutexes are re-entrant for the
// thread that holds them. Lock order: g_FrameMutex may be held while one of
// the others is taken; no two of the others are ever held together.
//
// One instance per main window (not a process global), so that tests can
// build two windows in one process.
struct SharedState {
    // Frame images: written by the frame grabber, read by the consumers
    // (g_JpgMat for HeldFrame, g_SampleMat for MarkerSample).
    cv::Mat g_JpgMat;
    cv::Mat g_SampleMat;
    cv::Mat g_SlotMat[4];
    cv::Mat g_HalfMat[2];

    std::atomic<int32_t> g_nFrameCount{0};
    // Frames processed since the window opened. Never reset, unlike
    // g_nFrameCount, which the status tick clears every second: a wait for
    // "so many more frames" counts here.
    std::atomic<uint64_t> framesProcessed{0};
    std::atomic<int32_t> g_nDisplayMode{0};
    std::atomic<int32_t> g_nCaptureSlot{0};
    std::atomic<int32_t> g_bJpgHold{0};
    std::atomic<int32_t> g_bRecording{0};
    std::atomic<int32_t> g_bSampling{0};
    std::atomic<int32_t> g_bStreamPause{0};
    std::atomic<int32_t> g_bSdPicture{0};
    std::atomic<uint8_t> g_nResolutionIndex{0};
    std::atomic<int32_t> g_nHueOffset{0};
    // When the frame being processed reached the program (steady clock, ns).
    std::atomic<int64_t> frameArrival{0};
    // Posted each time a frame was copied into g_SampleMat (the frame-marker
    // watcher looks once per frame).
    FrameSignal sampleFrames;

    // The current save folder and the patient text (m_strPatient) that
    // prefixes still names. Written on the GUI thread; the writer threads read
    // them.
    void setSaveDir(const QString &dir) { g_SaveDir.set(dir); }
    QString saveDir() const { return g_SaveDir.get(); }
    void setPatient(const QString &patient) { m_strPatient.set(patient); }
    QString patient() const { return m_strPatient.get(); }

    std::recursive_mutex g_FrameMutex;   // the whole per-frame processing and redraw
    std::recursive_mutex g_JpgMutex;     // g_JpgMat
    std::recursive_mutex g_SampleMutex;  // g_SampleMat
    std::recursive_mutex g_DisplayMutex; // g_SlotMat / g_HalfMat
    std::recursive_mutex g_PlayerMutex;  // drawing in playback windows

private:
    // A text that one thread writes while others read it.
    class LockedText {
    public:
        void set(const QString &text)
        {
            std::lock_guard lock(mutex_);
            text_ = text;
        }
        QString get() const
        {
            std::lock_guard lock(mutex_);
            return text_;
        }

    private:
        mutable std::mutex mutex_;
        QString text_;
    };

    LockedText g_SaveDir;
    LockedText m_strPatient;
};

} // namespace divari
