/*
 * Drives CameraControls through ports bound to fakes and checks what each setter stores and sends.
 * A setter either queues a control report, caught by reports_, or a property call, caught by
 * device_; the flags hid_, sampling_ and connected_ steer which. Sending happens on the controls'
 * worker, so a test sets its flags, calls the setters, waits with idle() and only then reads the
 * recorders. values_ is shared with the controls and can be read directly.
 */
#include "camera/CameraControls.h"

#include "CameraFakes.h"
#include "models/CameraModels.h"

#include "PollUntil.h"

#include <gtest/gtest.h>

#include <atomic>

namespace divari {
namespace {

using namespace std::chrono_literals;
using test::PollUntil;
using test::PropertyCall;
using Bytes = std::vector<uint8_t>;

// Indices into g_CameraModels, and what setModel() takes. The tests expect values from these rows,
// so a reordered table needs new indices here.
constexpr int kGenUvc = 8;
constexpr int kGenHdV5 = 12;

class CameraControlsTest : public ::testing::Test {
protected:
    CameraControlsTest()
    {
        CameraPorts ports;
        ports.hidCameraControl = [this] { return hid_.load(); };
        ports.sampling = [this] { return sampling_.load(); };
        ports.deviceOpen = [this] { return connected_.load(); };
        // Returns false without calling back while connected_ is off, which is how a missing
        // camera looks to the controls.
        ports.withDevice = [this](const std::function<void(CaptureDevice &)> &call) {
            if (!connected_)
                return false;
            call(device_);
            return true;
        };
        ports.writeReport = [this](std::span<const uint8_t> report) { return reports_.write(report); };
        controls_ = std::make_unique<CameraControls>(values_, ports, clock_.timing());
    }

    // ASSERT_TRUE leaves only this helper: after a timeout the failure is recorded, but the
    // calling test goes on.
    void idle() { ASSERT_TRUE(controls_->worker().waitIdle(60s)); }

    // Atomic, so a port called on the worker's thread can read a flag while the test thread flips
    // it.
    std::atomic<bool> hid_{false};
    std::atomic<bool> sampling_{false};
    std::atomic<bool> connected_{true};
    test::RecordingCameraDevice device_;
    test::WorkerClock clock_;
    // Holds a reference to clock_ and so must be declared after it.
    test::ReportRecorder reports_{clock_};
    CameraValues values_;
    // Declared last and so destroyed first: its ports and timing point into the members above.
    std::unique_ptr<CameraControls> controls_;
};

TEST_F(CameraControlsTest, ExposureReportsGoAtLeast100msApartInCallOrder)
{
    hid_ = true;
    controls_->setModel(kGenUvc);
    // 300 does not fit a report's single value byte. It is stored as 300 but sent as 0xFF; plain
    // truncation would have sent 44.
    controls_->SetBrightness(300);
    controls_->SetExposure(80, 1);
    controls_->SetZoom(5);
    controls_->PushWhiteBalance();
    // Stored at once, before anything was sent.
    EXPECT_EQ(values_.brightness, 300);
    EXPECT_EQ(values_.exposure, 80);
    EXPECT_EQ(values_.exposureAuto, 1);
    EXPECT_EQ(values_.zoom, 5);
    idle();
    const std::vector<test::SentReport> sent = reports_.sent();
    // Four calls, four reports, but not one each: exposure goes out twice, as 0x0D and 0x0E, zoom
    // has no report, and the white balance push is the closing 0x0B.
    ASSERT_EQ(
        reports_.bytes(),
        (std::vector<Bytes>{{1, 0, 0x05, 0xFF}, {1, 0, 0x0D, 80}, {1, 0, 0x0E, 80}, {1, 0, 0x0B, 0x01}}));
    // The clock moves only when the worker sleeps, so these gaps are the worker's own pacing and
    // not the speed of the machine.
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].at - sent[i - 1].at, CameraCommandWorker::kReportSpacing) << i;
    EXPECT_TRUE(device_.calls().empty());
}

TEST_F(CameraControlsTest, HidDragSendsItsLastValueLastWithoutQueueingTheRest)
{
    hid_ = true;
    controls_->setModel(kGenUvc);
    controls_->SetBrightness(0);
    // The first report has to be out before the next value is posted, or the 0 could be replaced
    // in the queue and never be seen.
    ASSERT_TRUE(PollUntil([&] { return reports_.sent().size() == 1; }));
    // The next report waits out the spacing; the drag's values meet it queued.
    clock_.closeGate();
    controls_->SetBrightness(1);
    // Once the worker sleeps, everything posted below meets a queue that cannot drain until the
    // gate opens.
    ASSERT_TRUE(PollUntil([&] { return clock_.sleeping(); }));
    controls_->SetContrast(7);
    for (int32_t value = 2; value < 50; ++value)
        controls_->SetBrightness(value);
    clock_.openGate();
    idle();
    // 1 to 48 are gone. The 49 took over the waiting brightness report's place, so it goes ahead
    // of contrast, which was posted before it.
    EXPECT_EQ(reports_.bytes(), (std::vector<Bytes>{{1, 0, 0x05, 0}, {1, 0, 0x05, 49}, {1, 0, 0x06, 7}}));
    EXPECT_EQ(values_.brightness, 49);
}

