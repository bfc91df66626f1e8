// The V4L2 backend against a scripted kernel: listing, opening, formats,
// streaming and its error paths, the still button and the properties.

#include "FakeV4l2.h"
#include "JpegFixture.h"

#include "platform/v4l2/V4l2CaptureBackend.h"

#include <linux/input.h>
#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace divari;
using namespace divari::fake;
using namespace std::chrono_literals;

namespace {

// Runs V4l2CaptureBackend against a FakeKernel that stands in for the device nodes, the sysfs
// links and the ioctls, so no camera is needed. Each test describes its nodes, builds the backend
// from kernel.ops(), opens a device by card name and path, and checks both what the device returns
// and what the kernel recorded. The streaming tests queue steps such as frames, key events and
// failures, then start the device. Frames and stills come back through callbacks on the stream's
// side, so the tests wait with WaitFor and guard shared data with a mutex or atomics. A running
// stream has to be stopped before a test ends, because its callbacks use the fixture's members.
FakeNode Camera(const std::string &card)
{
    FakeNode node;
    node.card = card;
    // YUYV is listed first, but 1280x720 exists in MJPEG alone. The format tests rely on that to
    // tell a choice by size from a choice by list position.
    node.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480}, {1920, 1080}}, {}},
                    {V4L2_PIX_FMT_MJPEG, {{1920, 1080}, {1280, 720}}, {}}};
    node.fourcc = V4L2_PIX_FMT_YUYV;
    node.width = 640;
    node.height = 480;
    return node;
}

// A UVC camera's metadata node: the device can capture, the node cannot.
FakeNode MetadataNode(const std::string &card)
{
    FakeNode node = Camera(card);
    // V4L2_CAP_DEVICE_CAPS says that deviceCaps is valid. The first field covers the whole device,
    // so a check on it alone would take this node for a camera; the capture bit is absent from
    // deviceCaps.
    node.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    node.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    return node;
}

// Nodes are added out of order, and video2 must come before video10, which a plain string sort
// would reverse. The trailing space in "TMS-3000 " has to survive, because open() later compares
// the name exactly.
TEST(V4l2Listing, CaptureNodesInNodeNumberOrderWithTheCardNameAsGiven)
{
    FakeKernel kernel;
    kernel.addNode("/dev/video10", Camera("TMS-3000 "));
    kernel.addNode("/dev/video2", Camera("QD-410WKS"));
    kernel.addNode("/dev/video3", MetadataNode("QD-410WKS"));
    FakeNode output = Camera("Loopback");
    output.capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    output.deviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
    kernel.addNode("/dev/video0", output);
    FakeNode busy = Camera("Busy Camera");
    // A node that cannot be opened is left out and does not end the listing: video2, video10 and
    // video11 are still expected after it.
    busy.openFails = true;
    kernel.addNode("/dev/video1", busy);
    // A card field filled to its 32 bytes has no terminating zero.
    kernel.addNode("/dev/video11", Camera("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345-too-long"));
    // Near misses for the node name pattern: no number, letters or a minus sign where the number
    // belongs, and other kinds of device. None of them has a node behind it.
    for (const char *other : {"null", "video", "videoX", "vbi0", "video-1", "media0", "input"})
        kernel.addFolderEntry("/dev", other);

    V4l2CaptureBackend backend(kernel.ops(), {});
    const std::vector<CaptureDeviceInfo> expected = {
        {"QD-410WKS", "/dev/video2"},
        {"TMS-3000 ", "/dev/video10"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "/dev/video11"},
    };
    EXPECT_EQ(backend.listDevices(), expected);
    // openCount() is the number of nodes open right now, not a running total, so it must return to
    // zero after the listing has queried each node.
    EXPECT_EQ(kernel.openCount(), 0) << "listing left a node open";
    EXPECT_FALSE(backend.isSimulated());
}

// Both nodes carry the same card name, so the path decides which one is opened and the name
// confirms that it is still the same camera.
TEST(V4l2Listing, OpensExactlyTheListedNodeWhileItStillHasThatName)
{
    FakeKernel kernel;
    kernel.addNode("/dev/video0", Camera("QD-410WKS"));
    kernel.addNode("/dev/video2", Camera("QD-410WKS"));
    V4l2CaptureBackend backend(kernel.ops(), {});

    auto device = backend.open({"QD-410WKS", "/dev/video2"});
    ASSERT_TRUE(device);
    EXPECT_EQ(kernel.opened().back(), "/dev/video2");
    EXPECT_EQ(device->info(), (CaptureDeviceInfo{"QD-410WKS", "/dev/video2"}));
    // Destroying the device closes its node; there is no separate close call.
    device.reset();
    EXPECT_EQ(kernel.openCount(), 0);

    // Another camera took the node meanwhile; a name prefix is no match either.
    kernel.node("/dev/video0").card = "QD-470WKS";
    EXPECT_FALSE(backend.open({"QD-410WKS", "/dev/video0"}));
    EXPECT_FALSE(backend.open({"QD-470", "/dev/video0"}));
    // No node exists at this path, so open() returns an empty pointer here as well.
    EXPECT_FALSE(backend.open({"QD-410WKS", "/dev/video7"}));
    kernel.addNode("/dev/video4", MetadataNode("QD-410WKS"));
    // The card name matches this time, but the node carries metadata, so open() checks the capture
    // capability as well as the name.
    EXPECT_FALSE(backend.open({"QD-410WKS", "/dev/video4"}));
    // Each refusal above that got as far as opening the node must also have closed it again.
    EXPECT_EQ(kernel.openCount(), 0);
}

