// Lab camera: feeds the lab picture into the v4l2loopback node whose card
// name is the given model, at the model's size and rate, as YUYV or MJPEG.
//
//   devicelab_camera_feeder --model NAME --size WxH [--fps N]
//                           [--format yuyv|mjpeg] [--frames N]
//
// Prints "ready /dev/videoN" once the first frame is written. SIGUSR1 pauses
// the camera (a stalled camera: no frames, node stays open), SIGUSR2 resumes
// it; each prints "paused" / "resumed". SIGTERM or SIGINT ends it.

#include "LabPicture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// The loopback node named `model` that still takes a producer (OUTPUT).
int OpenLoopbackNode(const std::string &model, std::string &path)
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
            if (card == model && (caps & V4L2_CAP_VIDEO_OUTPUT)) {
                path = candidate;
                return fd;
            }
        }
        close(fd);
    }
    return -1;
}

bool WriteAll(int fd, const uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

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
    const int fd = OpenLoopbackNode(o.model, path);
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

    std::vector<uint8_t> frame = divari::lab::MakeYuyvFrame(o.width, o.height, 0);
    std::vector<uint8_t> jpeg;
    cv::Mat bgr;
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
                const cv::Mat yuyv(o.height, o.width, CV_8UC2, frame.data());
                cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
                cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90});
                written = WriteAll(fd, jpeg.data(), std::min(jpeg.size(), rawSize));
            } else {
                written = WriteAll(fd, frame.data(), frame.size());
            }
            if (!written) {
                std::fprintf(stderr, "feeder: write to %s: %s\n", path.c_str(), std::strerror(errno));
                return 1;
            }
            if (number == 0)
                std::printf("ready %s\n", path.c_str());
            ++number;
        }
        SleepUntil(next, periodNs);
    }
    close(fd);
    return 0;
}
