// The camera control dialog on the real V4L2 backend against the lab's
// vivid camera, opened as a model row the test picks: the dialog's moves
// reach the kernel's controls, and closing without "SAVE" puts the stored
// values back. And a USB camera head through uvcvideo (the lab's UVC camera
// as "Gen HD Cam V5"): its buttons reach the window's polling, its exposure
// and white balance follow the dialog as the camera's own requests.
#include "LabProcess.h"
#include "UvcCameraProcessor.h"
#include "app/MainWindow.h"
#include "app/layout/ControlIds.h"
#include "camera/CameraControls.h"
#include "camera/widgets/CameraControlDialog.h"
#include "capture/CaptureSession.h"
#include "models/CameraModels.h"
#include "platform/v4l2/V4l2CaptureBackend.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace divari {
namespace {

using namespace std::chrono_literals;
using lab::FixturePath;
using lab::FixtureProcess;

constexpr int kQd410 = 0; // brightness, contrast, hue, saturation 0..250; gain 0..19

// A control's value as a second open of the node reads it.
std::optional<int32_t> KernelControl(const std::string &node, uint32_t id)
{
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_control control{id, 0};
    const int result = ::ioctl(fd, VIDIOC_G_CTRL, &control);
    ::close(fd);
    if (result != 0)
        return std::nullopt;
    return control.value;
}

class CameraDialogLab : public SimulatedWindowTest {
protected:
    void move(CCameraControl &dialog, int slider, int value)
    {
        auto *control = dialog.get<QSlider>(slider);
        control->setSliderDown(true);
        control->setSliderPosition(value);
        control->setSliderDown(false);
    }
    void idle() { ASSERT_TRUE(window_->cameraControls().worker().waitIdle(60s)); }