TEST(V4l2Formats, OffersConvertibleSizesAndTheExactSizeIsChosen)
{
    FakeKernel kernel;
    FakeNode node = Camera("QD-410WKS");
    // NV12 goes to the front, so if it were offered it would shift the first four entries compared
    // below.
    node.formats.insert(node.formats.begin(), {V4L2_PIX_FMT_NV12, {{1280, 720}}, {}});
    // The fields are minimum, maximum and step, first for the width and then for the height: 160
    // to 1920 by 160, and 120 to 1080 by 120.
    node.formats.push_back({V4L2_PIX_FMT_BGR24, {}, v4l2_frmsize_stepwise{160, 1920, 160, 120, 1080, 120}});
    kernel.addNode("/dev/video0", node);
    V4l2CaptureBackend backend(kernel.ops(), {});
    auto device = backend.open({"QD-410WKS", "/dev/video0"});
    ASSERT_TRUE(device);

    const std::vector<CaptureFormat> offered = device->formats();
    const std::vector<CaptureFormat> discrete = {
        {V4L2_PIX_FMT_YUYV, 640, 480},
        {V4L2_PIX_FMT_YUYV, 1920, 1080},
        {V4L2_PIX_FMT_MJPEG, 1920, 1080},
        {V4L2_PIX_FMT_MJPEG, 1280, 720},
    };
    // This must be an ASSERT: the next check builds a vector from begin() + 4, which needs at
    // least four entries.
    ASSERT_GE(offered.size(), discrete.size());
    EXPECT_EQ(std::vector<CaptureFormat>(offered.begin(), offered.begin() + 4), discrete)
        << "NV12 cannot be delivered as BGR and is not offered";
    // A stepwise range offers the usual sizes that lie on its grid.
    const auto has = [&](CaptureFormat f) { return std::find(offered.begin(), offered.end(), f) != offered.end(); };
    // On the grid, since 640 = 160 + 3 * 160 and 480 = 120 + 3 * 120. For 720 the remainder is
    // 560, which is 3.5 steps, so that width is left out below.
    EXPECT_TRUE(has({V4L2_PIX_FMT_BGR24, 640, 480}));
    EXPECT_TRUE(has({V4L2_PIX_FMT_BGR24, 1280, 720}));
    EXPECT_TRUE(has({V4L2_PIX_FMT_BGR24, 1920, 1080}));
    EXPECT_FALSE(has({V4L2_PIX_FMT_BGR24, 720, 576})) << "720 is off the grid";
    EXPECT_FALSE(has({V4L2_PIX_FMT_BGR24, 3840, 2160})) << "beyond the range";

    // YUYV has no 1280x720 on this node, while MJPEG and the BGR24 range both do; MJPEG is the
    // expected pick.
    const auto hd = ChooseCaptureFormat(OffersOfSize(*device, 1280, 720), 1280, 720, 60);
    ASSERT_TRUE(hd);
    const CaptureFormat mjpegHd{V4L2_PIX_FMT_MJPEG, 1280, 720};
    EXPECT_EQ(hd->format, mjpegHd);
    // There is no fallback to a near size. The width 1024 is in no discrete list and is off the
    // BGR24 grid, as 864 is not a multiple of 160.
    EXPECT_FALSE(ChooseCaptureFormat(OffersOfSize(*device, 1024, 600), 1024, 600, 60));

    EXPECT_EQ(device->currentFormat(), (CaptureFormat{V4L2_PIX_FMT_YUYV, 640, 480}));
    ASSERT_TRUE(device->setFormat(mjpegHd));
    EXPECT_EQ(device->currentFormat(), mjpegHd);
    // The driver takes the nearest size it has: refused.
    EXPECT_FALSE(device->setFormat({V4L2_PIX_FMT_YUYV, 1280, 720}));
    // The node itself lists NV12 at this very size, yet a format that is not offered cannot be set
    // either.
    EXPECT_FALSE(device->setFormat({V4L2_PIX_FMT_NV12, 1280, 720}));
}

TEST(V4l2Formats, DriverWithoutSizeListOffersItsCurrentSize)
{
    FakeKernel kernel;
    FakeNode node = Camera("Gen Video Camera V3");
    // The driver still names its pixel formats but gives no sizes, so each format is offered once,
    // at the size the node is set to now.
    node.listsSizes = false;
    node.width = 720;
    node.height = 576;
    kernel.addNode("/dev/video0", node);
    V4l2CaptureBackend backend(kernel.ops(), {});
    auto device = backend.open({"Gen Video Camera V3", "/dev/video0"});
    ASSERT_TRUE(device);
    const std::vector<CaptureFormat> expected = {{V4L2_PIX_FMT_YUYV, 720, 576}, {V4L2_PIX_FMT_MJPEG, 720, 576}};
    EXPECT_EQ(device->formats(), expected);
}

