#pragma once

#include "FakeFileSystem.h"
#include "UnexpectedDialogs.h"
#include "app/MainWindow.h"
#include "hid/HidDevices.h"
#include "platform/FramePath.h"
#include "platform/HelperThread.h"
#include "platform/MessageService.h"
#include "platform/sim/SimulatedCaptureBackend.h"
#include "settings/SettingsStore.h"
#include "storage/recording/AviH264Writer.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace divari {

// How long a window test waits for something that must happen; the limit only
// keeps a broken test from hanging, and is half the test's own time-out so a
// wait that never ends is reported with its line.
constexpr int kEventWaitMs = 60000;

// A main window on simulated cameras, a settings file of its own, recorded
// messages, no HID devices, a pretend drive and no desktop dialogs. Its frame
// path is the one the environment asks for, as the application's is: CTest
// runs these tests once on the fast path and once more with
// DIVARI_PLAIN_FRAME_PATH=1 (PLAIN_TOO in tests/CMakeLists.txt).
class SimulatedWindowTest : public ::testing::Test {
protected:
    // The window goes first: its clock may point into the derived fixture.
    void TearDown() override { window_.reset(); }

    void openWindow(const std::vector<std::string> &cameras, std::function<QDateTime()> clock)
    {
        backend_ = std::make_unique<SimulatedCaptureBackend>(cameras);
        openWindowOn(*backend_, std::move(clock));
    }

    // The same window on another capture backend (the device lab's V4L2).
    void openWindowOn(CaptureBackend &capture, std::function<QDateTime()> clock)
    {
        store_ = std::make_unique<SettingsStore>(dir_.filePath(QStringLiteral("DIVARI.conf")), messages_);
        MainWindowServices services;
        services.messages = &messages_;
        services.settings = store_.get();
        services.capture = &capture;
        services.hid = hidDevices_;
        services.framePath = framePath();
        services.fileSystem = &fileSystem_;
        services.recordingFileOps = recordingFileOps_;
        services.cpuInfoPath = dir_.filePath(QStringLiteral("no-cpuinfo"));
        services.clock = std::move(clock);
        services.folderChooser = folderChooser_;
        services.openFolder = openFolder_;
        services.recordingRepairBudget = recordingRepairBudget_;
        services.deviceChanges = deviceChanges_;
        services.report = reportServices_;
        services.raiseThreadPriority = raiseThreadPriority_;
        services.dicomNetwork = dicomNetwork_;
        services.dicomOutbox = dicomOutbox_;
        window_ = std::make_unique<DIVUZAV30Eze>(services);
        window_->OnInitDialog();
        window_->show();
    }

    // Waits until the camera has delivered `frames` more frames than now.
    // The status tick clears the per-second count, so it counts the frames
    // processed since the window opened.
    [[nodiscard]] bool waitForMoreFrames(uint64_t frames)
    {
        const uint64_t target = window_->shared().framesProcessed.load() + frames;
        return QTest::qWaitFor([&] { return window_->shared().framesProcessed.load() >= target; },
                               kEventWaitMs);
    }

    // The frame path of this run, with the frame helper that the application
    // would make for it; also for a V4L2 backend a test builds.
    FramePath framePath()
    {
        if (!plainFramePath_ && !frameHelper_)
            frameHelper_ = std::make_unique<HelperThread>();
        return {plainFramePath_, frameHelper_.get()};
    }

    // A test that expects the folder chooser or the file manager sets its own
    // before opening the window.
    std::function<QString()> folderChooser_ = UnexpectedFolderChooser();
    std::function<void(const QString &)> openFolder_ = UnexpectedFolderOpener();
    std::chrono::milliseconds recordingRepairBudget_{std::chrono::seconds(60)};
    // The report's dialogs, printer and editor; a test that opens a report sets its own.
    ReportServices reportServices_;

    // What the stream thread gets when it asks for real-time; null: the system's answer.
    std::function<RaisedPriority()> raiseThreadPriority_;

    // The DICOM services; null: none, as before the network was built.
    DicomNetwork *dicomNetwork_ = nullptr;
    DicomOutbox *dicomOutbox_ = nullptr;

    // A test that injects faults into the recording's file sets these
    // before opening the window; null: the real system calls.
    std::shared_ptr<const AviFileOps> recordingFileOps_;

    const bool plainFramePath_ = PlainFramePathRequested(qgetenv(kPlainFramePathVariable));
    // Outlives the window and any backend a test makes.
    std::unique_ptr<HelperThread> frameHelper_;
    QTemporaryDir dir_;
    RecordingMessageService messages_;
    NoHidDevices hid_;
    // A test with HID devices points this at its own before opening the window.
    HidDevices *hidDevices_ = &hid_;
    // A test with the system's device changes points this at their listeners.
    DeviceChangeListeners *deviceChanges_ = nullptr;
    FakeFileSystem fileSystem_;
    std::unique_ptr<SimulatedCaptureBackend> backend_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<DIVUZAV30Eze> window_;
};

} // namespace divari
