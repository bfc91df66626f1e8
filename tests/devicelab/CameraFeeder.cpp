// Lab camera: feeds the lab picture into the v4l2loopback node whose card
// name is the given model, at the model's size and rate, as YUYV or MJPEG.
// No OpenCV: inside the lab VM every shared library loads over 9p.
//
//   devicelab_camera_feeder --model NAME --size WxH [--fps N]
//                           [--format yuyv|mjpeg] [--frames N]
//
// Prints "ready /dev/videoN" once the first frame is out. SIGUSR1 pauses
// the camera (a stalled camera: no frames, node stays open), SIGUSR2 resumes
// it; each prints "paused" / "resumed". SIGTERM or SIGINT ends it.
//
// Frames go out through mmap streaming on the OUTPUT side: v4l2loopback
// 0.12.7 gives the node back to the next producer only after a streaming
// producer has closed it (after a write() producer it announces neither
// output nor capture until the next boot), so a camera can be unplugged
// (feeder ended) and plugged again (feeder started again).

#include "LabPicture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_paused{false};
std::atomic<bool> g_stop{false};

void OnSignal(int signal)
{
    if (signal == SIGUSR1)
        g_paused = true;
    else if (signal == SIGUSR2)
        g_paused = false;
    else
        g_stop = true;
}

struct Options {
    std::string model;
    int width = 0;
    int height = 0;
    int fps = 30;
    bool mjpeg = false;
    long frames = 0;
};

bool ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--model")
            o.model = value;
        else if (key == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height) != 2)
                return false;
        } else if (key == "--fps")
            o.fps = std::atoi(value.c_str());
        else if (key == "--format") {
            if (value != "yuyv" && value != "mjpeg")
                return false;
            o.mjpeg = value == "mjpeg";
        } else if (key == "--frames")
            o.frames = std::atol(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !o.model.empty() && o.width > 0 && o.height > 0 && o.width % 2 == 0 && o.fps > 0;
}

// The loopback node named `model` that still takes a producer (OUTPUT);
// else one that has had a producer before and now announces capture only.
int OpenLoopbackNode(const std::string &model, std::string &path, bool fedBefore)
{
    for (int n = 0; n < 64; ++n) {
        const std::string candidate = "/dev/video" + std::to_string(n);
        const int fd = open(candidate.c_str(), O_RDWR);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            const std::string card(reinterpret_cast<const char *>(cap.card),
                                   strnlen(reinterpret_cast<const char *>(cap.card), sizeof cap.card));
            if (card == model && (fedBefore ? (caps & V4L2_CAP_VIDEO_CAPTURE) : (caps & V4L2_CAP_VIDEO_OUTPUT))) {
                path = candidate;
                return fd;
            }
        }
        close(fd);
    }
    return -1;
}

// The producer's side of mmap streaming.
class OutputStream {
public:
    explicit OutputStream(int fd) : fd_(fd) {}
    ~OutputStream()
    {
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
            ioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (auto &[p, length] : maps_)
            munmap(p, length);
    }

    bool Start(uint32_t count)
    {
        v4l2_requestbuffers req{};
        req.count = count;
        req.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        req.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count < 1)
            return Fail("VIDIOC_REQBUFS");
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0)
                return Fail("VIDIOC_QUERYBUF");
            void *p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
            if (p == MAP_FAILED)
                return Fail("mmap");
            maps_.push_back({static_cast<uint8_t *>(p), buf.length});
        }
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (ioctl(fd_, VIDIOC_STREAMON, &type) != 0)
            return Fail("VIDIOC_STREAMON");
        streaming_ = true;
        return true;
    }

    // One frame out, into the buffers in turn. v4l2loopback takes an output
    // buffer back at once; its DQBUF hands out the buffer written last, so a
    // producer that followed it would overwrite the frame being read.
    bool Put(const uint8_t *data, std::size_t size)
    {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = static_cast<uint32_t>(next_++ % maps_.size());
        auto &[p, length] = maps_.at(buf.index);
        size = std::min(size, length);
        std::memcpy(p, data, size);
        buf.bytesused = static_cast<uint32_t>(size);
        buf.field = V4L2_FIELD_NONE;
        if (ioctl(fd_, VIDIOC_QBUF, &buf) != 0)
            return Fail("VIDIOC_QBUF");
        return true;
    }