// A UVC camera that lists raw YUYV first: full HD YUYV comes at 5 fps
// through USB 2, MJPEG at 30. The format is set before the rate (a new
// format starts at its default rate), the rate is read back, and a driver
// that keeps its own rate is noted once.
TEST(V4l2Formats, ModelSizeAndRateAreSetInThatOrder)
{
    // One row holds the request (size and fps), whether the driver accepts a rate, the expected
    // format and interval, and whether a note is expected.
    struct Case {
        const char *what;
        bool setsRate;
        int width, height;
        double fps;
        CaptureFormat format;
        v4l2_fract interval; // what the device streams at afterwards
        bool noted;
    };
    // The first row turns on the choice of format, as YUYV has the size but only 5 fps. The second
    // needs the rate set, since MJPEG starts at 30. The third asks for the same 60 but must end at
    // the default.
    const Case cases[] = {
        {"full HD at 30", true, 1920, 1080, 30, {V4L2_PIX_FMT_MJPEG, 1920, 1080}, {333333, 10000000}, false},
        {"HD at 60, not the format's default",
         true,
         1280,
         720,
         60,
         {V4L2_PIX_FMT_MJPEG, 1280, 720},
         {166666, 10000000},
         false},
        {"a driver without S_PARM: the format's default",
         false,
         1280,
         720,
         60,
         {V4L2_PIX_FMT_MJPEG, 1280, 720},
         {333333, 10000000},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel kernel;
        FakeNode node = Camera("QD-410WKS");
        node.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480}, {1280, 720}, {1920, 1080}}, {}},
                        {V4L2_PIX_FMT_MJPEG, {{1920, 1080}, {1280, 720}}, {}}};
        node.intervals[V4L2_PIX_FMT_YUYV] = {{1, 5}};
        // Intervals are seconds per frame as fractions: 333333/10000000 is about 30 fps, 166666
        // about 60 and 666666 about 15. The first entry is the default that the third case ends up
        // with.
        node.intervals[V4L2_PIX_FMT_MJPEG] = {{333333, 10000000}, {166666, 10000000}, {666666, 10000000}};
        node.setsRate = c.setsRate;
        kernel.addNode("/dev/video0", node);
        std::vector<std::string> notes;
        V4l2BackendOptions options;
        options.log = [&notes](const std::string &note) { notes.push_back(note); };
        V4l2CaptureBackend backend(kernel.ops(), options);
        auto device = backend.open({"QD-410WKS", "/dev/video0"});
        ASSERT_TRUE(device);

        std::vector<unsigned long> calls;
        // Setting the format twice on one open device shows that the rate is asked for on each
        // connection, while the note about a fixed rate appears once.
        for (int connection = 0; connection < 2; ++connection) {
            const auto chosen = SetCaptureFormat(*device, c.width, c.height, c.fps);
            // The request log is copied after the first round, so the order check below looks at
            // one connection and not at both.
            if (connection == 0)
                calls = kernel.requests();
            ASSERT_TRUE(chosen);
            EXPECT_EQ(chosen->format, c.format);
            EXPECT_EQ(device->currentFormat(), c.format);
            EXPECT_EQ(kernel.node("/dev/video0").interval.numerator, c.interval.numerator);
            EXPECT_EQ(kernel.node("/dev/video0").interval.denominator, c.interval.denominator);
        }
        // The rate is asked for after the format and read back.
        const auto lastFormat = std::find(calls.rbegin(), calls.rend(), VIDIOC_S_FMT);
        // Without a match, base() would give the start of the log, and the comparison would run
        // over all requests instead of those after the format.
        ASSERT_NE(lastFormat, calls.rend());
        // base() of a reverse iterator points one past the element found, so this range starts
        // with the first request after the last VIDIOC_S_FMT.
        const std::vector<unsigned long> after(lastFormat.base(), calls.end());
        if (c.setsRate) {
            EXPECT_EQ(after, (std::vector<unsigned long>{VIDIOC_G_PARM, VIDIOC_S_PARM, VIDIOC_G_PARM}));
        }
        // One VIDIOC_S_PARM per connection makes two. A driver that cannot set a rate is not even
        // sent the request.
        EXPECT_EQ(kernel.requestCount(VIDIOC_S_PARM), c.setsRate ? 2 : 0);
        ASSERT_EQ(notes.size(), c.noted ? 1u : 0u) << "noted once for the device";
        if (c.noted) {
            EXPECT_NE(notes.front().find("keeps its own frame rate"), std::string::npos) << notes.front();
        }
    }
}

