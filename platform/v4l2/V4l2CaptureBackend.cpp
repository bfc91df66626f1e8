/*
 * Finds V4L2 video nodes, opens them and streams their frames as BGR on a thread per running
 * device. The backend checks a node and hands its descriptor to a device object, which owns it
 * from then on. Format and rate are set while the device is idle; start() then maps the driver's
 * buffers, queues them and launches the stream loop, which dequeues, converts, calls back and
 * queues again. The loop shares the descriptor, buffers, converter and callbacks with the owner's
 * thread, so these are set before the thread starts and torn down only after stop() has joined it.
 */
#include "platform/v4l2/V4l2CaptureBackend.h"

#include "platform/ThreadPriority.h"
#include "platform/v4l2/V4l2Properties.h"

#include <QDebug>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace divari {

namespace {

// Non-blocking, so that a dequeue with no frame ready returns EAGAIN instead of holding the stream
// thread where it could not see a stop request.
constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
// Frames that fail to dequeue in a row before the device counts as gone.
constexpr int kDequeueFailureLimit = 100;

// Sizes offered for a device that takes any size within limits: the usual
// capture sizes, the known models' among them.
constexpr std::array<std::pair<int, int>, 12> kCommonSizes = {{
    {320, 240},
    {640, 480},
    {720, 480},
    {720, 576},
    {800, 600},
    {1024, 768},
    {1280, 720},
    {1280, 960},
    {1280, 1024},
    {1600, 1200},
    {1920, 1080},
    {3840, 2160},
}};

std::string CardName(const v4l2_capability &cap)
{
    // The field is a fixed array, so the length is bounded by its size and a name that fills it
    // without a terminating zero is not read past.
    const char *card = reinterpret_cast<const char *>(cap.card);
    return std::string(card, strnlen(card, sizeof cap.card));
}

bool CapturesVideo(const v4l2_capability &cap)
{
    // `capabilities` covers the whole physical device, `device_caps` this node alone. Judged by
    // the former, a camera's metadata node would pass as a video node; it is used only where the
    // driver does not fill in the latter.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

// The number N of a name "<prefix>N"; none for any other name.
std::optional<unsigned> NodeNumber(const std::string &name, const std::string &prefix)
{
    // At most nine digits are let through, so the number is at most 999999999 and cannot overflow
    // 32 bits. With the prefix "video", "video10" gives 10, while "video" has no digits and is
    // refused here.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned number = 0;
    const char *first = name.data() + prefix.size();
    const char *last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // The whole rest must be digits: for "video1a" the parse stops at the "a", short of `last`,
    // and the name is refused.
    if (error != std::errc() || end != last || !std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return number;
}

// Names "<prefix>N" of a folder, by ascending N.
std::vector<std::string> NumberedNodes(const std::vector<std::string> &names, const std::string &prefix)
{
    // Sorting on the number rather than the text puts "video2" before "video10"; equal numbers, as
    // in "video1" and "video01", fall back to the order of their names.
    std::vector<std::pair<unsigned, std::string>> numbered;
    for (const std::string &name : names)
        if (const auto number = NodeNumber(name, prefix))
            numbered.emplace_back(*number, name);
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> sorted;
    for (auto &entry : numbered)
        sorted.push_back(std::move(entry.second));
    return sorted;
}

std::string LastComponent(const std::string &path)
{
    // "/dev/video0" gives "video0"; a path without a slash is returned whole.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A USB interface's sysfs name: "<bus>-<port>[.<port>...]:<config>.<interface>".
bool IsUsbInterface(const std::string &name)
{
    // "1-2.3:1.0" passes. The device "1-2.3" has no colon and a PCI address such as "0000:00:14.0"
    // has no dash, so both fail.
    const auto colon = name.find(':');
    const auto dash = name.find('-');
    if (colon == std::string::npos || dash == std::string::npos || dash > colon)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; });
}

bool HasBit(const unsigned long *bits, std::size_t bit)
{
    // The kernel fills key bitmaps as arrays of unsigned long, so the word size matters: with
    // 64-bit longs, bit 212 is bit 20 of word 3. The caller keeps `bit` within the array.
    constexpr std::size_t perLong = 8 * sizeof(unsigned long);
    return (bits[bit / perLong] >> (bit % perLong)) & 1ul;
}

} // namespace

// ---------------------------------------------------------------------------
// Backend

V4l2CaptureBackend::V4l2CaptureBackend(V4l2BackendOptions options)
    : V4l2CaptureBackend(SystemV4l2Ops(), std::move(options))
{
}

// The calls are held by shared pointer because each opened device keeps them too, and so can
// outlive the backend.
V4l2CaptureBackend::V4l2CaptureBackend(V4l2Ops ops, V4l2BackendOptions options)
    : ops_(std::make_shared<const V4l2Ops>(std::move(ops))), options_(std::move(options))
{
}

std::vector<CaptureDeviceInfo> V4l2CaptureBackend::listDevices()
{
    std::vector<CaptureDeviceInfo> devices;
    for (const std::string &name : NumberedNodes(ops_->listFolder(options_.deviceFolder), "video")) {
        const std::string path = options_.deviceFolder + "/" + name;
        // A node that cannot be opened for reading and writing, for want of permission for
        // instance, is left out of the list without a word.
        const int fd = ops_->open(path.c_str(), kOpenFlags);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        int result;
        while ((result = ops_->ioctl(fd, VIDIOC_QUERYCAP, &cap)) < 0 && errno == EINTR) {
        }
        ops_->close(fd);
        // UVC cameras have a metadata node beside the video node.
        if (result == 0 && CapturesVideo(cap))
            devices.push_back({CardName(cap), path});
    }
    return devices;
}

std::unique_ptr<CaptureDevice> V4l2CaptureBackend::open(const CaptureDeviceInfo &device)
{
    // Drops the error number; callers that must tell a busy camera from a missing one use
    // openWithReason().
    return openWithReason(device).device;
}

// Yields either a device or an errno value. Node numbers are handed out anew as cameras come and
// go, so the card name is compared with the one listed, and a mismatch counts as ENODEV.
CaptureBackend::OpenResult V4l2CaptureBackend::openWithReason(const CaptureDeviceInfo &device)
{
    OpenResult opened;
    const int fd = ops_->open(device.id.c_str(), kOpenFlags);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    v4l2_capability cap{};
    int result;
    while ((result = ops_->ioctl(fd, VIDIOC_QUERYCAP, &cap)) < 0 && errno == EINTR) {
    }
    // The node may now belong to another camera.
    if (result != 0 || !CapturesVideo(cap) || CardName(cap) != device.name) {
        // Read before the close, which may overwrite errno.
        opened.error = result != 0 ? errno : ENODEV;
        ops_->close(fd);
        return opened;
    }
    // From here the device owns the descriptor and closes it in its destructor.
    opened.device = std::make_unique<V4l2CaptureDevice>(ops_, options_, device, fd);
    return opened;
}

// ---------------------------------------------------------------------------
// Device

V4l2CaptureDevice::V4l2CaptureDevice(std::shared_ptr<const V4l2Ops> ops, V4l2BackendOptions options,
                                     CaptureDeviceInfo info, int fd)
    : ops_(std::move(ops)), options_(std::move(options)), info_(std::move(info)), fd_(fd)
{
}

V4l2CaptureDevice::~V4l2CaptureDevice()
{
    // The stream thread must be joined before the descriptor it polls is closed. Destroy the
    // device outside its callbacks: on the stream thread stop() only sets a flag and joins
    // nothing.
    stop();
    if (fd_ >= 0)
        ops_->close(fd_);
}

// Repeats a call that a signal interrupted, so callers never see EINTR. On failure errno is that
// of the last try, and start() and setFrameInterval() report it.
int V4l2CaptureDevice::ioctl(unsigned long request, void *arg) const
{
    int result;
    while ((result = ops_->ioctl(fd_, request, arg)) < 0 && errno == EINTR) {
    }
    return result;
}

// Asks the driver each time instead of remembering what setFormat() sent. The bytes per line go
// along because rows may be padded beyond the width.
std::optional<V4l2PixelLayout> V4l2CaptureDevice::readLayout() const
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_G_FMT, &format) != 0)
        return std::nullopt;
    const v4l2_pix_format &pix = format.fmt.pix;
    return V4l2PixelLayout{pix.pixelformat, static_cast<int>(pix.width), static_cast<int>(pix.height),
                           pix.bytesperline};
}

