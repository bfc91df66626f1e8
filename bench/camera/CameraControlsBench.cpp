// What the camera controls cost the GUI thread, and what the simulated
// camera's picture properties cost its stream:
//  - the longest GUI-thread stall of "Camera Config Default", "SAVE" and the
//    close box with the camera head's HID interface, beside the waits the
//    100 ms pacing would cost if the GUI thread did them itself;
//  - the GUI time of a slider move on the property interface route, against
//    a camera whose control call takes 2 ms, beside the same call made on
//    the GUI thread;
//  - the simulated camera's picture adjustment per 1920 x 1080 frame, off
//    its defaults, as a share of the frame interval.

#include "bench/support/MachineLoad.h"
#include "bench/support/Spread.h"
#include "camera/CameraControls.h"
#include "camera/CameraDialogHost.h"
#include "camera/widgets/CameraControlDialog.h"
#include "models/CameraModels.h"
#include "platform/sim/PictureAdjustment.h"
#include "tests/camera/ControlOnlyCamera.h"

#include <QApplication>
#include <QSlider>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace divari;
using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, in milliseconds: time spent asleep or descheduled does not
// count, unlike in MsSince.
double ThreadCpuMs()
{
    return 1e3 * divari::bench::ThreadCpuSeconds();
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A camera whose every control call takes `callMs`, as a UVC control
// transfer does.
class SlowCamera final : public test::ControlOnlyCamera {
public:
    // The delay is kept as fractional milliseconds; 0.0 makes the calls return without a wait.
    explicit SlowCamera(double callMs) : ControlOnlyCamera({"slow", "0"}), call_(callMs) {}
    bool setProperty(CameraProperty, int32_t, PropertyMode) override
    {
        // Blocks the calling thread for the length of the call, so its cost shows in wall time but
        // hardly in CPU time.
        std::this_thread::sleep_for(call_);
        return true;
    }

private:
    std::chrono::duration<double, std::milli> call_;
};

// The surroundings a CCameraControl needs: real CameraControls over ports that count reports and
// call the given device, with settings held in memory. The `hid` argument is the answer of
// hidCameraControl and so picks the route under test. The device is held by reference and must
// outlive the Host.
class Host final : public CameraDialogHost {
public:
    Host(int model, bool hid, CaptureDevice &device)
    {
        CameraPorts ports;
        ports.hidCameraControl = [hid] { return hid; };
        ports.deviceOpen = [] { return true; };
        // Runs the call on whichever thread asks, so a slow device stalls exactly that thread.
        ports.withDevice = [&device](const std::function<void(CaptureDevice &)> &call) {
            call(device);
            return true;
        };
        ports.writeReport = [this](std::span<const uint8_t>) {
            ++reports;
            return true;
        };
        controls = std::make_unique<CameraControls>(values, ports);
        controls->setModel(model);
        values = DefaultCameraValues(g_CameraModels[static_cast<std::size_t>(model)]);
        // Gives LoadCameraConfig the model's defaults to return to until the first save.
        stored = values;
    }
    CameraControls &cameraControls() override { return *controls; }
    CameraValues &cameraValues() override { return values; }
    uint8_t resolutionIndex() const override { return 0; }
    void setResolutionIndex(uint8_t) override {}
    bool SaveCameraConfig() override
    {
        stored = values;
        // Saving also applies the full set of values, not just those that changed.
        controls->ApplyAll(values);
        return true;
    }
    bool LoadCameraConfig() override
    {
        // Only the values return to their stored state; nothing is applied to the camera here.
        values = stored;
        return true;
    }
    int32_t storedHueShift() override { return 0; }
    bool storeHueShift(int32_t) override { return true; }
    void setHueOffset(int32_t) override {}
    void cameraDialogClosed() override {}

    CameraValues values;
    CameraValues stored;
    // Atomic, so the port may count on the worker thread while the GUI thread reads.
    std::atomic<int> reports{0};
    // Declared last and so destroyed first: its ports write to `reports`, which must still exist
    // then.
    std::unique_ptr<CameraControls> controls;
};

void HidStalls()
{
    constexpr int kGenUvc = 8;
    SlowCamera camera(0.0);
    Host host(kGenUvc, true, camera);
    double longest = 0.0;
    // Takes two times from one start: when the action returned, and when the worker had nothing
    // left. The reports sent in between, at 100 ms each, give the last column: 12 reports print
    // 1200 ms.
    auto timed = [&](const char *what, const std::function<void()> &action) {
        const int before = host.reports;
        const Clock::time_point start = Clock::now();
        action();
        const double gui = MsSince(start);
        host.controls->worker().waitIdle(std::chrono::seconds(30));
        const double drained = MsSince(start);
        const int sent = host.reports - before;
        longest = std::max(longest, gui);
        // With the GUI thread pacing the reports itself: 100 ms after each.
        std::printf("  %-22s GUI %7.3f ms   %2d reports out in %6.0f ms   GUI waiting for them: %5d ms\n",
                    what, gui, sent, drained, sent * 100);
    };
    auto *dialog = new CCameraControl(host);
    dialog->show();
    // Drains what opening the dialog queued, so that it is not counted with the first action.
    host.controls->worker().waitIdle(std::chrono::seconds(30));
    std::printf("HID route (\"Gen UVC Capture Cam1\"), camera head interface:\n");
    timed("Camera Config Default", [&] { dialog->OnDefaults(); });
    dialog->get<QSlider>(1055)->setValue(10);
    timed("SAVE", [&] { dialog->OnSave(); });
    dialog = new CCameraControl(host);
    dialog->show();
    host.controls->worker().waitIdle(std::chrono::seconds(30));
    timed("close box", [&] { dialog->reject(); });
    std::printf("  longest GUI-thread stall: %.3f ms (frame budget 16 ms)\n", longest);
    QApplication::processEvents();
}

// Times each move twice in the same round, through the dialog and as a direct call, so both
// samples meet much the same machine load.
void SliderMoves()
{
    constexpr int kGenHdV5 = 12;
    constexpr double kCallMs = 2.0;
    constexpr int kMoves = 400;
    SlowCamera camera(kCallMs);
    Host host(kGenHdV5, false, camera);
    auto *dialog = new CCameraControl(host);
    host.controls->worker().waitIdle(std::chrono::seconds(30));
    std::vector<double> worker;
    std::vector<double> direct;
    for (int i = 0; i < kMoves; ++i) {
        // Sweeps -64 to 64 and starts over: move 0 gives -64, move 128 gives 64, move 129 gives
        // -64 again, so no two successive moves carry the same value.
        const int value = -64 + (i % 129);
        Clock::time_point start = Clock::now();
        dialog->OnSliderMoved(1055, value);
        worker.push_back(MsSince(start));
        // Let the worker keep up, as a user's drag does at 60 moves a second.
        host.controls->worker().waitIdle(std::chrono::seconds(30));
        start = Clock::now();
        camera.setProperty(CameraProperty::Brightness, value, PropertyMode::Manual);
        direct.push_back(MsSince(start));
    }
    const bench::Spread w = bench::Summarise(worker);
    const bench::Spread d = bench::Summarise(direct);
    std::printf("slider move, property interface route, %.0f ms per control call, %d moves:\n", kCallMs,
                kMoves);
    std::printf("  GUI time through the worker   p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", w.p50, w.p99,
                w.max);
    // The ratio prints 0 when the worker's p99 is 0; with 2.1 ms against 0.021 ms it prints 100x.
    std::printf("  the call on the GUI thread    p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  (%.0fx the p99)\n",
                d.p50, d.p99, d.max, w.p99 > 0 ? d.p99 / w.p99 : 0.0);
    // The dialog was built on `host`, a local, so it has to go before this function returns.
    delete dialog;
}

void PictureCost()
{
    constexpr int kFrames = 120;
    const CameraModel &model = g_CameraModels[12];
    cv::Mat frame(1080, 1920, CV_8UC3);
    // Random pixels from 0 to 254, as the upper bound is exclusive.
    cv::randu(frame, 0, 255);
    cv::Mat scratch;
    const std::map<CameraProperty, int32_t> neutral;
    const std::map<CameraProperty, int32_t> changed = {{CameraProperty::Brightness, 20},
                                                       {CameraProperty::Contrast, 40},
                                                       {CameraProperty::Saturation, 90},
                                                       {CameraProperty::Hue, 10},
                                                       {CameraProperty::Gain, 20}};
    auto measure = [&](const std::map<CameraProperty, int32_t> &values) {
        std::vector<double> samples;
        for (int i = 0; i < kFrames; ++i) {
            const double start = ThreadCpuMs();
            // Deriving the adjustment is inside the timed span, so each sample covers both steps.
            ApplyAdjustment(AdjustmentFor(model, values), frame, scratch);
            samples.push_back(ThreadCpuMs() - start);
        }
        return bench::Summarise(samples);
    };
    const bench::Spread off = measure(changed);
    const bench::Spread at = measure(neutral);
    // About 33.3 ms; a p50 of 3.33 ms then prints as 10.0 %.
    const double interval = 1000.0 / 30.0;
    std::printf("simulated camera picture properties, 1920 x 1080 at 30 fps (%.1f ms a frame), CPU time:\n",
                interval);
    std::printf("  off its defaults   p50 %6.2f ms  p99 %6.2f ms  = %4.1f %% of the frame interval\n",
                off.p50, off.p99, 100.0 * off.p50 / interval);
    std::printf("  at its defaults    p50 %6.3f ms  p99 %6.3f ms  = %4.2f %% of the frame interval\n", at.p50,
                at.p99, 100.0 * at.p50 / interval);
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is built, which picks its platform plugin then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bench::PartLoad load;
    HidStalls();
    SliderMoves();
    PictureCost();
    load.print("the run");
    return 0;
}