// A 4x2 YUYV camera whose frames the tests script.
class V4l2Streaming : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeNode node = Camera("QD-410WKS");
        // At 4x2, a YUYV frame is 4 * 2 * 2 = 16 bytes, and its BGR picture is 4 * 2 * 3 = 24
        // bytes, the length the tests compare with.
        node.formats = {{V4L2_PIX_FMT_YUYV, {{4, 2}}, {}}, {V4L2_PIX_FMT_MJPEG, {{32, 16}}, {}}};
        node.width = 4;
        node.height = 2;
        kernel_.addNode("/dev/video0", node);
        // stop() may have to wait out a poll that is already running, so a short timeout keeps the
        // tests quick.
        options_.pollTimeoutMs = 20;
    }

    // The backend is built from options_ here, so a test that changes the options has to do so
    // before calling this.
    bool Open()
    {
        backend_ = std::make_unique<V4l2CaptureBackend>(kernel_.ops(), options_);
        device_ = backend_->open({"QD-410WKS", "/dev/video0"});
        return device_ != nullptr;
    }

    // Returns what start() returns, so tests can also use it to check a refusal. The frame is
    // copied before its first byte is overwritten, so frames_ holds what was delivered, not what
    // the callback wrote.
    bool Start()
    {
        return device_->start(
            [this](FrameBuffer &frame) {
                std::lock_guard lock(mutex_);
                frames_.emplace_back(frame.data, frame.data + frame.bytes);
                sizes_.emplace_back(frame.width, frame.height);
                // The callback may write into the picture.
                frame.data[0] = 0;
            },
            [this] { ++stills_; });
    }

    std::size_t FrameCount()
    {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

    // Builds one 4x2 frame of even grey: eight pixels, each a luma byte followed by a chroma byte,
    // with 128 as neutral chroma. In video range, luma 235 converts to white (255) and 16 to black
    // (0).
    static std::vector<uint8_t> Yuyv(uint8_t luma)
    {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(luma);
            bytes.push_back(128);
        }
        return bytes;
    }

    // Declared before the backend and the device, so it is destroyed after them and is still there
    // when they close their nodes.
    FakeKernel kernel_;
    V4l2BackendOptions options_;
    std::unique_ptr<V4l2CaptureBackend> backend_;
    std::unique_ptr<CaptureDevice> device_;
    // Guards frames_ and sizes_. These members are declared after device_ and so are destroyed
    // before it, which is why a test must stop or reset the device before it returns.
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<std::pair<int, int>> sizes_;
    std::atomic<int> stills_{0};
};

TEST_F(V4l2Streaming, DeliversConvertedFramesAndStopsCleanly)
{
    ASSERT_TRUE(Open());
    kernel_.pushFrame(Yuyv(235));
    kernel_.pushFrame(Yuyv(16));
    // A second white frame is needed because the callback zeroes the first byte. A leftover zero
    // would not show in the black frame between them, but it would show here.
    kernel_.pushFrame(Yuyv(235));
    ASSERT_TRUE(Start());
    EXPECT_FALSE(Start()) << "a second start while streaming";
    EXPECT_FALSE(device_->setFormat({V4L2_PIX_FMT_MJPEG, 32, 16})) << "the format changed while streaming";
    ASSERT_TRUE(WaitFor([&] { return FrameCount() == 3; }));
    EXPECT_EQ(kernel_.lastPollTimeout(), 20);
    device_->stop();
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(frames_[0], std::vector<uint8_t>(24, 255));
        EXPECT_EQ(frames_[1], std::vector<uint8_t>(24, 0));
        EXPECT_EQ(frames_[2], std::vector<uint8_t>(24, 255)) << "the callback's change outlived its frame";
        EXPECT_EQ(sizes_[0], std::make_pair(4, 2));
    }
    EXPECT_FALSE(kernel_.streaming());
    EXPECT_EQ(kernel_.mappedCount(), 0);
    EXPECT_EQ(kernel_.requestCount(VIDIOC_STREAMOFF), 1);
    // The first VIDIOC_REQBUFS asks for the buffers and the second gives them back. A driver can
    // refuse a new format while buffers are still allocated.
    EXPECT_EQ(kernel_.requestCount(VIDIOC_REQBUFS), 2) << "buffers not given back";
    // A repeated stop is harmless: the count of VIDIOC_STREAMOFF stays at one.
    device_->stop();
    EXPECT_EQ(kernel_.requestCount(VIDIOC_STREAMOFF), 1);
    EXPECT_FALSE(device_->unplugged());

    // The buffers are free again: another format, another stream.
    ASSERT_TRUE(device_->setFormat({V4L2_PIX_FMT_MJPEG, 32, 16}));
    kernel_.pushFrame(SolidJpeg(32, 16, 0, 0, 200));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitFor([&] { return FrameCount() == 4; }));
    // The device is destroyed while streaming, without a stop() first; this has to end the stream
    // and close the node.
    device_.reset();
    EXPECT_EQ(kernel_.openCount(), 0);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(sizes_[3], std::make_pair(32, 16));
    // Pixel 5 starts at byte 15, and its third byte is red in BGR order. JPEG is lossy, hence the
    // tolerance of 4.
    EXPECT_NEAR(frames_[3][5 * 3 + 2], 200, 4);
}

TEST_F(V4l2Streaming, InterruptedPollAndDequeueAreRetried)
{
    ASSERT_TRUE(Open());
    for (const Step::Kind kind : {Step::PollInterrupted, Step::DequeueInterrupted, Step::PollInterrupted}) {
        // The fields of a step are its kind, the frame bytes, the length the driver claims, the
        // buffer flags, the key code and the key value. Each interruption is followed by a frame,
        // so a stream that gave up on one would fall short of three.
        kernel_.push({kind, {}, 0, 0, 0, 0});
        kernel_.pushFrame(Yuyv(128));
    }
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitFor([&] { return FrameCount() == 3; }));
    EXPECT_FALSE(device_->unplugged());
    device_->stop();
}

