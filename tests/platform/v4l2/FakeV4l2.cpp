/*
 * Plays the V4L2 and input device calls in memory, so that capture code can run without a camera.
 * A test adds nodes, inputs and script steps, then hands the callbacks from ops() to the code it
 * exercises. The script is one queue: poll looks at its front step to decide what to report, and
 * the dequeue ioctl or read takes the step it was waiting for. Buffers, the streaming flag and the
 * script belong to the whole fake, not to one descriptor or node. One mutex guards this state, so
 * a test thread may push steps and read counters while a capture thread runs.
 */
#include "FakeV4l2.h"

#include "PollUntil.h"

#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace divari::fake {

namespace {

// Distance between the mmap offsets of neighbouring buffers: VIDIOC_QUERYBUF multiplies by it and
// doMmap divides by it, so buffer 2 sits at 0x200000.
constexpr off_t kOffsetStep = 0x100000;

// Cuts at the last slash, so "/dev/video0" gives "/dev" and "video0". The folder has no trailing
// slash, and listFolder must be asked for it in that form.
std::pair<std::string, std::string> SplitPath(const std::string &path)
{
    const auto slash = path.rfind('/');
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// Bytes in one unpadded row, such as 1280 for YUYV at width 640. Zero means that the format has no
// row length known here, and imageSize then falls back to an estimate.
uint32_t NaturalRow(uint32_t fourcc, int width)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        return static_cast<uint32_t>(width) * 2;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        return static_cast<uint32_t>(width) * 3;
    default:
        return 0;
    }
}

} // namespace

FakeKernel::FakeKernel() = default;

// Adding a path again replaces its node. The name also goes into the folder listing, so the device
// can be found by scanning as well as by opening.
void FakeKernel::addNode(const std::string &path, FakeNode node)
{
    std::lock_guard lock(mutex_);
    nodes_[path] = std::move(node);
    const auto [folder, name] = SplitPath(path);
    folders_[folder].insert(name);
}

void FakeKernel::addInput(const std::string &path, FakeInput input)
{
    std::lock_guard lock(mutex_);
    inputs_[path] = input;
    const auto [folder, name] = SplitPath(path);
    folders_[folder].insert(name);
}

// Makes a name show up in the listing only. Opening it fails with ENOENT unless a node or input is
// added under the same path.
void FakeKernel::addFolderEntry(const std::string &folder, const std::string &name)
{
    std::lock_guard lock(mutex_);
    folders_[folder].insert(name);
}

// The target is used by resolvePath alone. doOpen does not follow links, so the target needs its
// own addNode to be opened.
void FakeKernel::addLink(const std::string &path, const std::string &target)
{
    std::lock_guard lock(mutex_);
    links_[path] = target;
    const auto [folder, name] = SplitPath(path);
    folders_[folder].insert(name);
}

// The lock covers the lookup, not the use of the returned reference. Change the node through it
// only while no other thread is making calls. An unknown path throws.
FakeNode &FakeKernel::node(const std::string &path)
{
    std::lock_guard lock(mutex_);
    return nodes_.at(path);
}

void FakeKernel::push(Step step)
{
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(step));
}

// Leaves the step's flags and byte count at their defaults; push a Step directly to script those.
void FakeKernel::pushFrame(std::vector<uint8_t> bytes)
{
    Step step;
    step.kind = Step::Frame;
    step.bytes = std::move(bytes);
    push(std::move(step));
}

// A frame leaves the script when it is dequeued, so true does not yet mean that the caller has
// finished with the last frame.
bool FakeKernel::scriptDone() const
{
    std::lock_guard lock(mutex_);
    return script_.empty();
}

