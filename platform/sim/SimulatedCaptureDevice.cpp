#include "platform/sim/SimulatedCaptureDevice.h"

#include "platform/ThreadPriority.h"
#include "platform/sim/FrameStamp.h"
#include "platform/sim/PictureAdjustment.h"
#include "platform/sim/SimulatedCamera.h"

#include <opencv2/imgcodecs.hpp>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace divari {

namespace {

// The Iris value by which some camera heads report their first button.
constexpr int32_t kIrisHeadButton = 10;

// The generic capture boxes' button marker: one pixel of pure dark red two
// rows above the bottom, 5 columns in from the right above 480 lines, 2 at
// 480 or fewer. Red 80 counts as a marker at every height.
void DrawButtonMarker(cv::Mat &bgr)
{
    const int inset = bgr.rows > 480 ? 5 : 2;
    if (bgr.rows < 2 || bgr.cols < inset)
        return;
    bgr.at<cv::Vec3b>(bgr.rows - 2, bgr.cols - inset) = cv::Vec3b(0, 0, 80);
}

} // namespace

struct SimulatedCaptureDevice::Stream {
    FrameCallback onFrame;
    StillCallback onStill;
    std::shared_ptr<const TissueLoop> loop;
    std::shared_ptr<const JpegLoop> jpeg; // null: frames are copied, not decoded
    double fps = 30.0;
};

SimulatedCaptureDevice::SimulatedCaptureDevice(std::shared_ptr<SimulatedCamera> camera, uint64_t unplugCount,
                                               bool preferMjpeg, std::shared_ptr<SimulatedClock> clock)
    : camera_(std::move(camera))
    , clock_(clock ? std::move(clock) : std::make_shared<SteadySimulatedClock>())
    , unplugCount_(unplugCount)
{
    for (const ResolutionEntry &mode : camera_->modes()) {
        const CaptureFormat mjpeg{V4L2_PIX_FMT_MJPEG, mode.nWidth, mode.nHeight};
        const CaptureFormat yuyv{V4L2_PIX_FMT_YUYV, mode.nWidth, mode.nHeight};
        formats_.push_back(preferMjpeg ? mjpeg : yuyv);
        formats_.push_back(preferMjpeg ? yuyv : mjpeg);
        rates_.insert(rates_.end(), 2, mode.dFps > 0.0 ? mode.dFps : 30.0);
    }
}

SimulatedCaptureDevice::~SimulatedCaptureDevice()
{
    stop();
}

const CaptureDeviceInfo &SimulatedCaptureDevice::info() const
{
    return camera_->info();
}

std::vector<CaptureFormat> SimulatedCaptureDevice::formats()
{
    return formats_;
}

bool SimulatedCaptureDevice::setFormat(const CaptureFormat &format)
{
    const auto found = std::find(formats_.begin(), formats_.end(), format);
    if (found == formats_.end())
        return false;
    {
        std::lock_guard lock(camera_->mutex);
        // Like a real device: gone, or busy while it streams.
        if (goneLocked() || camera_->streamer == this)
            return false;
    }
    current_ = static_cast<std::size_t>(found - formats_.begin());
    return true;
}

CaptureFormat SimulatedCaptureDevice::currentFormat()
{
    return formats_[current_];
}

bool SimulatedCaptureDevice::start(FrameCallback onFrame, StillCallback onStill)
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(camera_->mutex);
            if (camera_->streamer == this)
                return false; // already streaming
        }
        // The last stream ended by itself (the camera was unplugged).
        thread_.join();
    }
    {
        std::lock_guard lock(camera_->mutex);
        if (goneLocked() || camera_->streamer != nullptr || camera_->busy) {
            startError_ = goneLocked() ? ENODEV : EBUSY;
            return false;
        }
        startError_ = 0;
        camera_->streamer = this;
        camera_->pendingStills = 0;
        stopRequested_ = false;
        streamingThread_ = {};
    }

    const CaptureFormat format = formats_[current_];
    Stream stream;
    stream.onFrame = std::move(onFrame);
    stream.onStill = std::move(onStill);
    stream.fps = rates_[current_];
    stream.loop = camera_->tissueLoop(format.width, format.height);
    if (format.fourcc == V4L2_PIX_FMT_MJPEG)
        stream.jpeg = camera_->jpegLoop(format.width, format.height);
    if (stream.loop->frameCount() == 0 || (format.fourcc == V4L2_PIX_FMT_MJPEG && !stream.jpeg)) {
        std::lock_guard lock(camera_->mutex);
        camera_->streamer = nullptr;
        return false;
    }
    thread_ = std::thread(&SimulatedCaptureDevice::run, this, std::move(stream));
    return true;
}