TEST_F(V4l2Streaming, DeviceGoneMidStreamEndsTheStream)
{
    for (const Step::Kind gone : {Step::DequeueGone, Step::PollError}) {
        SCOPED_TRACE(gone == Step::DequeueGone ? "VIDIOC_DQBUF fails with ENODEV" : "poll reports POLLERR");
        // Each case needs its own kernel and device, because a device that has gone cannot be
        // started again.
        FakeKernel kernel;
        kernel.addNode("/dev/video0", Camera("QD-410WKS"));
        // The current size is set directly, without a matching entry in the size list, so that the
        // 16-byte Yuyv() frames are complete pictures.
        kernel.node("/dev/video0").width = 4;
        kernel.node("/dev/video0").height = 2;
        V4l2CaptureBackend backend(kernel.ops(), options_);
        auto device = backend.open({"QD-410WKS", "/dev/video0"});
        ASSERT_TRUE(device);
        std::atomic<int> frames{0};
        kernel.pushFrame(Yuyv(100));
        kernel.push({gone, {}, 0, 0, 0, 0});
        kernel.pushFrame(Yuyv(100)); // never reached
        ASSERT_TRUE(device->start([&](FrameBuffer &) { ++frames; }, {}));
        ASSERT_TRUE(WaitFor([&] { return device->unplugged(); }));
        // Steps are taken in order, so the frame before the failure is delivered and the one after
        // it is not.
        EXPECT_EQ(frames, 1);
        device->stop(); // the thread has ended: this returns
        EXPECT_EQ(kernel.mappedCount(), 0);
        EXPECT_FALSE(device->start([](FrameBuffer &) {}, {})) << "a gone device started again";
        device.reset();
        EXPECT_EQ(kernel.openCount(), 0);
    }
}

TEST_F(V4l2Streaming, ShortCorruptAndFailedBuffersAreDropped)
{
    // Exactly one 4x2 YUYV frame fits in a buffer, which makes the 15-byte frame below one byte
    // too short and the 4096-byte claim far too long.
    kernel_.node("/dev/video0").bufferLength = 16;
    ASSERT_TRUE(Open());
    std::vector<uint8_t> shortFrame = Yuyv(50);
    shortFrame.resize(15);
    kernel_.pushFrame(shortFrame);
    Step failed{Step::Frame, Yuyv(60), 0, V4L2_BUF_FLAG_ERROR, 0, 0};
    kernel_.push(failed);
    // The driver claims more than its buffer holds: never read past it.
    Step overlong{Step::Frame, Yuyv(70), 4096, 0, 0, 0};
    kernel_.push(overlong);
    kernel_.pushFrame(Yuyv(235));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitFor([&] { return kernel_.scriptDone(); }));
    // The script is done as soon as its last step is taken, which can be before that frame has
    // been converted and delivered, so a second wait is needed.
    ASSERT_TRUE(WaitFor([&] { return FrameCount() >= 2; }));
    device_->stop();
    std::lock_guard lock(mutex_);
    // Two of the four survive: the overlong one, cut to the 16 bytes its buffer holds, and the
    // white one. The short frame and the one flagged as an error are gone.
    ASSERT_EQ(frames_.size(), 2u);
    EXPECT_EQ(frames_[1], std::vector<uint8_t>(24, 255));
    EXPECT_FALSE(device_->unplugged());
}

// Damaged frames go, each stream's first refusal is noted with its reason;
// a frame with bytes the decoder skipped before its end marker is kept.
TEST_F(V4l2Streaming, CorruptMjpegIsDroppedAndNotedOnceAStream)
{
    // The log function can run while the stream is active and this test is reading the count, so
    // the notes have a lock of their own.
    std::mutex notesMutex;
    std::vector<std::string> notes;
    options_.log = [&](const std::string &note) {
        std::lock_guard lock(notesMutex);
        notes.push_back(note);
    };
    const auto noteCount = [&] {
        std::lock_guard lock(notesMutex);
        return notes.size();
    };
    ASSERT_TRUE(Open());
    ASSERT_TRUE(device_->setFormat({V4L2_PIX_FMT_MJPEG, 32, 16}));
    const std::vector<uint8_t> jpeg = SolidJpeg(32, 16, 200, 0, 0);
    std::vector<uint8_t> extra = jpeg;
    // The last two bytes of a JPEG are its end marker, so these twelve bytes of filler land just
    // before it.
    extra.insert(extra.end() - 2, 12, 0x5A);
    const std::vector<uint8_t> noise(jpeg.size(), 0xAB);
    // Half a picture and then pure noise make two refusals in this stream, but one note is
    // expected for both.
    kernel_.pushFrame(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
    kernel_.pushFrame(noise);
    kernel_.pushFrame(extra);
    kernel_.pushFrame(jpeg);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitFor([&] { return kernel_.scriptDone() && FrameCount() >= 2; }));
    device_->stop();
    EXPECT_EQ(FrameCount(), 2u);
    ASSERT_EQ(noteCount(), 1u);
    EXPECT_NE(notes[0].find("QD-410WKS (/dev/video0) frame refused: "), std::string::npos) << notes[0];

    kernel_.pushFrame(noise);
    kernel_.pushFrame(jpeg);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitFor([&] { return kernel_.scriptDone() && FrameCount() >= 3; }));
    device_->stop();
    EXPECT_EQ(noteCount(), 2u) << "the next stream notes its own first refusal";
}