std::vector<CaptureFormat> V4l2CaptureDevice::formats()
{
    // Filled in the driver's order, which chooseConvertibleFormat() follows when several formats
    // share a size. A format the driver lists twice is offered once.
    std::vector<CaptureFormat> offered;
    const auto offer = [&offered](const CaptureFormat &format) {
        if (std::find(offered.begin(), offered.end(), format) == offered.end())
            offered.push_back(format);
    };
    const std::optional<V4l2PixelLayout> current = readLayout();
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver ends the list by failing the first index past its last entry, so a failure here
    // is the normal way out.
    for (description.index = 0; ioctl(VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        const uint32_t fourcc = description.pixelformat;
        // Only what can be delivered as BGR: the exact-size choice takes the
        // first format of the size, whatever its compression.
        if (!V4l2FrameConverter::Supports(fourcc))
            continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = fourcc;
        for (size.index = 0;; ++size.index) {
            if (ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
                // A driver that does not list sizes still captures at its current one.
                if (size.index == 0 && current && current->width > 0 && current->height > 0)
                    offer({fourcc, current->width, current->height});
                break;
            }
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                offer({fourcc, static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
                continue;
            }
            // Stepwise or continuous: any size on the grid within the limits.
            const v4l2_frmsize_stepwise &range = size.stepwise;
            // The lower bound is tested before the unsigned subtraction, which would wrap below
            // it, and a step of 0 never reaches the modulo. With a minimum of 32 and a step of 16,
            // 480 fits (448 is 28 steps) and 1080 does not (1048 leaves 8).
            const auto fits = [&range](uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
                return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
            };
            for (const auto &[width, height] : kCommonSizes) {
                const auto w = static_cast<uint32_t>(width);
                const auto h = static_cast<uint32_t>(height);
                if (fits(w, range.min_width, range.max_width, range.step_width) &&
                    fits(h, range.min_height, range.max_height, range.step_height))
                    offer({fourcc, width, height});
            }
            // The current size may be missing from the common ones. It is known to work only with
            // the pixel format now set, hence the comparison.
            if (current && current->fourcc == fourcc && current->width > 0 && current->height > 0)
                offer({fourcc, current->width, current->height});
            // A range is reported as a single entry, so there is no next index to ask for.
            break;
        }
    }
    return offered;
}

bool V4l2CaptureDevice::setFormat(const CaptureFormat &wanted)
{
    // A driver does not change the format under allocated buffers, so a running stream must be
    // stopped first.
    if (streaming_ || wanted.width <= 0 || wanted.height <= 0 || !V4l2FrameConverter::Supports(wanted.fourcc))
        return false;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(wanted.width);
    format.fmt.pix.height = static_cast<uint32_t>(wanted.height);
    format.fmt.pix.pixelformat = wanted.fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (ioctl(VIDIOC_S_FMT, &format) != 0)
        return false;
    // Drivers adjust what they cannot do instead of refusing it.
    return static_cast<int>(format.fmt.pix.width) == wanted.width &&
           static_cast<int>(format.fmt.pix.height) == wanted.height && format.fmt.pix.pixelformat == wanted.fourcc;
}

CaptureFormat V4l2CaptureDevice::currentFormat()
{
    const auto layout = readLayout();
    if (!layout)
        return {};
    return {layout->fourcc, layout->width, layout->height};
}

// Intervals are seconds per frame, so the shortest is the highest rate: 1/30 is shorter than 1/5.
// A driver lists either single intervals or one range; the range ends the loop. A driver that
// lists nothing leaves the result as constructed.
FrameRates V4l2CaptureDevice::frameRates(const CaptureFormat &format)
{
    FrameRates rates;
    v4l2_frmivalenum interval{};
    interval.pixel_format = format.fourcc;
    interval.width = static_cast<uint32_t>(format.width);
    interval.height = static_cast<uint32_t>(format.height);
    for (interval.index = 0; ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            rates.discrete.push_back({interval.discrete.numerator, interval.discrete.denominator});
            continue;
        }
        rates.shortest = {interval.stepwise.min.numerator, interval.stepwise.min.denominator};
        rates.longest = {interval.stepwise.max.numerator, interval.stepwise.max.denominator};
        break;
    }
    return rates;
}

// Succeeds only if the rate read back lies within half a percent of the wanted one. For 30 fps
// that allows 0.15 either way, so 30000/1001 (29.97) passes and 25 does not.
bool V4l2CaptureDevice::setFrameInterval(FrameInterval wanted)
{
    if (streaming_ || !wanted.known())
        return false;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const bool settable =
        ioctl(VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME);
    std::string refusal;
    if (!settable) {
        refusal = "it has no frame rate to set";
    } else {
        // Cleared after the query, so that only the type and the wanted interval are sent and
        // nothing the driver reported goes back to it.
        parm = {};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = {wanted.numerator, wanted.denominator};
        if (ioctl(VIDIOC_S_PARM, &parm) != 0)
            refusal = std::string("VIDIOC_S_PARM: ") + std::strerror(errno);
    }
    // What the driver made of it: it takes the nearest rate it has.
    const FrameInterval now = currentFrameInterval();
    if (refusal.empty() && now.known() && std::abs(now.fps() - wanted.fps()) <= 0.005 * wanted.fps())
        return true;
    if (refusal.empty())
        refusal =
            "it streams at " + (now.known() ? std::to_string(now.fps()) : std::string("an unknown rate"));
    // Said once per device object, however often the rate is tried; the note on refused frames
    // comes once per stream instead.
    if (!rateNoted_) {
        rateNoted_ = true;
        note(info_.name + " (" + info_.id + ") keeps its own frame rate instead of " +
             std::to_string(wanted.fps()) + " fps: " + refusal);
    }
    return false;
}

FrameInterval V4l2CaptureDevice::currentFrameInterval()
{
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_G_PARM, &parm) != 0)
        return {};
    return {parm.parm.capture.timeperframe.numerator, parm.parm.capture.timeperframe.denominator};
}