void SimulatedCaptureDevice::stop()
{
    {
        std::lock_guard lock(camera_->mutex);
        stopRequested_ = true;
        // Called from one of our own callbacks: the stream ends as soon as
        // that callback returns; the thread is joined by the next stop(),
        // start() or the destructor.
        if (camera_->streamer == this && streamingThread_ == std::this_thread::get_id())
            return;
    }
    camera_->wake.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool SimulatedCaptureDevice::unplugged() const
{
    std::lock_guard lock(camera_->mutex);
    return goneLocked();
}

bool SimulatedCaptureDevice::setProperty(CameraProperty property, int32_t value, PropertyMode)
{
    std::lock_guard lock(camera_->mutex);
    if (goneLocked())
        return false;
    camera_->properties[property] = value;
    ++camera_->propertiesVersion;
    return true;
}

bool SimulatedCaptureDevice::pushWhiteBalance()
{
    std::lock_guard lock(camera_->mutex);
    if (goneLocked())
        return false;
    ++camera_->whiteBalancePushes;
    return true;
}

std::optional<int32_t> SimulatedCaptureDevice::getProperty(CameraProperty property)
{
    std::lock_guard lock(camera_->mutex);
    if (goneLocked())
        return std::nullopt;
    if (camera_->headButton != 0 && property == CameraProperty::Zoom)
        return camera_->headButton;
    if (camera_->headButton == 1 && property == CameraProperty::Iris)
        return kIrisHeadButton;
    const auto found = camera_->properties.find(property);
    if (found != camera_->properties.end())
        return found->second;
    return camera_->defaultValue(property);
}

bool SimulatedCaptureDevice::goneLocked() const
{
    return !camera_->plugged || camera_->unplugCount != unplugCount_;
}

// Unless asked (setRaisesPriority), unlike a real camera's streaming thread
// this one keeps normal priority: it stands in for the camera in tests,
// where a thread slowed by a sanitizer would otherwise hold a core from the
// test itself.
void SimulatedCaptureDevice::run(Stream stream)
{
    if (raisesPriority_)
        RaiseThreadPriority();
    using Clock = std::chrono::steady_clock;
    const std::chrono::duration<double> period(1.0 / stream.fps);
    // Deadlines are counted from one origin, so waking late never drifts the rate.
    auto deadline = [&period](Clock::time_point origin, int64_t tick) {
        return origin + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(tick));
    };

    const TissueLoop &loop = *stream.loop;
    cv::Mat delivery(loop.frameSize, CV_8UC3);
    Clock::time_point origin = clock_->now();
    int64_t tick = 0;     // frame number since origin
    int64_t position = 0; // frames of the picture shown; it moves on in real time
    bool wasStalled = false;
    // The picture properties as the last frame saw them.
    PictureAdjustment adjustment;
    uint64_t adjustedVersion = 0;
    cv::Mat scratch;
    const int modelIndex = camera_->modelIndex();

    std::unique_lock lock(camera_->mutex);
    streamingThread_ = std::this_thread::get_id();
    for (;;) {
        if (stopRequested_ || goneLocked())
            break;
        if (camera_->pendingStills > 0) {
            // The still button is a separate channel: it works in a stall too.
            const int presses = std::exchange(camera_->pendingStills, 0);
            lock.unlock();
            for (int i = 0; i < presses; ++i)
                if (stream.onStill)
                    stream.onStill();
            lock.lock();
            continue;
        }
        if (camera_->stalled) {
            wasStalled = true;
            camera_->wake.wait(lock);
            continue;
        }
        if (wasStalled) {
            wasStalled = false;
            origin = clock_->now();
            tick = 0;
        }
        const Clock::time_point due = deadline(origin, tick);
        if (clock_->now() < due) {
            clock_->waitUntil(camera_->wake, lock, due);
            continue;
        }
        const bool marker = camera_->marker;
        if (modelIndex >= 0 && camera_->propertiesVersion != adjustedVersion) {
            adjustedVersion = camera_->propertiesVersion;
            adjustment =
                AdjustmentFor(g_CameraModels[static_cast<std::size_t>(modelIndex)], camera_->properties);
        }
        lock.unlock();

        const int index = TissueLoopPosition(position, loop.frameCount());
        if (stream.jpeg)
            cv::imdecode(stream.jpeg->frames[static_cast<std::size_t>(index)], cv::IMREAD_COLOR, &delivery);
        else
            loop.frame(index).copyTo(delivery);
        if (delivery.size() == loop.frameSize && delivery.type() == CV_8UC3) {
            ApplyAdjustment(adjustment, delivery, scratch);
            WriteFrameStamp(delivery, static_cast<uint32_t>(position & 0xFFFF));
            if (marker)
                DrawButtonMarker(delivery);
            FrameBuffer frame;
            frame.data = delivery.data;
            frame.bytes = delivery.step[0] * static_cast<std::size_t>(delivery.rows);
            frame.width = delivery.cols;
            frame.height = delivery.rows;
            frame.stride = delivery.step[0];
            if (stream.onFrame)
                stream.onFrame(frame);
        } else {
            delivery.create(loop.frameSize, CV_8UC3);
        }

        // The next frame is the next one due; those whose time passed while
        // the consumer was busy are lost, as with a real camera.
        const int64_t late = static_cast<int64_t>((clock_->now() - origin) / period);
        const int64_t next = std::max(tick + 1, late);
        position += next - tick;
        tick = next;
        lock.lock();
    }
    if (camera_->streamer == this)
        camera_->streamer = nullptr;
}

} // namespace divari
