// The program's V4L2 backend against real kernel devices in the lab VM: the
// v4l2loopback camera "QD-410WKS" fed by the lab's camera feeder, vivid for
// controls, a uinput still button, and a USB camera that uvcvideo drives
// (the lab's UVC device on dummy_hcd). The VM has several loopback nodes of
// that name; each feeder takes the next unused one.

#include "LabPicture.h"
#include "LabProcess.h"
#include "UvcCameraProcessor.h"

#include "camera/CameraControls.h"
#include "camera/HeadButtons.h"
#include "input/CameraButtons.h"
#include "models/CameraModels.h"
#include "platform/v4l2/V4l2CaptureBackend.h"
#include "tests/support/PollUntil.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace divari;
using namespace divari::lab;
using namespace std::chrono_literals;

namespace {

constexpr char kModel[] = "QD-410WKS";

// In 100 ns units, as a camera lists them: 166666 for 60 fps.
uint32_t UvcInterval(double fps)
{
    return static_cast<uint32_t>(1e7 / fps);
}

// What the frame callback saw, for the test thread.
class FrameLog {
public:
    FrameCallback callback()
    {
        return [this](FrameBuffer &frame) {
            std::lock_guard lock(mutex_);
            ++count_;
            lastSize_ = {frame.width, frame.height};
            // The stamp and the bars, read on the green channel (white and
            // black stay white and black; the red bar has none).
            const LumaView green{frame.data + 1, frame.width, frame.height, static_cast<int>(frame.stride), 3};
            if (const auto number = ReadFrameNumber(green))
                numbers_.push_back(*number);
            const std::size_t at = frame.stride * static_cast<std::size_t>(frame.height / 2) +
                                   static_cast<std::size_t>(11 * frame.width / 16) * 3;
            redBar_ = {frame.data[at], frame.data[at + 1], frame.data[at + 2]};
            changed_.notify_all();
        };
    }

    // Waits until `count` frames in all arrived.
    bool waitFor(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }

    int count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::pair<int, int> lastSize()
    {
        std::lock_guard lock(mutex_);
        return lastSize_;
    }
    std::vector<uint32_t> numbers()
    {
        std::lock_guard lock(mutex_);
        return numbers_;
    }
    std::array<int, 3> redBar()
    {
        std::lock_guard lock(mutex_);
        return redBar_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    std::pair<int, int> lastSize_;
    std::vector<uint32_t> numbers_;
    std::array<int, 3> redBar_{};
};

class V4l2Lab : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (device_)
            device_->stop();
        device_.reset();
        if (feeder_.Pid() > 0) {
            feeder_.Signal(SIGTERM);
            feeder_.Stop();
        }
    }

    // Feeds the loopback camera at `width` x `height`; the node it feeds.
    std::string StartFeeder(int width, int height, const std::string &format)
    {
        std::string error;
        EXPECT_TRUE(feeder_.Start({FixturePath("devicelab_camera_feeder"), "--model", kModel, "--size",
                                   std::to_string(width) + "x" + std::to_string(height), "--fps", "30", "--format",
                                   format},
                                  &error))
            << error;
        const auto ready = feeder_.WaitFor("ready ", 30s);
        EXPECT_TRUE(ready) << "the feeder did not start:\n" << feeder_.Transcript();
        return ready ? ready->substr(6) : std::string();
    }

    // Lists the devices and opens the loopback camera by its listed entry.
    void OpenCamera(const std::string &node)
    {
        const std::vector<CaptureDeviceInfo> devices = backend_->listDevices();
        const CaptureDeviceInfo wanted{kModel, node};
        ASSERT_NE(std::find(devices.begin(), devices.end(), wanted), devices.end())
            << "\"" << kModel << "\" at " << node << " is not listed";
        device_ = backend_->open(wanted);
        ASSERT_TRUE(device_) << "cannot open " << node;
    }