// Also called from the stream thread, so a log function given in the options must allow calls from
// there.
void V4l2CaptureDevice::note(const std::string &text) const
{
    if (options_.log)
        options_.log(text);
    else
        qWarning().noquote() << QString::fromStdString(text);
}

bool V4l2CaptureDevice::chooseConvertibleFormat()
{
    // Taken before the loop, since each setFormat() may alter the device even when it returns
    // false. Formats the driver will not take exactly are passed over for the next of the same
    // size.
    const CaptureFormat now = currentFormat();
    for (const CaptureFormat &format : formats())
        if (format.width == now.width && format.height == now.height && setFormat(format))
            return true;
    return false;
}

bool V4l2CaptureDevice::start(FrameCallback onFrame, StillCallback onStill)
{
    // Set ahead for the early return below. A stream stopped from a callback still counts as
    // running here, and gives EBUSY, until the owner calls stop() again.
    startError_ = unplugged_ ? ENODEV : EBUSY;
    if (streaming_ || fd_ < 0 || unplugged_)
        return false;
    startError_ = 0;
    std::optional<V4l2PixelLayout> layout = readLayout();
    // A camera left in a format that cannot be converted: take a convertible
    // one of the same size.
    if (layout && !V4l2FrameConverter::Supports(layout->fourcc) && chooseConvertibleFormat())
        layout = readLayout();
    if (!layout) {
        startError_ = errno;
        return false;
    }
    // Kept local until the stream runs, so that a failed start leaves no half-prepared converter
    // in the object. The format must be final by now, because the buffers requested next are sized
    // for it.
    auto converter = std::make_unique<V4l2FrameConverter>(options_.framePath);
    if (!converter->configure(*layout)) {
        // A pixel format the program cannot convert.
        startError_ = EINVAL;
        return false;
    }

    v4l2_requestbuffers request{};
    request.count = options_.bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ioctl(VIDIOC_REQBUFS, &request) != 0) {
        // EBUSY: another program streams the device.
        startError_ = errno;
        return false;
    }
    // The driver writes back how many buffers it granted, which may differ from the number asked
    // for; the code below goes by the granted count.
    if (request.count == 0) {
        startError_ = ENOMEM;
        return false;
    }
    // Entries start out null, so that releaseBuffers() can clean up after a failure midway: if the
    // third of four mappings fails, it unmaps the first two and skips the rest.
    buffers_.assign(request.count, MappedBuffer{});
    bool ready = true;
    for (uint32_t index = 0; ready && index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (ioctl(VIDIOC_QUERYBUF, &buffer) != 0) {
            ready = false;
            break;
        }
        void *data = ops_->mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
        if (data == MAP_FAILED) {
            ready = false;
            break;
        }
        // Recorded before queueing, so that a buffer the driver refuses to queue is still
        // unmapped.
        buffers_[index] = {data, buffer.length};
        ready = ioctl(VIDIOC_QBUF, &buffer) == 0;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!ready || ioctl(VIDIOC_STREAMON, &type) != 0) {
        // Saved first, because the calls in releaseBuffers() may overwrite errno.
        startError_ = errno;
        releaseBuffers();
        return false;
    }

    converter_ = std::move(converter);
    onFrame_ = std::move(onFrame);
    onStill_ = std::move(onStill);
    // Has to come before the thread starts, as the loop reads the button's descriptor without a
    // lock. A camera without a button streams all the same.
    openStillButton();
    refusalNoted_ = false;
    // Cleared before the thread exists: a flag left over from the last stop() would end the new
    // loop at once.
    stopRequested_ = false;
    streaming_ = true;
    thread_ = std::thread(&V4l2CaptureDevice::streamLoop, this);
    return true;
}