private:
    bool Fail(const char *what)
    {
        std::fprintf(stderr, "feeder: %s: %s\n", what, std::strerror(errno));
        return false;
    }

    int fd_;
    bool streaming_ = false;
    std::size_t next_ = 0;
    std::vector<std::pair<uint8_t *, std::size_t>> maps_;
};

void SleepUntil(timespec &next, long periodNs)
{
    next.tv_nsec += periodNs;
    while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) {
        // Slower than the rate (software emulation): no burst to catch up.
        next = now;
        return;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && !g_stop) {
    }
}

// Streams the picture until stopped or `frames` are out; false on an error.
bool Feed(int fd, const Options &o, const std::string &path)
{
    OutputStream stream(fd);
    if (!stream.Start(4))
        return false;

    std::vector<uint8_t> frame = divari::lab::MakeYuyvFrame(o.width, o.height, 0);
    // MJPEG as a camera makes it: RGB, 4:2:2, quality 90.
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(o.mjpeg ? tjInitCompress() : nullptr, tjDestroy);
    std::vector<uint8_t> jpeg(o.mjpeg ? tjBufSize(o.width, o.height, TJSAMP_422) : 0);
    const long periodNs = 1000000000L / o.fps;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    bool wasPaused = false;
    for (uint32_t number = 0; !g_stop && (o.frames == 0 || number < o.frames);) {
        const bool paused = g_paused;
        if (paused != wasPaused) {
            std::printf(paused ? "paused\n" : "resumed\n");
            wasPaused = paused;
        }
        if (!paused) {
            divari::lab::StampFrameNumber(frame.data(), o.width, number);
            bool written = false;
            if (o.mjpeg) {
                const std::vector<uint8_t> rgb = divari::lab::YuyvToRgb(frame.data(), o.width, o.height);
                unsigned char *out = jpeg.data();
                unsigned long size = jpeg.size();
                if (tjCompress2(encoder.get(), rgb.data(), o.width, 0, o.height, TJPF_RGB, &out, &size, TJSAMP_422,
                                90, TJFLAG_NOREALLOC) != 0) {
                    std::fprintf(stderr, "feeder: JPEG encoding: %s\n", tjGetErrorStr2(encoder.get()));
                    return false;
                }
                written = stream.Put(jpeg.data(), size);
            } else {
                written = stream.Put(frame.data(), frame.size());
            }
            if (!written)
                return false;
            if (number == 0)
                std::printf("ready %s\n", path.c_str());
            ++number;
        }
        SleepUntil(next, periodNs);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s --model NAME --size WxH [--fps N] [--format yuyv|mjpeg] [--frames N]\n",
                     argv[0]);
        return 2;
    }
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        sigaction(s, &sa, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string path;
    int fd = OpenLoopbackNode(o.model, path, false);
    if (fd < 0)
        fd = OpenLoopbackNode(o.model, path, true);
    if (fd < 0) {
        std::fprintf(stderr, "feeder: no v4l2loopback output node named \"%s\"\n", o.model.c_str());
        return 1;
    }

    const std::size_t rawSize = static_cast<std::size_t>(o.width) * o.height * 2;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = static_cast<uint32_t>(o.width);
    fmt.fmt.pix.height = static_cast<uint32_t>(o.height);
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (o.mjpeg) {
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
        fmt.fmt.pix.bytesperline = 0;
        fmt.fmt.pix.sizeimage = static_cast<uint32_t>(rawSize);
        fmt.fmt.pix.colorspace = V4L2_COLORSPACE_JPEG;
    } else {
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        fmt.fmt.pix.bytesperline = static_cast<uint32_t>(o.width * 2);
        fmt.fmt.pix.sizeimage = static_cast<uint32_t>(rawSize);
        fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    }
    if (ioctl(fd, VIDIOC_S_FMT, &fmt) != 0) {
        std::fprintf(stderr, "feeder: VIDIOC_S_FMT on %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.timeperframe.numerator = 1;
    parm.parm.output.timeperframe.denominator = static_cast<uint32_t>(o.fps);
    if (ioctl(fd, VIDIOC_S_PARM, &parm) != 0)
        std::fprintf(stderr, "feeder: VIDIOC_S_PARM on %s: %s (rate not announced)\n", path.c_str(),
                     std::strerror(errno));

    const bool fed = Feed(fd, o, path);
    close(fd);
    return fed ? 0 : 1;
}
