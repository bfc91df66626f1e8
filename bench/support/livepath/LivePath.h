#pragma once

#include "app/layout/MainLayout.h"
#include "capture/FrameConsumer.h"
#include "capture/FrameGrabber.h"
#include "capture/HeldFrame.h"
#include "capture/SharedState.h"
#include "capture/display/LiveDisplay.h"
#include "capture/display/PictureSurface.h"
#include "platform/CaptureBackend.h"
#include "platform/FramePath.h"
#include "storage/recording/AviFrameQueue.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

// The frame callback as the window runs it, without a widget: the capture
// output's grabber with the consumers the window registers.
namespace divari::bench {

// The window the picture surfaces are laid out for.
inline constexpr int kLayoutWidth = 1366;
inline constexpr int kLayoutHeight = 768;

// The layout of that window for a camera of `width` x `height`: thumbnail
// panel hidden, 16:9 picture.
PictureAreaInputs LayoutInputs(int width, int height);

// The recorder's consumer as the window has it (examination/RecorderFeed):
// while recording the grabber copies each frame into the recorder queue's
// free buffer, here emptied at once as by a writer that keeps up. With
// `queueCopies` the queue copies the frame itself on the streaming thread,
// as the recorder's consumer did before, for a comparison in the same run.
class RecorderQueueFeed final : public FrameConsumer {
public:
    RecorderQueueFeed(const SharedState &shared, cv::Size size) : shared_(shared), queue_(2, size) {}
    bool queueCopies = false;
    std::optional<CopyTarget> copyTarget(cv::Size frameSize) override;
    void TakeFrame(const cv::Mat &frame, bool copied) override;

private:
    const SharedState &shared_;
    AviFrameQueue queue_;
    std::recursive_mutex bufferLock_;
};

// The grabber with the still's held frame, the recorder's queue and the
// display of a window's four picture surfaces, all on one frame path.
class GrabberRig {
public:
    GrabberRig(int width, int height, FramePath path);

    SharedState &shared() { return shared_; }
    void setRecorderQueueCopies(bool on) { recorder_.queueCopies = on; }

    // The steps a frame takes, switched on one at a time: the hue shift
    // (offset 10), the still's and the recorder's copies (recording on).
    void setSteps(bool hue, bool copies);

    // Sizes the surfaces as the layout places the mode's slots, and captures
    // `fill` into the slots before `slot` so that every slot of the mode has
    // a picture to show (a slot without one is skipped by the display).
    void setMode(int mode, int slot, FrameBuffer &fill);

    // BufferCB of `frame`; exits the benchmark when it fails.
    void call(FrameBuffer &frame);

    // Exits the benchmark when the grabber dropped a frame (the rig's frame
    // size is wrong).
    void checkNothingDropped() const;
    uint64_t droppedFrames() const { return grabber_.droppedFrames.load(); }

private:
    int width_;
    int height_;
    SharedState shared_;
    std::array<PictureSurface, 4> surfaces_;
    std::atomic<uint8_t> sizing_{0};
    LiveDisplay display_;
    HeldFrame held_;
    RecorderQueueFeed recorder_;
    CSampleGrabberViewCB grabber_;
};

} // namespace divari::bench