void V4l2CaptureDevice::stop()
{
    // Called from a callback: the thread ends after it returns; the next
    // stop() or the destructor finishes the rest. Only the owner's thread
    // touches thread_.
    if (streamThread_.load() == std::this_thread::get_id()) {
        stopRequested_ = true;
        return;
    }
    // A loop that ended by itself, after an unplug for instance, still has to be joined. The join
    // waits for the frame in hand and at most about one poll timeout more.
    if (thread_.joinable()) {
        stopRequested_ = true;
        thread_.join();
    }
    if (!streaming_)
        return;
    // Streaming ends before the buffers are unmapped, so that the driver is no longer filling
    // them. The callbacks and the converter may go because the thread that used them has been
    // joined.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ioctl(VIDIOC_STREAMOFF, &type);
    releaseBuffers();
    if (stillFd_ >= 0) {
        ops_->close(stillFd_);
        stillFd_ = -1;
    }
    stillButtonPath_.clear();
    onFrame_ = nullptr;
    onStill_ = nullptr;
    converter_.reset();
    streaming_ = false;
}

void V4l2CaptureDevice::releaseBuffers()
{
    // Nothing was requested, or it has been released already. Otherwise the mappings go before the
    // request for zero buffers, since a driver may refuse to free buffers that are still mapped.
    if (buffers_.empty())
        return;
    for (const MappedBuffer &buffer : buffers_)
        if (buffer.data)
            ops_->munmap(buffer.data, buffer.length);
    buffers_.clear();
    // Frees the driver's buffers, so that the format can change again.
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    ioctl(VIDIOC_REQBUFS, &request);
}