// The callbacks hold a plain pointer to this object, which must outlive each copy of them.
V4l2Ops FakeKernel::ops()
{
    V4l2Ops ops;
    ops.open = [this](const char *path, int flags) { return doOpen(path, flags); };
    ops.close = [this](int fd) { return doClose(fd); };
    ops.ioctl = [this](int fd, unsigned long request, void *arg) { return doIoctl(fd, request, arg); };
    // Address hint, protection, flags and descriptor are dropped; the offset alone picks the
    // buffer.
    ops.mmap = [this](void *, std::size_t length, int, int, int, off_t offset) { return doMmap(length, offset); };
    ops.munmap = [this](void *addr, std::size_t) { return doMunmap(addr); };
    ops.poll = [this](pollfd *fds, nfds_t count, int timeoutMs) { return doPoll(fds, count, timeoutMs); };
    ops.read = [this](int fd, void *buffer, std::size_t size) { return doRead(fd, buffer, size); };
    ops.listFolder = [this](const std::string &folder) {
        std::lock_guard lock(mutex_);
        const auto it = folders_.find(folder);
        return it == folders_.end() ? std::vector<std::string>{}
                                    : std::vector<std::string>(it->second.begin(), it->second.end());
    };
    ops.resolvePath = [this](const std::string &path) {
        std::lock_guard lock(mutex_);
        const auto it = links_.find(path);
        // An empty string tells the caller that the path is not a link.
        return it == links_.end() ? std::string() : it->second;
    };
    return ops;
}

// Successful opens in order, including those closed since. Like the other list getters it returns
// a copy, which stays valid after the lock is released.
std::vector<std::string> FakeKernel::opened() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

// Descriptors open right now; 0 shows that each open was matched by a close.
int FakeKernel::openCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(fds_.size());
}

// Failed requests are listed too, because doIoctl logs before it checks anything.
std::vector<unsigned long> FakeKernel::requests() const
{
    std::lock_guard lock(mutex_);
    return requestLog_;
}

int FakeKernel::requestCount(unsigned long request) const
{
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(request);
    return it == requests_.end() ? 0 : it->second;
}

// Holds the values after clamping, not the ones asked for; refused writes are absent.
std::vector<std::pair<uint32_t, int32_t>> FakeKernel::controlWrites() const
{
    std::lock_guard lock(mutex_);
    return controlWrites_;
}

int FakeKernel::mappedCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(buffers_.begin(), buffers_.end(), [](const Buffer &b) { return b.mapped; }));
}

// Counts polls that went through the nap and reported nothing. A poll that drops an unheard key
// press also returns 0 but is not counted.
int FakeKernel::emptyPolls() const
{
    std::lock_guard lock(mutex_);
    return emptyPolls_;
}

int FakeKernel::lastPollTimeout() const
{
    std::lock_guard lock(mutex_);
    return lastPollTimeout_;
}

bool FakeKernel::streaming() const
{
    std::lock_guard lock(mutex_);
    return streaming_;
}

// Follows the system call convention, so callers can write return fail(code) and the code under
// test finds the reason in errno.
int FakeKernel::fail(int error) const
{
    errno = error;
    return -1;
}

// A row length set on the node wins over the natural one. YUYV at 640x480 gives 1280 * 480 =
// 614400, and 645120 with rows padded to 1344. Formats without a row length get two bytes per
// pixel.
uint32_t FakeKernel::imageSize(const FakeNode &node) const
{
    const uint32_t row = node.bytesPerLine ? node.bytesPerLine : NaturalRow(node.fourcc, node.width);
    return row ? row * static_cast<uint32_t>(node.height) : static_cast<uint32_t>(node.width * node.height * 2);
}

int FakeKernel::doOpen(const char *path, int)
{
    std::lock_guard lock(mutex_);
    const std::string p = path;
    const bool input = inputs_.count(p) != 0;
    const auto node = nodes_.find(p);
    // The node iterator may be read only when the path is not an input, since it can be the end
    // iterator otherwise.
    if (!input && node == nodes_.end())
        return fail(ENOENT);
    if (!input && node->second.openFails)
        return fail(EBUSY);
    // Reached only by opens that succeed, so ENOENT and EBUSY attempts leave no trace in opened().
    opened_.push_back(p);
    const int fd = nextFd_++;
    fds_[fd] = {p, input};
    return fd;
}

// Forgets the descriptor and nothing else: streaming and buffers stay as they are, so a caller has
// to stop and release them itself. Closing twice gives EBADF.
int FakeKernel::doClose(int fd)
{
    std::lock_guard lock(mutex_);
    return fds_.erase(fd) ? 0 : fail(EBADF);
}