    // The node uvcvideo made for the lab's UVC camera once it enumerated.
    std::optional<CaptureDeviceInfo> WaitForUvcNode(FixtureProcess &camera, const std::string &model)
    {
        const bool connected = camera.WaitFor("connected", 30s).has_value();
        EXPECT_TRUE(connected) << camera.Transcript();
        if (!connected)
            return std::nullopt;
        // uvcvideo makes the node once it has probed the device.
        std::optional<CaptureDeviceInfo> found;
        const auto listed = [&] {
            for (const CaptureDeviceInfo &device : backend_->listDevices())
                if (device.name == model)
                    found = device;
            return found.has_value();
        };
        if (!test::PollUntil(listed, 30s, 100ms))
            ADD_FAILURE() << "uvcvideo listed no \"" << model << "\" within 30 s\n" << camera.Transcript();
        return found;
    }

    // Unplugged, and gone from the list before the next camera comes.
    void UnplugUvcCamera(FixtureProcess &camera, const std::string &model)
    {
        camera.Send("quit");
        camera.Stop();
        const auto gone = [&] {
            const std::vector<CaptureDeviceInfo> devices = backend_->listDevices();
            return std::none_of(devices.begin(), devices.end(),
                                [&](const auto &d) { return d.name == model; });
        };
        // Still listed, the next camera's node could be taken for it.
        if (!test::PollUntil(gone, 30s, 100ms))
            ADD_FAILURE() << "uvcvideo still lists \"" << model << "\" 30 s after it was unplugged";
    }

    FixtureProcess feeder_;
    V4l2BackendOptions options_;
    std::unique_ptr<V4l2CaptureBackend> backend_ = std::make_unique<V4l2CaptureBackend>(options_);
    std::unique_ptr<CaptureDevice> device_;
};

TEST_F(V4l2Lab, ModelSizeFramesArriveAsBgrInYuyvAndMjpeg)
{
    for (const auto &[format, fourcc] :
         {std::pair{std::string("yuyv"), V4L2_PIX_FMT_YUYV}, std::pair{std::string("mjpeg"), V4L2_PIX_FMT_MJPEG}}) {
        SCOPED_TRACE(format);
        const std::string node = StartFeeder(1920, 1080, format);
        ASSERT_FALSE(node.empty());
        ASSERT_NO_FATAL_FAILURE(OpenCamera(node));

        // vivid's nodes are listed too, all in ascending node order.
        const std::vector<CaptureDeviceInfo> devices = backend_->listDevices();
        for (std::size_t i = 1; i < devices.size(); ++i)
            EXPECT_LT(std::stoi(devices[i - 1].id.substr(10)), std::stoi(devices[i].id.substr(10)));

        const auto chosen = SetCaptureFormat(*device_, 1920, 1080, 30);
        ASSERT_TRUE(chosen) << "no format at the model's size";
        EXPECT_EQ(chosen->format.fourcc, fourcc);
        EXPECT_EQ(device_->currentFormat(), chosen->format);

        FrameLog log;
        ASSERT_TRUE(device_->start(log.callback(), {}));
        ASSERT_TRUE(log.waitFor(3, 20s)) << log.count() << " frames within 20 s";
        device_->stop();
        EXPECT_EQ(log.lastSize(), std::make_pair(1920, 1080));
        const std::vector<uint32_t> numbers = log.numbers();
        ASSERT_GE(numbers.size(), 2u) << "the frame number is unreadable in the delivered picture";
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) && numbers.front() < numbers.back())
            << "frames do not advance";
        const std::array<int, 3> red = log.redBar();
        EXPECT_TRUE(red[2] > 150 && red[1] < 40 && red[0] < 40)
            << "the red bar came out as B/G/R " << red[0] << "/" << red[1] << "/" << red[2];
        EXPECT_FALSE(device_->unplugged());

        device_.reset();
        feeder_.Signal(SIGTERM);
        feeder_.Stop();
    }
}

TEST_F(V4l2Lab, CameraAtAnotherSizeFindsNoFormatAndDeliversItsOwnSize)
{
    const std::string node = StartFeeder(1280, 720, "yuyv");
    ASSERT_FALSE(node.empty());
    ASSERT_NO_FATAL_FAILURE(OpenCamera(node));
    EXPECT_FALSE(SetCaptureFormat(*device_, 1920, 1080, 30));
    FrameLog log;
    ASSERT_TRUE(device_->start(log.callback(), {}));
    ASSERT_TRUE(log.waitFor(2, 20s));
    device_->stop();
    EXPECT_EQ(log.lastSize(), std::make_pair(1280, 720));
}