TEST_F(V4l2Streaming, StalledCameraDeliversNothingAndStopReturns)
{
    ASSERT_TRUE(Open());
    // The baseline is taken before the start, so that the wait below counts polls made by this
    // stream.
    const int polls = kernel_.emptyPolls();
    ASSERT_TRUE(Start());
    // The stream went round twice finding nothing.
    ASSERT_TRUE(WaitFor([&] { return kernel_.emptyPolls() >= polls + 2; }));
    // Waits out at most one poll period; a hang here is the failure.
    device_->stop();
    EXPECT_EQ(FrameCount(), 0u);
    // Polls that time out mean a silent camera, not a missing one.
    EXPECT_FALSE(device_->unplugged());
}

TEST_F(V4l2Streaming, StopFromTheFrameCallbackEndsTheStream)
{
    ASSERT_TRUE(Open());
    kernel_.pushFrame(Yuyv(90));
    kernel_.pushFrame(Yuyv(90));
    std::atomic<int> frames{0};
    ASSERT_TRUE(device_->start(
        [&](FrameBuffer &) {
            ++frames;
            // Called from inside the stream's own callback, where waiting for the stream to end
            // would mean waiting for itself. It has to return, and the stop() further down does
            // the waiting.
            device_->stop();
        },
        {}));
    ASSERT_TRUE(WaitFor([&] { return frames == 1; }));
    device_->stop(); // joins the stream, which ended after the callback
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(kernel_.scriptDone()) << "the second frame was never taken";
    EXPECT_EQ(kernel_.mappedCount(), 0);
}

// The camera's still button: the input device of the same USB device.
class V4l2StillButton : public V4l2Streaming {
protected:
    void SetUp() override
    {
        V4l2Streaming::SetUp();
        // This is the directory of the whole USB device; 1-3:1.0 and 1-3:1.2 below it are
        // interfaces. The camera and its button are related through this common parent.
        const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
        kernel_.addLink("/sys/class/video4linux/video0/device", usb + "/1-3:1.0");
        // A keyboard elsewhere with a camera key, and another interface of
        // the camera without one.
        kernel_.addLink("/sys/class/input/event0", "/sys/devices/platform/i8042/serio0/input/input0/event0");
        kernel_.addInput("/dev/input/event0", {true});
        kernel_.addLink("/sys/class/input/event4", usb + "/1-3:1.2/input/input8/event4");
        kernel_.addInput("/dev/input/event4", {false});
        kernel_.addLink("/sys/class/input/event12", usb + "/1-3:1.0/input/input9/event12");
        kernel_.addInput("/dev/input/event12", {true});
        // These two entries are not event nodes, so the search through the input folder has to
        // pass over them.
        kernel_.addFolderEntry("/sys/class/input", "input9");
        kernel_.addFolderEntry("/sys/class/input", "mice");
    }

    // Queues a camera key event. In the Linux input protocol, the value 1 is a press, 0 a release
    // and 2 an auto-repeat.
    void Key(int value) { kernel_.push({Step::Key, {}, 0, 0, KEY_CAMERA, value}); }
};

TEST_F(V4l2StillButton, PressOfTheCamerasOwnButtonReachesOnStill)
{
    ASSERT_TRUE(Open());
    Key(1);
    Key(0);
    Key(2); // auto-repeat is no new press
    // A press of another key on the same input device must not count as a still.
    kernel_.push({Step::Key, {}, 0, 0, KEY_ENTER, 1});
    kernel_.pushFrame(Yuyv(235));
    Key(1);
    Key(0);
    ASSERT_TRUE(Start());
    // event12 is the one that fits on both counts: event0 has the key but hangs elsewhere, and
    // event4 belongs to the camera but lacks the key.
    EXPECT_EQ(static_cast<V4l2CaptureDevice &>(*device_).stillButtonDevice(), "/dev/input/event12");
    ASSERT_TRUE(WaitFor([&] { return kernel_.scriptDone(); }));
    // Of the six key events, the two camera presses with value 1 count, one before the frame and
    // one after it.
    ASSERT_TRUE(WaitFor([&] { return stills_ == 2; }));
    EXPECT_EQ(FrameCount(), 1u);
    device_->stop();
    // The one node still open is the camera itself, which stays open between streams.
    EXPECT_EQ(kernel_.openCount(), 1) << "the button stayed open after stop";
}

TEST_F(V4l2StillButton, InjectedInputDeviceNeedsNoRelation)
{
    kernel_.addInput("/dev/input/event30", {true});
    // event30 has no sysfs link to the camera. The named device is used as given, ahead of
    // event12, which the search would otherwise find.
    options_.stillButtonDevice = "/dev/input/event30";
    ASSERT_TRUE(Open());
    Key(1);
    ASSERT_TRUE(Start());
    EXPECT_EQ(static_cast<V4l2CaptureDevice &>(*device_).stillButtonDevice(), "/dev/input/event30");
    ASSERT_TRUE(WaitFor([&] { return stills_ == 1; }));
    device_->stop();
}

TEST_F(V4l2Streaming, CameraWithoutButtonStreamsWithoutOne)
{
    ASSERT_TRUE(Open());
    kernel_.pushFrame(Yuyv(235));
    ASSERT_TRUE(Start());
    // This fixture sets up no sysfs links, so no button is found. The name stays empty and the
    // stream starts all the same.
    EXPECT_EQ(static_cast<V4l2CaptureDevice &>(*device_).stillButtonDevice(), "");
    ASSERT_TRUE(WaitFor([&] { return FrameCount() == 1; }));
    device_->stop();
}

// Properties

