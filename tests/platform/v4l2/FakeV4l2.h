#pragma once

// A scripted stand-in for the kernel behind the V4L2 backend's operations
// table: video nodes with a card name, capabilities, formats and controls;
// mmap buffers; a script of stream events that poll() and VIDIOC_DQBUF
// play in order; input devices for the still button; a small sysfs.

#include "platform/v4l2/V4l2Ops.h"

#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace divari::fake {

struct FakeFormat {
    uint32_t fourcc = 0;
    // Discrete sizes; with `stepwise`, the range instead.
    std::vector<std::pair<int, int>> sizes;
    std::optional<v4l2_frmsize_stepwise> stepwise;
};

struct FakeControl {
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 255;
    // For menu controls: the items the camera offers.
    std::vector<int32_t> menu;
};

struct FakeNode {
    std::string card; // copied into the 32-byte field, cut there
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    bool openFails = false;
    std::vector<FakeFormat> formats;
    bool listsSizes = true; // VIDIOC_ENUM_FRAMESIZES answers
    uint32_t fourcc = V4L2_PIX_FMT_YUYV;
    int width = 640;
    int height = 480;
    uint32_t bytesPerLine = 0; // 0: the natural row length
    uint32_t bufferLength = 0; // 0: the image size
    // Frame intervals listed for every size of a format, by pixel format
    // (none: the driver lists none); the first is the format's default.
    std::map<uint32_t, std::vector<v4l2_fract>> intervals;
    bool setsRate = true;       // VIDIOC_S_PARM answers (else ENOTTY)
    v4l2_fract interval{1, 30}; // the current frame interval
    std::map<uint32_t, FakeControl> controls;
};

struct FakeInput {
    bool cameraKey = true; // announces KEY_CAMERA
};

// One scripted event of the stream.
struct Step {
    enum Kind {
        Frame,              // poll: POLLIN; DQBUF: the bytes in the first queued buffer
        PollInterrupted,    // poll: -1 EINTR
        DequeueInterrupted, // poll: POLLIN; DQBUF: -1 EINTR once
        PollError,          // poll: POLLERR (the node went away)
        DequeueGone,        // poll: POLLIN; DQBUF: -1 ENODEV, every later call too
        Key,                // poll: POLLIN on the input device; read: one key event
    };
    Kind kind = Frame;
    std::vector<uint8_t> bytes;
    uint32_t bytesUsed = 0; // Frame: what DQBUF reports (default: bytes.size())
    uint32_t flags = 0;     // Frame: buffer flags (V4L2_BUF_FLAG_ERROR)
    int keyCode = 0;
    int keyValue = 0;
};

class FakeKernel {
public:
    FakeKernel();

    void addNode(const std::string &path, FakeNode node);
    void addInput(const std::string &path, FakeInput input);
    // Folder entries that are not nodes (sysfs classes, "null", ...).
    void addFolderEntry(const std::string &folder, const std::string &name);
    void addLink(const std::string &path, const std::string &target);
    FakeNode &node(const std::string &path);

    void push(Step step);
    void pushFrame(std::vector<uint8_t> bytes);
    // True once every scripted step was played.
    bool scriptDone() const;

    V4l2Ops ops();

    // What happened, for the tests' checks.
    std::vector<std::string> opened() const;
    int openCount() const;
    int requestCount(unsigned long request) const;
    // Every ioctl request, in order.
    std::vector<unsigned long> requests() const;
    std::vector<std::pair<uint32_t, int32_t>> controlWrites() const;
    int mappedCount() const;
    int lastPollTimeout() const;
    // Polls that timed out with nothing to report: each one shows the stream
    // went round its loop once more.
    int emptyPolls() const;
    bool streaming() const;

private:
    struct Buffer {
        std::vector<uint8_t> memory;
        bool queued = false;
        bool mapped = false;
    };
    struct Open {
        std::string path;
        bool input = false;
    };

    int doOpen(const char *path, int flags);
    int doClose(int fd);
    int doIoctl(int fd, unsigned long request, void *arg);
    int videoIoctl(FakeNode &node, unsigned long request, void *arg);
    void *doMmap(std::size_t length, off_t offset);
    int doMunmap(void *addr);
    int doPoll(pollfd *fds, nfds_t count, int timeoutMs);
    ssize_t doRead(int fd, void *buffer, std::size_t size);
    uint32_t imageSize(const FakeNode &node) const;
    int fail(int error) const;

    mutable std::mutex mutex_;
    std::map<std::string, FakeNode> nodes_;
    std::map<std::string, FakeInput> inputs_;
    std::map<std::string, std::set<std::string>> folders_;
    std::map<std::string, std::string> links_;
    std::map<int, Open> fds_;
    int nextFd_ = 100;
    std::deque<Step> script_;
    bool gone_ = false;
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    std::vector<std::string> opened_;
    std::map<unsigned long, int> requests_;
    std::vector<unsigned long> requestLog_;
    std::vector<std::pair<uint32_t, int32_t>> controlWrites_;
    int lastPollTimeout_ = -2;
    int emptyPolls_ = 0;
};

// Waits up to `timeout` for `condition`; true when it held. The default only
// ends a test that would otherwise hang.
bool WaitFor(const std::function<bool()> &condition,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

} // namespace divari::fake