TEST_F(V4l2Lab, StalledCameraDeliversNothingAndStopReturns)
{
    const std::string node = StartFeeder(640, 480, "yuyv");
    ASSERT_FALSE(node.empty());
    ASSERT_NO_FATAL_FAILURE(OpenCamera(node));
    FrameLog log;
    ASSERT_TRUE(device_->start(log.callback(), {}));
    ASSERT_TRUE(log.waitFor(1, 20s));

    ASSERT_TRUE(feeder_.Signal(SIGUSR1));
    ASSERT_TRUE(feeder_.WaitFor("paused", 30s)) << feeder_.Transcript();
    // Frames written before the pause may still come.
    int settled = log.count();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(500ms);
        if (log.count() == settled)
            break;
        settled = log.count();
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(log.count(), settled) << "a stalled camera delivered frames";

    ASSERT_TRUE(feeder_.Signal(SIGUSR2));
    ASSERT_TRUE(log.waitFor(settled + 1, 10s)) << "no frame after the camera resumed";
    ASSERT_TRUE(feeder_.Signal(SIGUSR1));
    ASSERT_TRUE(feeder_.WaitFor("paused", 30s));
    // The thread waits for frames in bounded polls: stop() returns.
    device_->stop();
    EXPECT_FALSE(device_->unplugged());
}

TEST_F(V4l2Lab, UinputStillButtonReachesOnStill)
{
    FixtureProcess button;
    std::string error;
    ASSERT_TRUE(button.Start({FixturePath("devicelab_still_button")}, &error)) << error;
    const auto plugged = button.WaitFor("plugged ", 30s);
    ASSERT_TRUE(plugged) << button.Transcript();
    options_.stillButtonDevice = plugged->substr(8);
    backend_ = std::make_unique<V4l2CaptureBackend>(options_);

    const std::string node = StartFeeder(640, 480, "yuyv");
    ASSERT_FALSE(node.empty());
    ASSERT_NO_FATAL_FAILURE(OpenCamera(node));
    std::atomic<int> stills{0};
    FrameLog log;
    ASSERT_TRUE(device_->start(log.callback(), [&] { ++stills; }));
    EXPECT_EQ(static_cast<V4l2CaptureDevice &>(*device_).stillButtonDevice(), options_.stillButtonDevice);
    for (int press = 1; press <= 2; ++press) {
        ASSERT_TRUE(button.Send("press"));
        ASSERT_TRUE(button.WaitFor("up", 30s)) << button.Transcript();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (stills < press && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(stills, press);
    }
    device_->stop();
    EXPECT_GE(log.count(), 1);
    button.Send("quit");
    button.Stop();
}

TEST_F(V4l2Lab, VividBrightnessReadsBack)
{
    const std::vector<CaptureDeviceInfo> devices = backend_->listDevices();
    const auto vivid = std::find_if(devices.begin(), devices.end(), [](const auto &d) { return d.name == "vivid"; });
    ASSERT_NE(vivid, devices.end()) << "vivid's capture node is not listed";
    device_ = backend_->open(*vivid);
    ASSERT_TRUE(device_);
    for (const int32_t value : {200, 37}) {
        EXPECT_TRUE(device_->setProperty(CameraProperty::Brightness, value, PropertyMode::Manual));
        EXPECT_EQ(device_->getProperty(CameraProperty::Brightness), value);
    }
    EXPECT_FALSE(device_->setProperty(CameraProperty::Roll, 1, PropertyMode::Manual));
}

// vivid's buffers are videobuf2's, as a UVC camera's are: streaming starts
// again after stop() in another format only when the buffers were given
// back. Its colour bars show the channel order of each pixel format.
TEST_F(V4l2Lab, VividStreamsYuyvRgbAndBgrOneAfterAnother)
{
    const std::vector<CaptureDeviceInfo> devices = backend_->listDevices();
    const auto vivid = std::find_if(devices.begin(), devices.end(), [](const auto &d) { return d.name == "vivid"; });
    ASSERT_NE(vivid, devices.end());
    device_ = backend_->open(*vivid);
    ASSERT_TRUE(device_);
    // vivid's default brightness: the bars at their full 75 %.
    ASSERT_TRUE(device_->setProperty(CameraProperty::Brightness, 128, PropertyMode::Manual));
    const std::vector<CaptureFormat> offered = device_->formats();
    for (const uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24}) {
        const CaptureFormat format{fourcc, 320, 180};
        SCOPED_TRACE(std::string(reinterpret_cast<const char *>(&fourcc), 4));
        ASSERT_NE(std::find(offered.begin(), offered.end(), format), offered.end()) << "not offered";
        ASSERT_TRUE(device_->setFormat(format));
        FrameLog log;
        ASSERT_TRUE(device_->start(log.callback(), {}));
        ASSERT_TRUE(log.waitFor(2, 20s)) << log.count() << " frames within 20 s";
        device_->stop();
        EXPECT_EQ(log.lastSize(), std::make_pair(320, 180));
        const std::array<int, 3> red = log.redBar();
        EXPECT_TRUE(red[2] > 150 && red[1] < 40 && red[0] < 40)
            << "the red bar came out as B/G/R " << red[0] << "/" << red[1] << "/" << red[2];
    }
}