TEST_F(CameraControlsTest, RoutesFollowTheConnectedCamera)
{
    // A generic box with its control interface, then another camera.
    hid_ = true;
    controls_->setModel(kGenUvc);
    controls_->SetBrightness(10);
    idle();
    // Flipped only after idle(), so the report above is already out on the old route.
    hid_ = false;
    controls_->setModel(kGenHdV5);
    controls_->SetBrightness(20);
    controls_->SetZoom(3);
    idle();
    EXPECT_EQ(reports_.bytes(), (std::vector<Bytes>{{1, 0, 0x05, 10}}));
    EXPECT_EQ(device_.calls(),
              (std::vector<PropertyCall>{{CameraProperty::Brightness, 20, PropertyMode::Manual},
                                         {CameraProperty::Zoom, 3, PropertyMode::Manual}}));

    // The frame-marker watcher of a box without interface, then none.
    sampling_ = true;
    controls_->SetBrightness(30);
    sampling_ = false;
    controls_->SetBrightness(40);
    idle();
    EXPECT_EQ(device_.calls().back(), (PropertyCall{CameraProperty::Brightness, 40, PropertyMode::Manual}));
    // Brightness 20, zoom 3 and brightness 40: the 30 set while sampling_ was on never reached the
    // device.
    EXPECT_EQ(device_.calls().size(), 3u);
}

TEST_F(CameraControlsTest, WithoutACameraNothingIsStoredOrSent)
{
    connected_ = false;
    controls_->setModel(kGenHdV5);
    controls_->SetBrightness(20);
    controls_->PushWhiteBalance();
    idle();
    EXPECT_EQ(values_.brightness, 0);
    EXPECT_TRUE(device_.calls().empty());
    // Pushes are counted apart from calls(), so an empty call list alone would not rule one out.
    EXPECT_EQ(device_.pushes(), 0);
}

TEST_F(CameraControlsTest, ApplySequencesKeepTheirOrders)
{
    controls_->setModel(kGenHdV5);
    CameraValues values = DefaultCameraValues(g_CameraModels[kGenHdV5]);
    controls_->ApplyAll(values);
    idle();
    std::vector<CameraProperty> order;
    for (const PropertyCall &call : device_.calls())
        order.push_back(call.property);
    // Roll goes although its entry is disabled; white balance only where
    // its entry is exactly 1.
    std::vector<CameraProperty> expected;
    // Built from ApplyOrder() itself: this checks the filter and that the order is followed, not
    // the order's contents.
    for (CameraProperty property : CameraControls::ApplyOrder())
        if (property != CameraProperty::WhiteBalance || g_CameraModels[kGenHdV5].WhiteBalance.bEnabled == 1)
            expected.push_back(property);
    EXPECT_EQ(order, expected);
    // The recording rate is no camera property.
    values.recordFps = 0;
    // ApplyAll() has copied every other field, while recordFps still holds its 0 in values_.
    EXPECT_EQ(values_, values);
}

TEST_F(CameraControlsTest, ConnectionApplyCallsTheOpenedDeviceAndQueuesReports)
{
    // A device apart from device_: the static apply works on the one it is handed and borrows only
    // the worker, whose reports still end in reports_.
    test::RecordingCameraDevice opened;
    const CameraModel &model = g_CameraModels[kGenUvc];
    const CameraValues values = DefaultCameraValues(model);
    // Control interface open: reports for the reported properties, nothing
    // else reaches the device.
    CameraControls::ApplyAllOnDevice(opened, model, values, {true, false, false}, controls_->worker());
    idle();
    EXPECT_TRUE(opened.calls().empty());
    EXPECT_EQ(reports_.bytes(), (std::vector<Bytes>{{1, 0, 0x05, 150},
                                                    {1, 0, 0x06, 133},
                                                    {1, 0, 0x07, 22},
                                                    {1, 0, 0x08, 118},
                                                    {1, 0, 0x09, 128},
                                                    {1, 0, 0x0A, 4},
                                                    {1, 0, 0x0F, 0},
                                                    {1, 0, 0x10, 0},
                                                    {1, 0, 0x0D, 80},
                                                    {1, 0, 0x0E, 80}}));
    // Without it: every property to the device, in the apply's order.
    CameraControls::ApplyAllOnDevice(opened, model, values, {false, false, false}, controls_->worker());
    // Read without idle(): the property calls are made before the apply returns. The list was
    // empty until now, so all 15 belong to this second apply.
    EXPECT_EQ(opened.calls().size(), 15u); // white balance's entry is off
    EXPECT_EQ(values_, CameraValues{});    // the GUI's values are the window's to set
}

} // namespace
} // namespace divari