// Runs until a stop request or until the device fails. When it ends by itself it cleans up
// nothing: `streaming_` stays true, and the buffers stay mapped, until the owner calls stop().
void V4l2CaptureDevice::streamLoop()
{
    // Lets stop() recognise a call made from within a callback, where joining would mean the
    // thread waiting for itself.
    streamThread_ = std::this_thread::get_id();
    // Frames are decoded and handed on here: ahead of the writers and the
    // window, unless the plain path keeps every thread at normal priority.
    if (options_.framePath.raisesPriority())
        RaiseThreadPriority();
    int failures = 0;
    while (!stopRequested_) {
        std::array<pollfd, 2> fds{};
        fds[0] = {fd_, POLLIN, 0};
        nfds_t count = 1;
        if (stillFd_ >= 0) {
            fds[1] = {stillFd_, POLLIN, 0};
            count = 2;
        }
        // The timeout bounds how long a stop request goes unnoticed while the camera sends
        // nothing.
        const int ready = ops_->poll(fds.data(), count, options_.pollTimeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue; // a stalled camera: keep waiting, stop() may come
        // The button is served before the frame of the same wake-up, so onStill_ runs ahead of
        // that onFrame_. Its descriptor may be closed in here, and the next round then polls the
        // camera alone.
        if (count == 2 && fds[1].revents != 0)
            handleStillButton();
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            unplugged_ = true;
            break;
        }
        if (!(fds[0].revents & POLLIN))
            continue;

        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (ioctl(VIDIOC_DQBUF, &buffer) != 0) {
            // No frame was ready after all; this does not count towards the failure limit.
            if (errno == EAGAIN)
                continue;
            // ENODEV and ENXIO mean the device is gone and end the loop at once. Other errors must
            // come 100 times in a row; a single good dequeue after 99 of them starts the count
            // again.
            if (errno == ENODEV || errno == ENXIO || ++failures >= kDequeueFailureLimit) {
                unplugged_ = true;
                break;
            }
            continue;
        }
        failures = 0;
        if (buffer.index >= buffers_.size())
            continue;
        const MappedBuffer &mapped = buffers_[buffer.index];
        // Never past the mapping, whatever the driver says it filled.
        const std::size_t size = std::min<std::size_t>(buffer.bytesused, mapped.length);
        const bool damaged = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
        if (!damaged && converter_->convert(static_cast<const uint8_t *>(mapped.data), size)) {
            // Asked again because a stop may have come during the conversion. The callback runs on
            // this thread while the buffer is still out of the driver's queue, so a slow one
            // leaves the driver fewer buffers to fill.
            if (onFrame_ && !stopRequested_)
                onFrame_(converter_->frame());
        } else if (!refusalNoted_) {
            // Once a stream: a camera whose every frame is refused shows
            // nothing, and this says why.
            refusalNoted_ = true;
            note(info_.name + " (" + info_.id + ") frame refused: " +
                 (damaged ? std::string("the driver marked it damaged") : converter_->refusal()));
        }
        // The buffer goes back whether its frame was delivered, damaged or refused; without this
        // the driver would run out of buffers and the picture would stop.
        if (ioctl(VIDIOC_QBUF, &buffer) != 0 && (errno == ENODEV || errno == ENXIO)) {
            unplugged_ = true;
            break;
        }
    }
    // The system may give an ended thread's id to a new one, and stop() called on that thread
    // would take itself for the stream thread and never join.
    streamThread_ = std::thread::id();
}