// vivid lists its frame sizes with the intervals of each: the format and the
// rate chosen for a size are what the device then streams in, as another
// opener of the node reads them back.
TEST_F(V4l2Lab, VividStreamsInTheChosenFormatAtTheChosenRate)
{
    const std::vector<CaptureDeviceInfo> devices = backend_->listDevices();
    const auto vivid =
        std::find_if(devices.begin(), devices.end(), [](const auto &d) { return d.name == "vivid"; });
    ASSERT_NE(vivid, devices.end());
    std::vector<std::string> notes;
    std::mutex notesMutex;
    options_.log = [&](const std::string &note) {
        std::lock_guard lock(notesMutex);
        notes.push_back(note);
    };
    backend_ = std::make_unique<V4l2CaptureBackend>(options_);
    device_ = backend_->open(*vivid);
    ASSERT_TRUE(device_);
    const FrameInterval before = device_->currentFrameInterval();
    ASSERT_TRUE(before.known()) << "vivid tells no frame interval";

    // A size at which vivid lists a rate other than the one it streams at:
    // the rate set is seen to change. The fastest such rate, as a model's.
    std::optional<FormatOffer> target;
    double fps = 0;
    for (const CaptureFormat &format : device_->formats()) {
        const FrameRates rates = device_->frameRates(format);
        for (const FrameInterval &interval : rates.discrete)
            if (interval.fps() > fps && interval.fps() != before.fps() && format.width <= 640) {
                fps = interval.fps();
                target = FormatOffer{format, rates};
            }
    }
    ASSERT_TRUE(target) << "vivid lists no other rate";
    const int width = target->format.width;
    const int height = target->format.height;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(fps) +
                 " fps");

    const auto chosen = SetCaptureFormat(*device_, width, height, fps);
    ASSERT_TRUE(chosen);
    EXPECT_NEAR(chosen->interval.fps(), fps, 1e-6);
    // vivid's first convertible format; every format lists the same rates.
    EXPECT_EQ(chosen->format.fourcc, V4L2_PIX_FMT_YUYV);

    // What the device holds, read by another opener of the node.
    const int fd = ::open(vivid->id.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const bool read = ::ioctl(fd, VIDIOC_G_FMT, &format) == 0 && ::ioctl(fd, VIDIOC_G_PARM, &parm) == 0;
    ::close(fd);
    ASSERT_TRUE(read);
    EXPECT_EQ(format.fmt.pix.pixelformat, chosen->format.fourcc);
    EXPECT_EQ(static_cast<int>(format.fmt.pix.width), width);
    EXPECT_EQ(static_cast<int>(format.fmt.pix.height), height);
    EXPECT_EQ(parm.parm.capture.timeperframe.numerator, chosen->interval.numerator);
    EXPECT_EQ(parm.parm.capture.timeperframe.denominator, chosen->interval.denominator);
    EXPECT_EQ(device_->currentFrameInterval(), chosen->interval);

    FrameLog log;
    ASSERT_TRUE(device_->start(log.callback(), {}));
    ASSERT_TRUE(log.waitFor(2, 20s)) << log.count() << " frames within 20 s";
    device_->stop();
    EXPECT_EQ(log.lastSize(), std::make_pair(width, height));
    std::lock_guard lock(notesMutex);
    EXPECT_TRUE(notes.empty()) << notes.front();
}

