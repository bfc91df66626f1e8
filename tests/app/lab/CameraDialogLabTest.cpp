// The camera control dialog on the real V4L2 backend against the lab's
// vivid camera, opened as a model row the test picks: the dialog's moves
// reach the kernel's controls, and closing without "SAVE" puts the stored
// values back.
#include "app/MainWindow.h"
#include "camera/CameraControls.h"
#include "camera/widgets/CameraControlDialog.h"
#include "capture/CaptureSession.h"
#include "platform/v4l2/V4l2CaptureBackend.h"
#include "tests/app/SimulatedWindowTest.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>

namespace divari {
namespace {

using namespace std::chrono_literals;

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

} // namespace
} // namespace divari