    std::unique_ptr<V4l2CaptureBackend> backend_;
};

TEST_F(CameraDialogLab, VividControlsFollowTheDialogAndCloseRestoresThem)
{
    V4l2BackendOptions options;
    options.framePath = framePath();
    backend_ = std::make_unique<V4l2CaptureBackend>(options);
    std::optional<CaptureDeviceInfo> vivid;
    for (const CaptureDeviceInfo &device : backend_->listDevices())
        if (device.name == "vivid" && !vivid)
            vivid = device;
    ASSERT_TRUE(vivid) << "no vivid capture node";
    openWindowOn(*backend_, [] { return QDateTime(QDate(2026, 12, 16), QTime(9, 0)); });
    messages_.clear();

    // The model's first connection stores its defaults and sends them.
    const GraphBuildResult built = window_->session().BuildGraph(*vivid, kQd410);
    ASSERT_TRUE(built.running) << built.error;
    idle();
    const std::string node = vivid->id;
    EXPECT_EQ(KernelControl(node, V4L2_CID_BRIGHTNESS), 0);
    EXPECT_EQ(KernelControl(node, V4L2_CID_CONTRAST), 128);
    EXPECT_EQ(KernelControl(node, V4L2_CID_SATURATION), 60);
    EXPECT_EQ(KernelControl(node, V4L2_CID_AUTOGAIN), 0);

    window_->OnCameraControl();
    CCameraControl *dialog = window_->cameraDialog();
    ASSERT_TRUE(dialog);
    move(*dialog, 1055, 200); // Bright
    move(*dialog, 1056, 90);  // Contrast
    move(*dialog, 1058, 170); // Saturaion
    move(*dialog, 1057, 100); // Hue: -128 ... 128 on vivid
    move(*dialog, 1061, 12);  // Gain
    move(*dialog, 1059, 40);  // Sharpness: vivid has none
    idle();
    EXPECT_EQ(KernelControl(node, V4L2_CID_BRIGHTNESS), 200);
    EXPECT_EQ(KernelControl(node, V4L2_CID_CONTRAST), 90);
    EXPECT_EQ(KernelControl(node, V4L2_CID_SATURATION), 170);
    EXPECT_EQ(KernelControl(node, V4L2_CID_HUE), 100);
    EXPECT_EQ(KernelControl(node, V4L2_CID_GAIN), 12);
    EXPECT_FALSE(KernelControl(node, V4L2_CID_SHARPNESS));
    EXPECT_TRUE(messages_.texts().empty());

    dialog->close();
    idle();
    EXPECT_FALSE(window_->cameraDialogOpen());
    EXPECT_EQ(KernelControl(node, V4L2_CID_BRIGHTNESS), 0);
    EXPECT_EQ(KernelControl(node, V4L2_CID_CONTRAST), 128);
    EXPECT_EQ(KernelControl(node, V4L2_CID_SATURATION), 60);
    EXPECT_EQ(KernelControl(node, V4L2_CID_HUE), 0);
    EXPECT_EQ(KernelControl(node, V4L2_CID_GAIN), 0);
    window_->session().Teardown();
}

// The window connected to a USB camera head through uvcvideo: the
// connection's apply, the dialog's exposure and white balance, its close,
// each reach the camera as the SET_CUR requests it records, in order; the
// head's button in Zoom is seen by timer 1001's polling. The camera says
// that it changes Zoom itself, which keeps uvcvideo from answering the
// polling from its cache.
TEST_F(CameraDialogLab, UvcHeadButtonsAndDialogExposureAndWhiteBalanceReachTheCamera)
{
    constexpr char kModel[] = "Gen HD Cam V5";
    // Every thread of the window that asks the camera starts from here.
    const lab::OnUvcCameraProcessor pinned;
    ASSERT_TRUE(pinned.pinned());
    int model = -1;
    ASSERT_TRUE(LookupModelIndex(kModel, model));
    const ResolutionEntry &size = g_CameraModels[static_cast<std::size_t>(model)].Resolution[0];
    const std::string rate = std::to_string(static_cast<uint32_t>(1e7 / size.dFps));
    FixtureProcess camera;
    std::string error;
    ASSERT_TRUE(
        camera.Start({FixturePath("devicelab_uvc_camera"), "--model", kModel, "--size",
                      std::to_string(size.nWidth) + "x" + std::to_string(size.nHeight), "--yuyv-intervals",
                      rate, "--mjpeg-intervals", rate, "--auto-update", "zoom,iris"},
                     &error))
        << error;
    ASSERT_TRUE(camera.WaitFor("connected", 30s)) << camera.Transcript();
    // The next SET_CUR requests the camera records.
    const auto requests = [&](std::size_t count) {
        std::vector<std::string> sets;
        while (sets.size() < count) {
            const auto line = camera.WaitFor("set ", 30s);
            if (!line)
                break;
            sets.push_back(line->substr(4));
        }
        return sets;
    };

    V4l2BackendOptions options;
    options.framePath = framePath();
    backend_ = std::make_unique<V4l2CaptureBackend>(options);
    const auto listed = [&] {
        for (const CaptureDeviceInfo &device : backend_->listDevices())
            if (device.name == kModel)
                return true;
        return false;
    };
    // uvcvideo makes the node once it has probed the camera.
    ASSERT_TRUE(QTest::qWaitFor(listed, 30000)) << camera.Transcript();
    openWindowOn(*backend_, [] { return QDateTime(QDate(2026, 12, 17), QTime(9, 0)); });
    messages_.clear();
    auto *combo = window_->controls().get<QComboBox>(kIdDeviceCombo);
    ASSERT_EQ(combo->count(), 1);
    ASSERT_EQ(combo->itemText(0), QString::fromLatin1(kModel));
    window_->OnConnection();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window_->controls().widget(kIdConnection)->isEnabled(); }, 60000));
    // Streaming: the polling asks the camera only while frames come.
    ASSERT_TRUE(waitForMoreFrames(2)) << camera.Transcript();
    idle();

    // The model's first connection: its defaults, automatic exposure (the
    // camera's aperture priority) and white balance; zoom and iris are sent
    // although the model has no rows for them.
    EXPECT_EQ(requests(6), (std::vector<std::string>{"brightness 0", "contrast 32", "wb-auto 1", "zoom 0",
                                                     "ae-mode 8", "iris 0"}))
        << camera.Transcript();

    // The head's first button (Zoom 1) is a Freeze, once per press, each
    // press read from the camera.
    // The window's timers run while the test waits for the camera's line.
    const auto polled = [&](const std::string &line) {
        return QTest::qWaitFor(
            [&] {
                while (const auto next = camera.ReadLine(1ms))
                    if (*next == line)
                        return true;
                return false;
            },
            30000);
    };
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        ASSERT_TRUE(camera.Send("value zoom 1"));
        ASSERT_TRUE(polled("read zoom 1")) << camera.Transcript();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->cameraButtonRequests() == press; }, 30000))
            << window_->cameraButtonRequests();
        ASSERT_TRUE(camera.Send("value zoom 0"));
        ASSERT_TRUE(polled("read zoom 0")) << camera.Transcript();
    }
    EXPECT_EQ(window_->cameraButtonRequests(), 2);

    window_->OnCameraControl();
    CCameraControl *dialog = window_->cameraDialog();
    ASSERT_TRUE(dialog);
    idle();
    // Opening re-applies the stored rows in the dialog's order.
    EXPECT_EQ(requests(4),
              (std::vector<std::string>{"brightness 0", "contrast 32", "wb-auto 1", "ae-mode 8"}));
    ASSERT_TRUE(dialog->get<QCheckBox>(1088)->isChecked());
    ASSERT_TRUE(dialog->get<QCheckBox>(1087)->isChecked());

    // Exposure: automatic off (2^-6 s in 100 us units), then a step.
    dialog->get<QCheckBox>(1088)->click();
    idle();
    EXPECT_EQ(requests(2), (std::vector<std::string>{"ae-mode 1", "exposure 156"}));
    dialog->get<QPushButton>(1098)->click(); // "<<": 2^-7 s
    idle();
    EXPECT_EQ(requests(2), (std::vector<std::string>{"ae-mode 1", "exposure 78"}));
    // White balance: automatic off, a step up, automatic on again.
    dialog->get<QCheckBox>(1087)->click();
    idle();
    EXPECT_EQ(requests(2), (std::vector<std::string>{"wb-auto 0", "wb-temperature 4600"}));
    dialog->get<QPushButton>(1109)->click(); // ">>"
    idle();
    EXPECT_EQ(requests(2), (std::vector<std::string>{"wb-auto 0", "wb-temperature 4601"}));
    dialog->get<QCheckBox>(1087)->click();
    idle();
    EXPECT_EQ(requests(1), (std::vector<std::string>{"wb-auto 1"}));

    // Closed without "SAVE": the stored values go back to the camera.
    dialog->close();
    idle();
    EXPECT_EQ(requests(4),
              (std::vector<std::string>{"brightness 0", "contrast 32", "wb-auto 1", "ae-mode 8"}));
    EXPECT_TRUE(messages_.texts().empty());

    // The window goes before the camera is unplugged.
    window_->OnClose();
    window_.reset();
    camera.Send("quit");
    camera.Stop();
}

} // namespace
} // namespace divari