// A USB camera as uvcvideo drives it: the lab's UVC device
// (devicelab_uvc_camera, through gadgetfs and dummy_hcd) offers YUYV first
// and MJPEG second at the model's size. Where both list the model's rate
// MJPEG is chosen although YUYV comes first; where only YUYV lists it, YUYV.
// The format and rate chosen are what the device was committed to, as the
// device itself and another opener of the node tell, and frames arrive.
TEST_F(V4l2Lab, UvcCameraStreamsTheChosenOfYuyvAndMjpegAtTheModelsRate)
{
    constexpr char kUvcModel[] = "Gen UVC Capture Cam1";
    int index = -1;
    ASSERT_TRUE(LookupModelIndex(kUvcModel, index));
    const ResolutionEntry &size = g_CameraModels[static_cast<std::size_t>(index)].Resolution[0];
    const std::string sizeText = std::to_string(size.nWidth) + "x" + std::to_string(size.nHeight);
    const std::string modelRate = std::to_string(UvcInterval(size.dFps));
    const std::string halfRate = std::to_string(UvcInterval(size.dFps / 2));
    const std::string quarterRate = std::to_string(UvcInterval(size.dFps / 4));

    const struct {
        std::string yuyvIntervals;
        std::string mjpegIntervals;
        uint32_t expected;
    } cases[] = {
        {modelRate + "," + halfRate, modelRate + "," + halfRate, V4L2_PIX_FMT_MJPEG},
        {modelRate + "," + halfRate, halfRate + "," + quarterRate, V4L2_PIX_FMT_YUYV},
    };
    const OnUvcCameraProcessor pinned;
    ASSERT_TRUE(pinned.pinned());

    for (const auto &c : cases) {
        SCOPED_TRACE("YUYV at " + c.yuyvIntervals + ", MJPEG at " + c.mjpegIntervals);
        FixtureProcess camera;
        std::string error;
        ASSERT_TRUE(
            camera.Start({FixturePath("devicelab_uvc_camera"), "--model", kUvcModel, "--size", sizeText,
                          "--yuyv-intervals", c.yuyvIntervals, "--mjpeg-intervals", c.mjpegIntervals},
                         &error))
            << error;
        const std::optional<CaptureDeviceInfo> node = WaitForUvcNode(camera, kUvcModel);
        ASSERT_TRUE(node);
        device_ = backend_->open(*node);
        ASSERT_TRUE(device_);

        const auto chosen = SetCaptureFormat(*device_, size.nWidth, size.nHeight, size.dFps);
        ASSERT_TRUE(chosen) << "no format at the model's size";
        EXPECT_EQ(chosen->format.fourcc, c.expected);
        EXPECT_NEAR(chosen->interval.fps(), size.dFps, 0.01);

        // What the node holds, read by another opener.
        const int fd = ::open(node->id.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const bool read = ::ioctl(fd, VIDIOC_G_FMT, &format) == 0 && ::ioctl(fd, VIDIOC_G_PARM, &parm) == 0;
        ::close(fd);
        ASSERT_TRUE(read);
        EXPECT_EQ(format.fmt.pix.pixelformat, c.expected);
        EXPECT_EQ(static_cast<int>(format.fmt.pix.width), size.nWidth);
        EXPECT_EQ(static_cast<int>(format.fmt.pix.height), size.nHeight);
        EXPECT_EQ(parm.parm.capture.timeperframe.numerator * chosen->interval.denominator,
                  parm.parm.capture.timeperframe.denominator * chosen->interval.numerator)
            << parm.parm.capture.timeperframe.numerator << "/" << parm.parm.capture.timeperframe.denominator;

        FrameLog log;
        ASSERT_TRUE(device_->start(log.callback(), {}));
        const bool arrived = log.waitFor(2, 30s);
        device_->stop();
        ASSERT_TRUE(arrived) << log.count() << " frames within 30 s\n" << camera.Transcript();
        EXPECT_EQ(log.lastSize(), std::make_pair(size.nWidth, size.nHeight));
        const std::vector<uint32_t> numbers = log.numbers();
        ASSERT_GE(numbers.size(), 2u) << "the frame number is unreadable in the delivered picture";
        EXPECT_LT(numbers.front(), numbers.back()) << "frames do not advance";

        // The device streamed what the host committed it to.
        const std::string committed =
            std::string(c.expected == V4L2_PIX_FMT_MJPEG ? "mjpeg " : "yuyv ") + sizeText + " " + modelRate;
        const auto commit = camera.WaitFor("committed ", 10s);
        ASSERT_TRUE(commit) << camera.Transcript();
        EXPECT_EQ(*commit, "committed " + committed);

        device_.reset();
        UnplugUvcCamera(camera, kUvcModel);
    }
}

// A UVC camera head with its controls: "Gen HD Cam V5" reports its buttons
// through Zoom, has automatic and manual exposure and white balance. Its Zoom
// and Iris tell uvcvideo (GET_INFO) that the camera changes them itself:
// without that, uvcvideo answers every read after the first from its cache,
// a head button is never seen again, and nothing in user space reaches past
// that cache (UVCIOC_CTRL_QUERY serves extension units only: ENOENT for the
// camera terminal).
constexpr char kUvcControlsModel[] = "Gen HD Cam V5";

class V4l2LabUvcControls : public V4l2Lab {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pinned_.pinned());
        ASSERT_TRUE(LookupModelIndex(kUvcControlsModel, modelIndex_));
        const ResolutionEntry &size = g_CameraModels[static_cast<std::size_t>(modelIndex_)].Resolution[0];
        const std::string rate = std::to_string(UvcInterval(size.dFps));
        std::string error;
        ASSERT_TRUE(
            camera_.Start({FixturePath("devicelab_uvc_camera"), "--model", kUvcControlsModel, "--size",
                           std::to_string(size.nWidth) + "x" + std::to_string(size.nHeight),
                           "--yuyv-intervals", rate, "--mjpeg-intervals", rate, "--auto-update", "zoom,iris"},
                          &error))
            << error;
        const std::optional<CaptureDeviceInfo> node = WaitForUvcNode(camera_, kUvcControlsModel);
        ASSERT_TRUE(node);
        device_ = backend_->open(*node);
        ASSERT_TRUE(device_);
    }
    void TearDown() override
    {
        device_.reset();
        if (camera_.Pid() > 0)
            UnplugUvcCamera(camera_, kUvcControlsModel);
        V4l2Lab::TearDown();
    }

    // A change on the camera's own side (a head button), in place.
    void DeviceValue(const std::string &control, int32_t value)
    {
        const std::string line = control + " " + std::to_string(value);
        ASSERT_TRUE(camera_.Send("value " + line));
        const auto changed = camera_.WaitFor("changed ", 10s);
        ASSERT_TRUE(changed) << camera_.Transcript();
        ASSERT_EQ(*changed, "changed " + line);
    }

    const OnUvcCameraProcessor pinned_;
    int modelIndex_ = -1;
    FixtureProcess camera_;
};

