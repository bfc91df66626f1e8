// The lab camera against the kernel: a v4l2loopback node named as a known
// model delivers the feeder's frames to a consumer through mmap streaming,
// as the program's V4L2 backend will capture them.

#include "LabPicture.h"
#include "LabProcess.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace divari::lab;
using namespace std::chrono_literals;

namespace {

// The driver's card field is a fixed-size array, so the length is bounded by the array in case no
// terminator is found. Blanks at the end are kept, which the trailing-blank test at the end
// depends on.
std::string Card(const v4l2_capability &cap)
{
    const char *card = reinterpret_cast<const char *>(cap.card);
    return std::string(card, strnlen(card, sizeof cap.card));
}

// `capabilities` describes the whole physical device, while `device_caps` describes the opened
// node and is only filled in when V4L2_CAP_DEVICE_CAPS is set. Without that flag the general field
// is the only one to go by.
uint32_t DeviceCaps(const v4l2_capability &cap)
{
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// The node whose card is `card` and whose device caps include `wantedCaps`,
// in ascending /dev/videoN order.
std::optional<std::string> FindNode(const std::string &card, uint32_t wantedCaps)
{
    // Numbers may have gaps, since nodes come and go, so a node that fails to open is skipped and
    // does not end the search. The first match wins.
    for (int n = 0; n < 64; ++n) {
        const std::string path = "/dev/video" + std::to_string(n);
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        // The name must match exactly. All wanted bits must be present, so a `wantedCaps` of 0
        // accepts any node with the right name.
        const bool match = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && Card(cap) == card &&
                           (DeviceCaps(cap) & wantedCaps) == wantedCaps;
        close(fd);
        if (match)
            return path;
    }
    return std::nullopt;
}

// A dequeued buffer as the consumer sees it. `data` points into the stream's mapping and is not a
// copy: read it before Requeue hands the buffer back to the driver, and never after Stop has
// unmapped it.
struct Frame {
    uint32_t index;
    uint32_t bytesUsed;
    const uint8_t *data;
};

// mmap streaming on a capture node: REQBUFS, QUERYBUF, mmap, QBUF, STREAMON.
class MmapStream {
public:
    // The descriptor is borrowed, not owned. It has to stay open until Stop has run, because Stop
    // still issues an ioctl on it.
    explicit MmapStream(int fd) : fd_(fd) {}
    ~MmapStream() { Stop(); }

    ::testing::AssertionResult Start(uint32_t count)
    {
        v4l2_requestbuffers req{};
        req.count = count;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd_, VIDIOC_REQBUFS, &req) != 0)
            return ::testing::AssertionFailure() << "VIDIOC_REQBUFS: " << std::strerror(errno);
        // The driver may grant another number of buffers than was asked for and writes it back
        // into `req.count`. That is why the loop below runs to the granted count, not to `count`.
        if (req.count < 2)
            return ::testing::AssertionFailure() << "VIDIOC_REQBUFS gave " << req.count << " buffers";
        // Buffers are mapped in index order, so position i in `maps_` is the driver's buffer i.
        // Dequeue looks up the data by that index.
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (ioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0)
                return ::testing::AssertionFailure() << "VIDIOC_QUERYBUF " << i << ": " << std::strerror(errno);
            // Length and offset both come from the QUERYBUF answer. The offset only identifies the
            // buffer to mmap on this descriptor.
            void *p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
            if (p == MAP_FAILED)
                return ::testing::AssertionFailure() << "mmap of buffer " << i << ": " << std::strerror(errno);
            // Recorded before the buffer is queued, so that Stop also unmaps it when the next
            // ioctl fails and Start returns early.
            maps_.push_back({static_cast<uint8_t *>(p), buf.length});
            if (ioctl(fd_, VIDIOC_QBUF, &buf) != 0)
                return ::testing::AssertionFailure() << "VIDIOC_QBUF " << i << ": " << std::strerror(errno);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl(fd_, VIDIOC_STREAMON, &type) != 0)
            return ::testing::AssertionFailure() << "VIDIOC_STREAMON: " << std::strerror(errno);
        // Set only once STREAMON has succeeded. After a Start that failed halfway, Stop then skips
        // STREAMOFF and only releases the mappings.
        streaming_ = true;
        return ::testing::AssertionSuccess();
    }

    // The next filled buffer, or nothing when none came within the timeout.
    std::optional<Frame> Dequeue(std::chrono::milliseconds timeout)
    {
        pollfd p{fd_, POLLIN, 0};
        int ready;
        // A signal can interrupt poll without a frame or a timeout, so EINTR starts the wait
        // again. Other errors leave the loop and count as no frame.
        while ((ready = poll(&p, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
        }
        // Zero means the timeout ran out. A positive result without POLLIN reports only an error
        // or hangup, so there is no buffer to fetch.
        if (ready <= 0 || !(p.revents & POLLIN))
            return std::nullopt;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        // The tests open the node with O_NONBLOCK, so this call fails instead of blocking if no
        // buffer is ready after all.
        if (ioctl(fd_, VIDIOC_DQBUF, &buf) != 0)
            return std::nullopt;
        return Frame{buf.index, buf.bytesused, maps_.at(buf.index).first};
    }

    // Only the index is needed to give the buffer back. From here on the driver may overwrite the
    // memory `frame.data` points to.
    bool Requeue(const Frame &frame)
    {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = frame.index;
        return ioctl(fd_, VIDIOC_QBUF, &buf) == 0;
    }

    // Streaming ends before the memory is unmapped. The cleared flag and list make a second call
    // do nothing, so the destructor may follow an explicit Stop.
    void Stop()
    {
        if (streaming_) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        for (auto &[p, length] : maps_)
            munmap(p, length);
        maps_.clear();
    }

private:
    int fd_;
    bool streaming_ = false;
    std::vector<std::pair<uint8_t *, std::size_t>> maps_;
};

// Sole owner of a descriptor. Copying is deleted because two owners would close the same number
// twice, and the second close could hit a file opened in between.
class Fd {
public:
    // A negative value is accepted and never closed, so StartCamera can wrap the result of open
    // first and check it afterwards.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One feeder setup and what the consumer expects of it. Sizes are in pixels. StartCamera passes
// "mjpeg" for V4L2_PIX_FMT_MJPEG and "yuyv" for any other pixel format.
struct CameraCase {
    std::string model;
    int width;
    int height;
    int fps;
    uint32_t pixelFormat;
};

// Runs a feeder process and holds the consumer's descriptor on its node. StartCamera must come
// before SetFormat, which uses that descriptor. A failed ASSERT inside these helpers only leaves
// the helper, so the tests wrap the calls in ASSERT_NO_FATAL_FAILURE to stop as well.
class LoopbackCamera : public ::testing::Test {
protected:
    // Starts the feeder for `c` and opens the node that now captures.
    void StartCamera(const CameraCase &c)
    {
        std::string error;
        const bool mjpeg = c.pixelFormat == V4L2_PIX_FMT_MJPEG;
        ASSERT_TRUE(feeder_.Start({FixturePath("devicelab_camera_feeder"), "--model", c.model, "--size",
                                   std::to_string(c.width) + "x" + std::to_string(c.height), "--fps",
                                   std::to_string(c.fps), "--format", mjpeg ? "mjpeg" : "yuyv"},
                                  &error))
            << error;
        const auto ready = feeder_.WaitFor("ready ", 30s);
        ASSERT_TRUE(ready) << "the feeder did not start:\n" << feeder_.Transcript();
        // The node is searched by name and capabilities, as a consumer without knowledge of the
        // feeder has to do it. The feeder's own answer serves only as a cross-check.
        const auto node = FindNode(c.model, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
        ASSERT_TRUE(node) << "no capture node named \"" << c.model << "\"";
        // "ready " is six characters long, so "ready /dev/video3" leaves "/dev/video3" to compare.
        EXPECT_EQ(*node, ready->substr(6)) << "the consumer found another node than the feeder's";
        fd_ = std::make_unique<Fd>(open(node->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(fd_->get(), 0) << *node << ": " << std::strerror(errno);
    }

    // S_FMT at the model's size, checked with G_FMT.
    void SetFormat(const CameraCase &c)
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<uint32_t>(c.width);
        fmt.fmt.pix.height = static_cast<uint32_t>(c.height);
        fmt.fmt.pix.pixelformat = c.pixelFormat;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // S_FMT may succeed and still change the request to something the driver prefers. Success
        // alone proves little, so the format is read back and compared.
        ASSERT_EQ(ioctl(fd_->get(), VIDIOC_S_FMT, &fmt), 0) << "VIDIOC_S_FMT: " << std::strerror(errno);
        v4l2_format got{};
        got.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(ioctl(fd_->get(), VIDIOC_G_FMT, &got), 0) << "VIDIOC_G_FMT: " << std::strerror(errno);
        EXPECT_EQ(got.fmt.pix.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(got.fmt.pix.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(got.fmt.pix.pixelformat, c.pixelFormat);
        if (c.pixelFormat == V4L2_PIX_FMT_YUYV) {
            // YUYV takes two bytes per pixel: 1920 pixels make a line of 3840 bytes, and 1080 such
            // lines make 4147200 bytes. The buffer may be larger than that, but not smaller.
            EXPECT_EQ(got.fmt.pix.bytesperline, static_cast<uint32_t>(c.width * 2));
            EXPECT_GE(got.fmt.pix.sizeimage, static_cast<uint32_t>(c.width * c.height * 2));
        }
        // Kept as the upper bound for compressed frames, whose size varies from one to the next.
        sizeImage_ = got.fmt.pix.sizeimage;
    }

    void TearDown() override
    {
        // The consumer lets go of the node before the feeder is told to end. This also runs after
        // a test stopped at a failed assertion.
        fd_.reset();
        feeder_.Signal(SIGTERM);
        feeder_.Stop();
    }

    FixtureProcess feeder_;
    std::unique_ptr<Fd> fd_;
    uint32_t sizeImage_ = 0;
};

TEST_F(LoopbackCamera, DeliversFeederFramesThroughMmapStreaming)
{
    const CameraCase c{"QD-410WKS", 1920, 1080, 30, V4L2_PIX_FMT_YUYV};
    ASSERT_NO_FATAL_FAILURE(StartCamera(c));

    v4l2_capability cap{};
    ASSERT_EQ(ioctl(fd_->get(), VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_EQ(Card(cap), "QD-410WKS");
    EXPECT_TRUE(DeviceCaps(cap) & V4L2_CAP_VIDEO_CAPTURE);
    EXPECT_TRUE(DeviceCaps(cap) & V4L2_CAP_STREAMING);

    bool yuyvListed = false;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver ends the list by failing the ioctl at the first index past the last format.
    for (desc.index = 0; ioctl(fd_->get(), VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
        yuyvListed = yuyvListed || desc.pixelformat == V4L2_PIX_FMT_YUYV;
    EXPECT_TRUE(yuyvListed) << "VIDIOC_ENUM_FMT does not list YUYV";

    ASSERT_NO_FATAL_FAILURE(SetFormat(c));
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(fd_->get(), VIDIOC_G_PARM, &parm), 0) << std::strerror(errno);
    // Cross-multiplied, so that any fraction equal to 1/30 passes: 1/30 gives 30 = 30, and 2/60
    // gives 60 = 60.
    EXPECT_EQ(parm.parm.capture.timeperframe.numerator * 30, parm.parm.capture.timeperframe.denominator)
        << "frame interval " << parm.parm.capture.timeperframe.numerator << "/"
        << parm.parm.capture.timeperframe.denominator;

    const std::vector<uint8_t> reference = MakeYuyvFrame(c.width, c.height, 0);
    // A local declared after the node was opened: it is destroyed when the test body ends, before
    // TearDown closes the descriptor it borrows.
    MmapStream stream(fd_->get());
    ASSERT_TRUE(stream.Start(4));
    std::optional<uint32_t> last;
    for (int i = 0; i < 5; ++i) {
        const auto frame = stream.Dequeue(5s);
        ASSERT_TRUE(frame) << "no frame " << i << " within 5 s";
        EXPECT_EQ(frame->bytesUsed, static_cast<uint32_t>(c.width * c.height * 2));
        // Luma is every second byte of YUYV, hence a step of 2 within lines of width * 2 bytes.
        // The view reads the mapped buffer directly, so all checks come before Requeue.
        const LumaView luma{frame->data, c.width, c.height, c.width * 2, 2};
        const auto number = ReadFrameNumber(luma);
        ASSERT_TRUE(number) << "frame " << i << " carries no frame number";
        if (last) {
            // Numbers must grow but need not be consecutive, so a frame dropped between feeder and
            // consumer does not fail the test.
            EXPECT_GT(*number, *last) << "frames do not advance";
        }
        last = number;
        std::string why;
        EXPECT_TRUE(LumaMatches(luma, {reference.data(), c.width, c.height, c.width * 2, 2}, 0, &why)) << why;
        EXPECT_TRUE(YuyvChromaMatch(frame->data, c.width, c.height, &why)) << why;
        // Without this the stream would run dry: with four buffers granted, a fifth frame would
        // have none to land in.
        ASSERT_TRUE(stream.Requeue(*frame));
    }
}

TEST_F(LoopbackCamera, StalledCameraDeliversNothingUntilResumed)
{
    const CameraCase c{"QD-470WKS", 1280, 720, 60, V4L2_PIX_FMT_YUYV};
    ASSERT_NO_FATAL_FAILURE(StartCamera(c));
    ASSERT_NO_FATAL_FAILURE(SetFormat(c));
    MmapStream stream(fd_->get());
    ASSERT_TRUE(stream.Start(4));
    auto frame = stream.Dequeue(5s);
    ASSERT_TRUE(frame) << "no first frame";
    ASSERT_TRUE(stream.Requeue(*frame));

    ASSERT_TRUE(feeder_.Signal(SIGUSR1));
    // The feeder's confirmation is awaited because a signal is delivered asynchronously. Draining
    // any earlier could race with frames still being written.
    ASSERT_TRUE(feeder_.WaitFor("paused", 30s)) << feeder_.Transcript();
    // Frames written before the pause may still be waiting.
    std::optional<uint32_t> last;
    // Draining ends at the first 300 ms without a frame. The limit of 20 keeps the loop finite if
    // the camera does not stall at all, and the check below then reports it.
    for (int i = 0; i < 20 && (frame = stream.Dequeue(300ms)); ++i) {
        last = ReadFrameNumber({frame->data, c.width, c.height, c.width * 2, 2});
        ASSERT_TRUE(stream.Requeue(*frame));
    }
    // At 60 frames per second a running camera would deliver about 90 frames in this time.
    EXPECT_FALSE(stream.Dequeue(1500ms)) << "a stalled camera delivered a frame";

    ASSERT_TRUE(feeder_.Signal(SIGUSR2));
    ASSERT_TRUE(feeder_.WaitFor("resumed", 30s)) << feeder_.Transcript();
    frame = stream.Dequeue(5s);
    ASSERT_TRUE(frame) << "no frame after the camera resumed";
    const auto number = ReadFrameNumber({frame->data, c.width, c.height, c.width * 2, 2});
    ASSERT_TRUE(number);
    // `last` is empty when nothing was waiting after the pause, and then there is no number to
    // compare with.
    if (last) {
        EXPECT_GT(*number, *last);
    }
}

TEST_F(LoopbackCamera, DeliversMjpegFrames)
{
    const CameraCase c{"Gen Video Camera V3", 640, 480, 30, V4L2_PIX_FMT_MJPEG};
    ASSERT_NO_FATAL_FAILURE(StartCamera(c));
    ASSERT_NO_FATAL_FAILURE(SetFormat(c));
    // What a JPEG of the picture decodes to as grey: the bars in RGB, then luma.
    const std::vector<uint8_t> yuyv = MakeYuyvFrame(c.width, c.height, 0);
    const std::vector<uint8_t> reference = RgbToLuma(YuyvToRgb(yuyv.data(), c.width, c.height));
    // Owned by a smart pointer because any failed ASSERT returns from the test at once, and the
    // decoder has to be freed then too.
    const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    std::vector<uint8_t> grey(static_cast<std::size_t>(c.width) * c.height);
    MmapStream stream(fd_->get());
    ASSERT_TRUE(stream.Start(4));
    std::optional<uint32_t> last;
    for (int i = 0; i < 3; ++i) {
        const auto frame = stream.Dequeue(5s);
        ASSERT_TRUE(frame) << "no frame " << i << " within 5 s";
        // Guards the two marker bytes read below. The upper bound is the negotiated buffer size,
        // as a JPEG has no fixed length to compare with.
        ASSERT_GT(frame->bytesUsed, 4u);
        ASSERT_LE(frame->bytesUsed, sizeImage_);
        EXPECT_EQ(frame->data[0], 0xFF);
        EXPECT_EQ(frame->data[1], 0xD8) << "no JPEG start marker";
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colourspace = 0;
        ASSERT_EQ(tjDecompressHeader3(decoder.get(), frame->data, frame->bytesUsed, &width, &height, &subsampling,
                                      &colourspace),
                  0)
            << tjGetErrorStr2(decoder.get());
        // Checked before decoding, because the decoder is handed the expected size and could scale
        // a larger picture down to it, hiding the mismatch.
        ASSERT_EQ(width, c.width) << "the frame is not at the model's size";
        ASSERT_EQ(height, c.height);
        ASSERT_EQ(tjDecompress2(decoder.get(), frame->data, frame->bytesUsed, grey.data(), c.width, 0, c.height,
                                TJPF_GRAY, 0),
                  0)
            << tjGetErrorStr2(decoder.get());
        // The decoded picture is plain grey, one byte per pixel without padding, so the line
        // length is the width and the step is 1.
        const LumaView luma{grey.data(), c.width, c.height, c.width, 1};
        const auto number = ReadFrameNumber(luma);
        ASSERT_TRUE(number) << "frame " << i << " carries no readable frame number";
        if (last) {
            EXPECT_GT(*number, *last);
        }
        last = number;
        std::string why;
        // JPEG is lossy, so this call passes 6 where the YUYV test passes 0.
        EXPECT_TRUE(LumaMatches(luma, {reference.data(), c.width, c.height, c.width, 1}, 6, &why)) << why;
        ASSERT_TRUE(stream.Requeue(*frame));
    }
}

// A camera unplugged and plugged again: the feeder ends, a new one feeds
// the same node at another size, and a consumer opening it again gets that.
TEST_F(LoopbackCamera, NodeTakesAFeederAgainAfterTheFirstEnded)
{
    const CameraCase first{"RMS5100XT", 1280, 720, 60, V4L2_PIX_FMT_YUYV};
    ASSERT_NO_FATAL_FAILURE(StartCamera(first));
    ASSERT_NO_FATAL_FAILURE(SetFormat(first));
    {
        // The block ends the stream, and with it the mappings, before the descriptor is closed
        // below.
        MmapStream stream(fd_->get());
        ASSERT_TRUE(stream.Start(4));
        ASSERT_TRUE(stream.Dequeue(5s)) << "no frame from the first feeder";
    }
    fd_.reset();
    feeder_.Signal(SIGTERM);
    feeder_.Stop();

    const CameraCase second{"RMS5100XT", 640, 480, 30, V4L2_PIX_FMT_YUYV};
    ASSERT_NO_FATAL_FAILURE(StartCamera(second));
    ASSERT_NO_FATAL_FAILURE(SetFormat(second));
    MmapStream stream(fd_->get());
    ASSERT_TRUE(stream.Start(4));
    const auto frame = stream.Dequeue(5s);
    ASSERT_TRUE(frame) << "no frame after the camera was plugged again";
    // 640 x 480 x 2 is 614400 bytes, against 1843200 for the first feeder's 1280 x 720, so a
    // format left over from the first run would show here.
    EXPECT_EQ(frame->bytesUsed, static_cast<uint32_t>(second.width * second.height * 2));
    EXPECT_TRUE(ReadFrameNumber({frame->data, second.width, second.height, second.width * 2, 2}));
}

// Module parameters pass the kernel's argument parser: a quoted label keeps
// the trailing blank that one known model's name has.
TEST(LoopbackCameraName, KeepsTrailingBlank)
{
    // No capabilities are asked for, since no feeder is started here and only the name matters.
    const auto node = FindNode("TMS-3000 ", 0);
    ASSERT_TRUE(node) << "no node whose card is \"TMS-3000 \" with its trailing blank";
    EXPECT_FALSE(FindNode("TMS-3000", 0)) << "the blank-less name exists too";
}

} // namespace