class V4l2PropertiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeNode node = Camera("QD-410WKS");
        // The fields of a control are its value, minimum, maximum and, for a menu, the entries the
        // camera supports.
        node.controls[V4L2_CID_BRIGHTNESS] = {128, 0, 255, {}};
        node.controls[V4L2_CID_GAMMA] = {100, 72, 500, {}};
        node.controls[V4L2_CID_WHITE_BALANCE_TEMPERATURE] = {4600, 2800, 6500, {}};
        node.controls[V4L2_CID_AUTO_WHITE_BALANCE] = {1, 0, 1, {}};
        node.controls[V4L2_CID_EXPOSURE_ABSOLUTE] = {156, 1, 5000, {}};
        // The range 0 to 3 covers all modes, but the menu lists just two, so full automatic is
        // within the range and still not available.
        node.controls[V4L2_CID_EXPOSURE_AUTO] = {V4L2_EXPOSURE_APERTURE_PRIORITY, 0, 3,
                                                 {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY}};
        node.controls[V4L2_CID_ZOOM_ABSOLUTE] = {0, 0, 10, {}};
        kernel_.addNode("/dev/video0", node);
        backend_ = std::make_unique<V4l2CaptureBackend>(kernel_.ops(), V4l2BackendOptions{});
        device_ = backend_->open({"QD-410WKS", "/dev/video0"});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // device_ without checking it.
        ASSERT_TRUE(device_);
    }

    using Writes = std::vector<std::pair<uint32_t, int32_t>>;

    FakeKernel kernel_;
    std::unique_ptr<V4l2CaptureBackend> backend_;
    std::unique_ptr<CaptureDevice> device_;
};

TEST_F(V4l2PropertiesTest, PlainControlsAreSetAndRead)
{
    EXPECT_TRUE(device_->setProperty(CameraProperty::Brightness, 200, PropertyMode::Manual));
    EXPECT_EQ(device_->getProperty(CameraProperty::Brightness), 200);
    EXPECT_TRUE(device_->setProperty(CameraProperty::Zoom, 5, PropertyMode::Manual));
    EXPECT_EQ(device_->getProperty(CameraProperty::Zoom), 5);
    EXPECT_EQ(kernel_.controlWrites(), (Writes{{V4L2_CID_BRIGHTNESS, 200}, {V4L2_CID_ZOOM_ABSOLUTE, 5}}));
    // Refused by the camera, or not there at all.
    EXPECT_FALSE(device_->setProperty(CameraProperty::Gamma, 9000, PropertyMode::Manual));
    EXPECT_FALSE(device_->setProperty(CameraProperty::Focus, 10, PropertyMode::Manual));
    EXPECT_FALSE(device_->getProperty(CameraProperty::Focus));
    // Brightness has no automatic counterpart, so Auto is refused and not treated as a manual
    // write of 10.
    EXPECT_FALSE(device_->setProperty(CameraProperty::Brightness, 10, PropertyMode::Auto));
    // Roll has no standard control: the caller only remembers it.
    EXPECT_FALSE(device_->setProperty(CameraProperty::Roll, 2, PropertyMode::Manual));
    EXPECT_FALSE(device_->getProperty(CameraProperty::Roll));
    // Still the two writes from the start: none of the refused calls reached a control.
    EXPECT_EQ(kernel_.controlWrites().size(), 2u);
}

TEST_F(V4l2PropertiesTest, WhiteBalanceModeTravelsOnItsAutoControl)
{
    EXPECT_TRUE(device_->setProperty(CameraProperty::WhiteBalance, 5000, PropertyMode::Manual));
    EXPECT_TRUE(device_->setProperty(CameraProperty::WhiteBalance, 4600, PropertyMode::Auto));
    // Manual turns the automatic off before writing the temperature, as a camera may not accept a
    // temperature while it is balancing by itself. Auto writes the flag alone, so the 4600 is
    // dropped and 5000 is read back.
    EXPECT_EQ(kernel_.controlWrites(), (Writes{{V4L2_CID_AUTO_WHITE_BALANCE, 0},
                                              {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000},
                                              {V4L2_CID_AUTO_WHITE_BALANCE, 1}}));
    EXPECT_EQ(device_->getProperty(CameraProperty::WhiteBalance), 5000);
}

TEST_F(V4l2PropertiesTest, ExposureInLogSecondsWithTheCamerasAutoMode)
{
    EXPECT_TRUE(device_->setProperty(CameraProperty::Exposure, -5, PropertyMode::Manual));
    EXPECT_EQ(device_->getProperty(CameraProperty::Exposure), -5);
    EXPECT_TRUE(device_->setProperty(CameraProperty::Exposure, -5, PropertyMode::Auto));
    // The property is a power of two in seconds and the control counts 100 us units: 2^-5 s is
    // 312.5 units, rounded to 313. Reading converts back and rounds to -5.
    EXPECT_EQ(kernel_.controlWrites(), (Writes{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                              {V4L2_CID_EXPOSURE_ABSOLUTE, 313},
                                              {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}}));

    // A camera whose automatic mode is the full one.
    kernel_.node("/dev/video0").controls[V4L2_CID_EXPOSURE_AUTO].menu = {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL};
    // The value is not looked at in Auto: 2^0 s would be 10000 units, above the maximum of 5000,
    // and the call still succeeds.
    EXPECT_TRUE(device_->setProperty(CameraProperty::Exposure, 0, PropertyMode::Auto));
    EXPECT_EQ(kernel_.controlWrites().back(),
              std::make_pair(uint32_t{V4L2_CID_EXPOSURE_AUTO}, int32_t{V4L2_EXPOSURE_AUTO}));

    // Without an automatic mode the time is still set.
    kernel_.node("/dev/video0").controls.erase(V4L2_CID_EXPOSURE_AUTO);
    // 2^-1 s is 5000 units, exactly the maximum, so it is accepted.
    EXPECT_TRUE(device_->setProperty(CameraProperty::Exposure, -1, PropertyMode::Manual));
    EXPECT_EQ(kernel_.controlWrites().back(), std::make_pair(uint32_t{V4L2_CID_EXPOSURE_ABSOLUTE}, int32_t{5000}));
    // With no mode control there is nothing to switch to automatic, so this fails rather than
    // being ignored.
    EXPECT_FALSE(device_->setProperty(CameraProperty::Exposure, -1, PropertyMode::Auto));
}