// ---------------------------------------------------------------------------
// Still button

std::string V4l2CaptureDevice::findStillButton() const
{
    // A path set in the options wins over the search and is not checked for a camera key.
    if (!options_.stillButtonDevice.empty())
        return options_.stillButtonDevice;
    const std::string node = LastComponent(info_.id);
    std::string device = ops_->resolvePath(options_.sysfsFolder + "/class/video4linux/" + node + "/device");
    if (device.empty())
        return {};
    // The camera's button belongs to the USB device, beside the video interface.
    if (IsUsbInterface(LastComponent(device)))
        device = device.substr(0, device.rfind('/'));
    const std::string inputClass = options_.sysfsFolder + "/class/input";
    for (const std::string &name : NumberedNodes(ops_->listFolder(inputClass), "event")) {
        const std::string sysPath = ops_->resolvePath(inputClass + "/" + name);
        // The added slash keeps a neighbour out: ".../1-2" alone would also match a device below
        // ".../1-20".
        if (sysPath.compare(0, device.size() + 1, device + "/") != 0)
            continue;
        const std::string path = options_.deviceFolder + "/input/" + name;
        const int fd = ops_->open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // One bit per key code up to KEY_MAX, rounded up to whole longs: 767 / 64 + 1 makes 12
        // longs of 64 bits. The key test passes over other input devices of the same camera, such
        // as a microphone's volume keys.
        std::array<unsigned long, KEY_MAX / (8 * sizeof(unsigned long)) + 1> keys{};
        const bool camera = ops_->ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys.data()) >= 0 &&
                            HasBit(keys.data(), KEY_CAMERA);
        ops_->close(fd);
        if (camera)
            return path;
    }
    return {};
}