// Timer 1001 reads the button code once per period: the read right after a
// button changed on the camera must see it, through uvcvideo, from the
// camera itself.
TEST_F(V4l2LabUvcControls, HeadButtonsInZoomAndIrisAreSeenByTheNextPoll)
{
    FrameLog log;
    ASSERT_TRUE(device_->start(log.callback(), {}));
    ASSERT_TRUE(log.waitFor(1, 30s)) << "no frame within 30 s\n" << camera_.Transcript();
    const WithCameraDevice withDevice = [&](const std::function<void(CaptureDevice &)> &call) {
        call(*device_);
        return true;
    };

    // Zoom 1, 2 as the two buttons of most heads; Freeze and REC each once
    // per press.
    CameraButtonPolling polling;
    const struct {
        int32_t zoom;
        CameraButtonActions actions;
    } presses[] = {
        {1, {.freeze = true}}, {0, {}}, {2, {.record = true}}, {2, {}}, {0, {}},
        {1, {.freeze = true}}, {0, {}},
    };
    for (const auto &press : presses) {
        SCOPED_TRACE("zoom " + std::to_string(press.zoom));
        ASSERT_NO_FATAL_FAILURE(DeviceValue("zoom", press.zoom));
        const int32_t code = ReadZoomButton(withDevice, 0);
        EXPECT_EQ(code, press.zoom);
        EXPECT_EQ(polling.onCode(code), press.actions);
        const auto read = camera_.WaitFor("read zoom", 10s);
        ASSERT_TRUE(read) << "the camera was not asked\n" << camera_.Transcript();
        EXPECT_EQ(*read, "read zoom " + std::to_string(press.zoom));
    }
    // The iris button: exactly 10 while held.
    for (const auto &[iris, code] : {std::pair{10, 1}, std::pair{9, 0}, std::pair{10, 1}, std::pair{0, 0}}) {
        SCOPED_TRACE("iris " + std::to_string(iris));
        ASSERT_NO_FATAL_FAILURE(DeviceValue("iris", iris));
        EXPECT_EQ(ReadIrisButton(withDevice, 0), code);
    }
    // The same reads of a control the camera does not say it changes come
    // from uvcvideo's cache: brightness changed on the camera is not seen.
    EXPECT_EQ(device_->getProperty(CameraProperty::Brightness), 0);
    ASSERT_NO_FATAL_FAILURE(DeviceValue("brightness", 20));
    EXPECT_EQ(device_->getProperty(CameraProperty::Brightness), 0)
        << "uvcvideo now asks the camera at every read: Zoom and Iris need no auto-update";
    device_->stop();
    EXPECT_FALSE(device_->unplugged());
}