TEST_F(V4l2PropertiesTest, ValuesOutsideTheCamerasRangeLeaveItAlone)
{
    // The kernel would clamp these to the range's end; the table's values
    // for controls a camera lacks (gamma 0, zoom 0) must not move it.
    kernel_.node("/dev/video0").controls[V4L2_CID_ZOOM_ABSOLUTE] = {3, 1, 10, {}};
    EXPECT_FALSE(device_->setProperty(CameraProperty::Gamma, 0, PropertyMode::Manual));
    EXPECT_FALSE(device_->setProperty(CameraProperty::Gamma, 9000, PropertyMode::Manual));
    EXPECT_FALSE(device_->setProperty(CameraProperty::Zoom, 0, PropertyMode::Manual));
    // Nor does the manual flag of an out-of-range white balance go.
    EXPECT_FALSE(device_->setProperty(CameraProperty::WhiteBalance, 0, PropertyMode::Manual));
    // 2^4 s is 160000 units of 100 us, above the exposure's maximum.
    EXPECT_FALSE(device_->setProperty(CameraProperty::Exposure, 4, PropertyMode::Manual));
    // An empty list also shows that the range is checked before the automatic flag is cleared;
    // otherwise the refused white balance or exposure would have left a mode write here.
    EXPECT_TRUE(kernel_.controlWrites().empty());
    EXPECT_EQ(device_->getProperty(CameraProperty::Gamma), 100);
    EXPECT_EQ(device_->getProperty(CameraProperty::Zoom), 3);
    // The ends of the range are inside.
    EXPECT_TRUE(device_->setProperty(CameraProperty::Gamma, 72, PropertyMode::Manual));
    EXPECT_TRUE(device_->setProperty(CameraProperty::Gamma, 500, PropertyMode::Manual));
    EXPECT_EQ(kernel_.controlWrites(), (Writes{{V4L2_CID_GAMMA, 72}, {V4L2_CID_GAMMA, 500}}));
}

TEST_F(V4l2PropertiesTest, ManualGainFirstEndsAutomaticGain)
{
    kernel_.node("/dev/video0").controls[V4L2_CID_GAIN] = {40, 0, 255, {}};
    EXPECT_TRUE(device_->setProperty(CameraProperty::Gain, 90, PropertyMode::Manual));
    // The control is added after the device was opened and must take effect at the next call, so
    // the set of controls cannot be fixed at open time.
    kernel_.node("/dev/video0").controls[V4L2_CID_AUTOGAIN] = {1, 0, 1, {}};
    EXPECT_TRUE(device_->setProperty(CameraProperty::Gain, 100, PropertyMode::Manual));
    EXPECT_EQ(kernel_.controlWrites(),
              (Writes{{V4L2_CID_GAIN, 90}, {V4L2_CID_AUTOGAIN, 0}, {V4L2_CID_GAIN, 100}}));
}

TEST_F(V4l2PropertiesTest, PushWhiteBalance)
{
    // The camera's one-push command where it has one.
    kernel_.node("/dev/video0").controls[V4L2_CID_DO_WHITE_BALANCE] = {0, 0, 1, {}};
    EXPECT_TRUE(device_->pushWhiteBalance());
    EXPECT_EQ(kernel_.controlWrites(), (Writes{{V4L2_CID_DO_WHITE_BALANCE, 1}}));
    // Without it, a temperature of 0 only where the range has 0.
    kernel_.node("/dev/video0").controls.erase(V4L2_CID_DO_WHITE_BALANCE);
    // The range starts at 2800, so 0 is outside it; the call fails and the automatic stays as it
    // was.
    EXPECT_FALSE(device_->pushWhiteBalance());
    EXPECT_EQ(kernel_.controlWrites().size(), 1u);
    kernel_.node("/dev/video0").controls[V4L2_CID_WHITE_BALANCE_TEMPERATURE].minimum = 0;
    // With 0 in range, the push becomes a manual white balance of 0: automatic off first, then the
    // temperature. controlWrites() keeps growing, so the earlier command is still at the front.
    EXPECT_TRUE(device_->pushWhiteBalance());
    EXPECT_EQ(kernel_.controlWrites(), (Writes{{V4L2_CID_DO_WHITE_BALANCE, 1},
                                               {V4L2_CID_AUTO_WHITE_BALANCE, 0},
                                               {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0}}));
}

} // namespace