void V4l2CaptureDevice::openStillButton()
{
    const std::string path = findStillButton();
    if (path.empty())
        return;
    stillFd_ = ops_->open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The path is kept only when the button really opened, and stop() clears it.
    if (stillFd_ >= 0)
        stillButtonPath_ = path;
}

void V4l2CaptureDevice::handleStillButton()
{
    // Reads up to 16 events a call. If more are waiting the descriptor stays readable, and the
    // next poll returns at once for the rest.
    std::array<input_event, 16> events{};
    ssize_t got;
    while ((got = ops_->read(stillFd_, events.data(), sizeof events)) < 0 && errno == EINTR) {
    }
    if (got < 0 && errno == EAGAIN)
        return;
    if (got <= 0) {
        // The button is gone; the picture may go on.
        ops_->close(stillFd_);
        // Marks the descriptor as closed, so that the loop stops polling it and stop() does not
        // close it a second time.
        stillFd_ = -1;
        return;
    }
    const std::size_t count = static_cast<std::size_t>(got) / sizeof(input_event);
    for (std::size_t i = 0; i < count; ++i) {
        const input_event &event = events[i];
        // Value 1 is the press; the release (0) and the repeats of a held key (2) are passed over,
        // so one push takes one still.
        if (event.type == EV_KEY && event.code == KEY_CAMERA && event.value == 1 && onStill_)
            onStill_();
    }
}

// ---------------------------------------------------------------------------
// Properties

bool V4l2CaptureDevice::setControl(uint32_t id, int32_t value) const
{
    v4l2_control control{id, value};
    return ioctl(VIDIOC_S_CTRL, &control) == 0;
}

std::optional<int32_t> V4l2CaptureDevice::getControl(uint32_t id) const
{
    v4l2_control control{id, 0};
    // A failed read gives no value rather than 0, which many controls use as a real setting.
    if (ioctl(VIDIOC_G_CTRL, &control) != 0)
        return std::nullopt;
    return control.value;
}

bool V4l2CaptureDevice::hasControl(uint32_t id) const
{
    v4l2_queryctrl query{};
    query.id = id;
    // A driver may list a control and flag it as disabled; that counts as not having it.
    return ioctl(VIDIOC_QUERYCTRL, &query) == 0 && !(query.flags & V4L2_CTRL_FLAG_DISABLED);
}