// The program's camera controls (as the dialog and the per-model apply call
// them) on a UVC camera: each setting reaches the camera as the SET_CUR
// requests that the camera records, in their order.
TEST_F(V4l2LabUvcControls, ExposureAndWhiteBalanceReachTheCameraAsItsRequests)
{
    CameraValues values;
    CameraPorts ports;
    ports.hidCameraControl = [] { return false; };
    ports.sampling = [] { return false; };
    ports.deviceOpen = [] { return true; };
    ports.withDevice = [&](const std::function<void(CaptureDevice &)> &call) {
        call(*device_);
        return true;
    };
    ports.writeReport = [](std::span<const uint8_t>) { return false; };
    // Its worker starts here, on the camera's processor too.
    CameraControls controls(values, ports);
    controls.setModel(modelIndex_);

    const auto requests = [&](std::size_t count) {
        std::vector<std::string> sets;
        while (sets.size() < count) {
            const auto line = camera_.WaitFor("set ", 10s);
            if (!line)
                break;
            sets.push_back(line->substr(4));
        }
        return sets;
    };
    const struct {
        CameraProperty property;
        int32_t value;
        int32_t autoFlag;
        std::vector<std::string> requests;
    } cases[] = {
        // Automatic exposure is the camera's aperture priority mode.
        {CameraProperty::Exposure, -6, 1, {"ae-mode 8"}},
        // 2^-7 s in 100 us units; the camera goes manual first.
        {CameraProperty::Exposure, -7, 0, {"ae-mode 1", "exposure 78"}},
        {CameraProperty::Exposure, -13, 0, {"ae-mode 1", "exposure 1"}},
        {CameraProperty::WhiteBalance, 4600, 1, {"wb-auto 1"}},
        {CameraProperty::WhiteBalance, 5200, 0, {"wb-auto 0", "wb-temperature 5200"}},
        {CameraProperty::WhiteBalance, 2800, 0, {"wb-auto 0", "wb-temperature 2800"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.property == CameraProperty::Exposure ? "exposure " : "white balance ") +
                     std::to_string(c.value) + " auto " + std::to_string(c.autoFlag));
        controls.Set(c.property, c.value, c.autoFlag);
        ASSERT_TRUE(controls.worker().waitIdle(30s));
        EXPECT_EQ(requests(c.requests.size()), c.requests) << camera_.Transcript();
    }
    // What the camera holds now reads back through the program.
    EXPECT_EQ(device_->getProperty(CameraProperty::WhiteBalance), 2800);
    EXPECT_EQ(device_->getProperty(CameraProperty::Exposure), -13);
    controls.stop();
}

} // namespace