// Logs the request, then sorts it by descriptor kind. Input descriptors are answered before the
// gone_ check, so the button still responds after the camera has vanished.
int FakeKernel::doIoctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard lock(mutex_);
    ++requests_[request];
    requestLog_.push_back(request);
    const auto open = fds_.find(fd);
    if (open == fds_.end())
        return fail(EBADF);
    if (open->second.input) {
        const FakeInput &input = inputs_.at(open->second.path);
        // This is EVIOCGBIT(EV_KEY, size). The caller's buffer size is encoded in the request
        // number, so type and number are compared separately instead of the whole value.
        if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) == 0x20 + EV_KEY) {
            const std::size_t size = _IOC_SIZE(request);
            auto *bits = static_cast<uint8_t *>(arg);
            std::memset(bits, 0, size);
            // KEY_CAMERA is 212, which is bit 4 of byte 26. A buffer of 26 bytes or fewer has no
            // room for it, and the bit is left out.
            if (input.cameraKey && KEY_CAMERA / 8 < size)
                bits[KEY_CAMERA / 8] |= static_cast<uint8_t>(1u << (KEY_CAMERA % 8));
            return static_cast<int>(size);
        }
        return fail(ENOTTY);
    }
    if (gone_)
        return fail(ENODEV);
    return videoIoctl(nodes_.at(open->second.path), request, arg);
}