bool V4l2CaptureDevice::inRange(uint32_t id, int64_t value) const
{
    v4l2_queryctrl query{};
    query.id = id;
    // Checks the limits only, not the control's step. An unknown or disabled control has no range,
    // so every value is refused.
    return ioctl(VIDIOC_QUERYCTRL, &query) == 0 && !(query.flags & V4L2_CTRL_FLAG_DISABLED) &&
           value >= query.minimum && value <= query.maximum;
}

bool V4l2CaptureDevice::menuOffers(uint32_t id, int64_t value) const
{
    v4l2_queryctrl query{};
    query.id = id;
    if (ioctl(VIDIOC_QUERYCTRL, &query) != 0 || value < query.minimum || value > query.maximum)
        return false;
    // A menu may have gaps between its limits: with a range of 0 to 3 and only entries 1 and 3
    // offered, 2 passes the range test and fails here.
    v4l2_querymenu item{};
    item.id = id;
    item.index = static_cast<uint32_t>(value);
    return ioctl(VIDIOC_QUERYMENU, &item) == 0;
}

bool V4l2CaptureDevice::setExposureMode(PropertyMode mode) const
{
    if (mode == PropertyMode::Manual)
        return setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
    // UVC cameras call their automatic exposure "aperture priority".
    for (const int automatic : {V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_AUTO})
        if (menuOffers(V4L2_CID_EXPOSURE_AUTO, automatic))
            return setControl(V4L2_CID_EXPOSURE_AUTO, automatic);
    return false;
}

bool V4l2CaptureDevice::setProperty(CameraProperty property, int32_t value, PropertyMode mode)
{
    const std::optional<V4l2PropertyControl> control = V4l2ControlFor(property);
    if (!control || fd_ < 0)
        return false;
    const bool exposure = property == CameraProperty::Exposure;
    // `value` is not used in automatic mode. A mode control of 0 in the table means the property
    // has no automatic mode.
    if (mode == PropertyMode::Auto) {
        // The camera chooses the value itself.
        if (control->modeControl == 0)
            return false;
        return exposure ? setExposureMode(mode) : setControl(control->modeControl, 1);
    }
    // The kernel clamps a value outside the control's range instead of
    // refusing it: a table value the camera lacks (a gamma or zoom of 0)
    // would set the camera's extreme. Such a value leaves the camera alone.
    const int32_t sent = exposure ? ExposureToV4l2Units(value) : value;
    // Tested before the mode is touched, so that a refused value also leaves an automatic mode
    // running.
    if (!inRange(control->valueControl, sent))
        return false;
    // A camera without the automatic mode is always manual.
    if (control->modeControl != 0 && hasControl(control->modeControl)) {
        if (exposure)
            setExposureMode(mode);
        else
            setControl(control->modeControl, 0);
    }
    return setControl(control->valueControl, sent);
}

bool V4l2CaptureDevice::pushWhiteBalance()
{
    if (fd_ < 0)
        return false;
    if (hasControl(V4L2_CID_DO_WHITE_BALANCE))
        return setControl(V4L2_CID_DO_WHITE_BALANCE, 1);
    // Without the one-push command, a manual temperature of 0 where the
    // camera's range has it; elsewhere nothing.
    return setProperty(CameraProperty::WhiteBalance, 0, PropertyMode::Manual);
}

std::optional<int32_t> V4l2CaptureDevice::getProperty(CameraProperty property)
{
    const std::optional<V4l2PropertyControl> control = V4l2ControlFor(property);
    if (!control || fd_ < 0)
        return std::nullopt;
    // Exposure is converted back from the driver's units, the reverse of setProperty(), so that
    // callers see the same scale both ways.
    const std::optional<int32_t> value = getControl(control->valueControl);
    if (value && property == CameraProperty::Exposure)
        return ExposureFromV4l2Units(*value);
    return value;
}

} // namespace divari