// Runs with mutex_ already held by doIoctl, so it must not call the public methods, which lock
// again. Each case casts arg to the struct that belongs to its request.
int FakeKernel::videoIoctl(FakeNode &node, unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        *cap = {};
        // Copies the name without a terminator; a shorter name ends in the zeros written just
        // before.
        std::memcpy(cap->card, node.card.data(), std::min(node.card.size(), sizeof cap->card));
        cap->capabilities = node.capabilities;
        cap->device_caps = node.deviceCaps;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto *description = static_cast<v4l2_fmtdesc *>(arg);
        // EINVAL past the last index is how V4L2 enumerations end, so a caller counts up from 0
        // until it sees it.
        if (description->index >= node.formats.size())
            return fail(EINVAL);
        description->pixelformat = node.formats[description->index].fourcc;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *size = static_cast<v4l2_frmsizeenum *>(arg);
        if (!node.listsSizes)
            return fail(ENOTTY);
        const auto format = std::find_if(node.formats.begin(), node.formats.end(),
                                         [&](const FakeFormat &f) { return f.fourcc == size->pixel_format; });
        if (format == node.formats.end())
            return fail(EINVAL);
        if (format->stepwise) {
            // A stepwise range is a single entry, so only index 0 exists.
            if (size->index > 0)
                return fail(EINVAL);
            size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            size->stepwise = *format->stepwise;
            return 0;
        }
        if (size->index >= format->sizes.size())
            return fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = static_cast<uint32_t>(format->sizes[size->index].first);
        size->discrete.height = static_cast<uint32_t>(format->sizes[size->index].second);
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *interval = static_cast<v4l2_frmivalenum *>(arg);
        // Intervals are kept per pixel format; the frame size in the query plays no part.
        const auto listed = node.intervals.find(interval->pixel_format);
        if (listed == node.intervals.end() || interval->index >= listed->second.size())
            return fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = listed->second[interval->index];
        return 0;
    }
    case VIDIOC_S_PARM:
    case VIDIOC_G_PARM: {
        auto *parm = static_cast<v4l2_streamparm *>(arg);
        // Without rate support, setting fails while getting succeeds with an empty answer. The
        // missing V4L2_CAP_TIMEPERFRAME flag is then what tells the caller.
        if (!node.setsRate)
            return request == VIDIOC_S_PARM ? fail(ENOTTY) : (parm->parm.capture = {}, 0);
        if (request == VIDIOC_S_PARM) {
            if (streaming_)
                return fail(EBUSY);
            // Like UVC: the listed interval nearest to the one asked for.
            const v4l2_fract wanted = parm->parm.capture.timeperframe;
            const auto listed = node.intervals.find(node.fourcc);
            // Kept as asked when there is no list to choose from or when a zero in the fraction
            // would break the division below.
            node.interval = wanted;
            if (listed != node.intervals.end() && !listed->second.empty() && wanted.numerator &&
                wanted.denominator) {
                const double asked = double(wanted.numerator) / wanted.denominator;
                // Compares durations in seconds. Asking for 1/25 (0.040) with 1/30 (0.033) and
                // 1/15 (0.067) on offer picks 1/30.
                node.interval = *std::min_element(
                    listed->second.begin(), listed->second.end(), [asked](v4l2_fract a, v4l2_fract b) {
                        return std::abs(double(a.numerator) / a.denominator - asked) <
                               std::abs(double(b.numerator) / b.denominator - asked);
                    });
            }
        }
        // Both requests end here, so a caller that sets a rate reads back the one it really got.
        parm->parm.capture = {};
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = node.interval;
        return 0;
    }
    case VIDIOC_S_FMT: {
        // Allocated buffers block a format change even when nothing streams, because their size
        // came from the old format. Request 0 buffers first.
        if (!buffers_.empty())
            return fail(EBUSY);
        auto *format = static_cast<v4l2_format *>(arg);
        if (node.formats.empty())
            return fail(EINVAL);
        // An unknown pixel format falls back to the first one listed rather than failing, so
        // callers must check the format that comes back.
        auto chosen = std::find_if(node.formats.begin(), node.formats.end(),
                                   [&](const FakeFormat &f) { return f.fourcc == format->fmt.pix.pixelformat; });
        if (chosen == node.formats.end())
            chosen = node.formats.begin();
        const int width = static_cast<int>(format->fmt.pix.width);
        const int height = static_cast<int>(format->fmt.pix.height);
        node.fourcc = chosen->fourcc;
        if (chosen->stepwise) {
            node.width = std::clamp(width, static_cast<int>(chosen->stepwise->min_width),
                                    static_cast<int>(chosen->stepwise->max_width));
            node.height = std::clamp(height, static_cast<int>(chosen->stepwise->min_height),
                                     static_cast<int>(chosen->stepwise->max_height));
        } else if (!chosen->sizes.empty()) {
            const bool offered = std::find(chosen->sizes.begin(), chosen->sizes.end(), std::pair{width, height}) !=
                                 chosen->sizes.end();
            // Like drivers do: the nearest it has instead of a refusal.
            std::tie(node.width, node.height) = offered ? std::pair{width, height} : chosen->sizes.front();
        }
        // A custom row length set on the node before this call is lost; set it afterwards to
        // simulate padding.
        node.bytesPerLine = 0;
        // A new format starts at its default rate.
        if (const auto listed = node.intervals.find(chosen->fourcc);
            listed != node.intervals.end() && !listed->second.empty())
            node.interval = listed->second.front();
        // Setting answers like getting, with the values actually chosen written over the request.
        [[fallthrough]];
    }
    case VIDIOC_G_FMT: {
        auto *format = static_cast<v4l2_format *>(arg);
        format->fmt.pix = {};
        format->fmt.pix.width = static_cast<uint32_t>(node.width);
        format->fmt.pix.height = static_cast<uint32_t>(node.height);
        format->fmt.pix.pixelformat = node.fourcc;
        format->fmt.pix.field = V4L2_FIELD_NONE;
        format->fmt.pix.bytesperline = node.bytesPerLine ? node.bytesPerLine : NaturalRow(node.fourcc, node.width);
        format->fmt.pix.sizeimage = imageSize(node);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *request = static_cast<v4l2_requestbuffers *>(arg);
        if (streaming_)
            return fail(EBUSY);
        // Buffers still mapped cannot be given back.
        if (std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer &b) { return b.mapped; }))
            return fail(EBUSY);
        // Mapped pointers lead straight into these vectors, so clearing has to come after the
        // check above. A count of 0 stops here with no buffers, which is how they are released.
        buffers_.clear();
        // The granted count is written back: asking for 20 yields 8.
        request->count = std::min<uint32_t>(request->count, 8);
        // A bufferLength on the node overrides the computed size. Bytes that no frame has written
        // read as 0xEE.
        const uint32_t length = node.bufferLength ? node.bufferLength : imageSize(node);
        for (uint32_t i = 0; i < request->count; ++i)
            buffers_.push_back({std::vector<uint8_t>(length, 0xEE), false, false});
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        if (buffer->index >= buffers_.size())
            return fail(EINVAL);
        buffer->length = static_cast<uint32_t>(buffers_[buffer->index].memory.size());
        buffer->m.offset = static_cast<uint32_t>(buffer->index * kOffsetStep);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        // A buffer already queued must be dequeued before it can be queued again.
        if (buffer->index >= buffers_.size() || buffers_[buffer->index].queued)
            return fail(EINVAL);
        buffers_[buffer->index].queued = true;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(arg);
        // Never blocks: with no stream or no step it reports EAGAIN, like a descriptor opened
        // non-blocking.
        if (!streaming_ || script_.empty())
            return fail(EAGAIN);
        // A copy, since pop_front destroys the original while its bytes are still needed.
        const Step step = script_.front();
        if (step.kind == Step::DequeueInterrupted) {
            script_.pop_front();
            return fail(EINTR);
        }
        if (step.kind == Step::DequeueGone) {
            script_.pop_front();
            gone_ = true;
            return fail(ENODEV);
        }
        // Poll and key steps are not taken here; they stay in front until doPoll or doRead deals
        // with them.
        if (step.kind != Step::Frame)
            return fail(EAGAIN);
        // Picks the queued buffer with the lowest index, not the one queued first. With none
        // queued the frame stays in the script for a later call.
        const auto queued = std::find_if(buffers_.begin(), buffers_.end(), [](const Buffer &b) { return b.queued; });
        if (queued == buffers_.end())
            return fail(EAGAIN);
        script_.pop_front();
        // The copy is clipped to the buffer, and a short frame leaves the old bytes behind it. The
        // reported size below is not clipped: it is the step's own count, or the full frame size
        // when that is 0.
        std::copy_n(step.bytes.begin(), std::min(step.bytes.size(), queued->memory.size()), queued->memory.begin());
        queued->queued = false;
        buffer->index = static_cast<uint32_t>(queued - buffers_.begin());
        buffer->bytesused = step.bytesUsed ? step.bytesUsed : static_cast<uint32_t>(step.bytes.size());
        buffer->flags = step.flags;
        return 0;
    }
    case VIDIOC_STREAMON:
        // Needs allocated buffers but not queued ones; frames wait until one is queued.
        if (buffers_.empty())
            return fail(EINVAL);
        streaming_ = true;
        return 0;
    case VIDIOC_STREAMOFF:
        streaming_ = false;
        // Stopping takes back each queued buffer, so all must be queued again before the next
        // start. Mappings survive and need their own munmap before the buffers can be released.
        for (Buffer &buffer : buffers_)
            buffer.queued = false;
        return 0;
    case VIDIOC_QUERYCTRL: {
        auto *query = static_cast<v4l2_queryctrl *>(arg);
        const auto control = node.controls.find(query->id);
        if (control == node.controls.end())
            return fail(EINVAL);
        query->minimum = control->second.minimum;
        query->maximum = control->second.maximum;
        // A control with menu entries is reported as a menu, one without as an integer.
        query->type = control->second.menu.empty() ? V4L2_CTRL_TYPE_INTEGER : V4L2_CTRL_TYPE_MENU;
        return 0;
    }
    case VIDIOC_QUERYMENU: {
        auto *item = static_cast<v4l2_querymenu *>(arg);
        const auto control = node.controls.find(item->id);
        if (control == node.controls.end())
            return fail(EINVAL);
        const auto &menu = control->second.menu;
        // Menus may have gaps: with entries 1 and 3, index 2 gives EINVAL and the caller should go
        // on to 3.
        return std::find(menu.begin(), menu.end(), static_cast<int32_t>(item->index)) == menu.end() ? fail(EINVAL) : 0;
    }
    case VIDIOC_G_CTRL: {
        auto *control = static_cast<v4l2_control *>(arg);
        const auto it = node.controls.find(control->id);
        if (it == node.controls.end())
            return fail(EINVAL);
        control->value = it->second.value;
        return 0;
    }
    case VIDIOC_S_CTRL: {
        auto *control = static_cast<v4l2_control *>(arg);
        const auto it = node.controls.find(control->id);
        if (it == node.controls.end())
            return fail(EINVAL);
        const FakeControl &known = it->second;
        // A menu value has to be one of the entries, so it is refused here before any clamping.
        if (!known.menu.empty() && std::find(known.menu.begin(), known.menu.end(), control->value) == known.menu.end())
            return fail(EINVAL);
        // As the kernel does: an integer outside the range is clamped, not refused.
        control->value = std::clamp(control->value, known.minimum, known.maximum);
        // The clamped value goes to the caller, the control and the log alike: 300 in a range of 0
        // to 255 becomes 255 in all three.
        it->second.value = control->value;
        controlWrites_.emplace_back(control->id, control->value);
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

// Turns the offset from VIDIOC_QUERYBUF back into an index: 0x200000 is buffer 2, while 0x200010
// is refused. The pointer leads into the buffer's own memory, so a dequeued frame is visible
// through it without another copy.
void *FakeKernel::doMmap(std::size_t length, off_t offset)
{
    std::lock_guard lock(mutex_);
    const auto index = static_cast<std::size_t>(offset / kOffsetStep);
    if (offset % kOffsetStep != 0 || index >= buffers_.size() || length > buffers_[index].memory.size()) {
        // mmap signals failure with MAP_FAILED instead of -1, so fail() does not fit here.
        errno = EINVAL;
        return MAP_FAILED;
    }
    buffers_[index].mapped = true;
    return buffers_[index].memory.data();
}

// Finds the buffer by its start address alone. Unmapping twice gives EINVAL, as the mapped flag is
// already cleared.
int FakeKernel::doMunmap(void *addr)
{
    std::lock_guard lock(mutex_);
    for (Buffer &buffer : buffers_) {
        if (buffer.memory.data() == addr && buffer.mapped) {
            buffer.mapped = false;
            return 0;
        }
    }
    return fail(EINVAL);
}

// Reports at most one ready descriptor per call, decided by the front of the script. Steps
// therefore happen strictly in order: a key press ahead of a frame holds the frame back until the
// press is read or dropped.
int FakeKernel::doPoll(pollfd *fds, nfds_t count, int timeoutMs)
{
    {
        std::lock_guard lock(mutex_);
        lastPollTimeout_ = timeoutMs;
        for (nfds_t i = 0; i < count; ++i)
            fds[i].revents = 0;
        // Gives the first entry whose descriptor is open here and of the wanted kind; descriptors
        // the fake does not know are skipped.
        const auto find = [&](bool input) -> pollfd * {
            for (nfds_t i = 0; i < count; ++i) {
                const auto open = fds_.find(fds[i].fd);
                if (open != fds_.end() && open->second.input == input)
                    return &fds[i];
            }
            return nullptr;
        };
        pollfd *video = find(false);
        // Once the device is gone this comes before the script, so later steps cannot make it look
        // alive again.
        if (gone_ && video) {
            video->revents = POLLERR | POLLHUP;
            return 1;
        }
        if (!script_.empty()) {
            const Step &step = script_.front();
            switch (step.kind) {
            case Step::PollInterrupted:
                script_.pop_front();
                return fail(EINTR);
            case Step::PollError:
                script_.pop_front();
                gone_ = true;
                if (video)
                    video->revents = POLLERR | POLLHUP;
                return 1;
            case Step::Key:
                if (pollfd *input = find(true)) {
                    // The step stays in place, so poll keeps reporting the key until doRead takes
                    // it.
                    input->revents = POLLIN;
                    return 1;
                }
                // Nobody listens to the button: the press is lost.
                script_.pop_front();
                return 0;
            default: {
                // Frames and scripted dequeue failures both arrive through a readable descriptor.
                // That needs a running stream and a queued buffer; otherwise the step waits and
                // the poll counts as empty.
                const bool queued =
                    std::any_of(buffers_.begin(), buffers_.end(), [](const Buffer &b) { return b.queued; });
                if (video && streaming_ && queued) {
                    video->revents = POLLIN;
                    return 1;
                }
                break;
            }
            }
        }
    }
    // Nothing to report: a short nap stands for the kernel's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 2)));
    {
        // Locked afresh because the nap runs without the mutex; holding it there would stall a
        // test thread that wants to push the next step.
        std::lock_guard lock(mutex_);
        ++emptyPolls_;
    }
    return 0;
}

ssize_t FakeKernel::doRead(int fd, void *buffer, std::size_t size)
{
    std::lock_guard lock(mutex_);
    const auto open = fds_.find(fd);
    if (open == fds_.end() || !open->second.input)
        return fail(EBADF);
    // Only a key step at the very front can be read; a press behind a frame has not happened yet.
    if (script_.empty() || script_.front().kind != Step::Key)
        return fail(EAGAIN);
    const Step step = script_.front();
    script_.pop_front();
    // Each press is delivered as the key event and the sync report that closes it, both in one
    // read, so the caller's buffer must hold two events.
    const input_event events[2] = {
        {{0, 0}, EV_KEY, static_cast<uint16_t>(step.keyCode), step.keyValue},
        {{0, 0}, EV_SYN, SYN_REPORT, 0},
    };
    if (size < sizeof events)
        return fail(EINVAL);
    std::memcpy(buffer, events, sizeof events);
    return static_cast<ssize_t>(sizeof events);
}

bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    return test::PollUntil(condition, timeout);
}

} // namespace divari::fake
