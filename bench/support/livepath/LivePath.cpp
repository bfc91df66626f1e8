/*
 * Feeds single frames to the grabber by direct BufferCB calls, with the still's, the recorder's
 * and the display's consumers attached. setSteps() and setMode() write the shared state all of
 * them were built on, and so choose what later calls do. The recorder's consumer empties its queue
 * itself, so no writer thread is needed.
 */
#include "bench/support/livepath/LivePath.h"

#include <cstdio>
#include <cstdlib>

namespace divari::bench {

namespace {

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "frame path: %s\n", what);
    std::exit(1);
}

} // namespace

PictureAreaInputs LayoutInputs(int width, int height)
{
    PictureAreaInputs in;
    in.W = kLayoutWidth;
    in.H = kLayoutHeight;
    in.panelShown = false;
    in.sdPicture = false;
    in.capWidth = width;
    in.capHeight = height;
    return in;
}

std::optional<FrameConsumer::CopyTarget> RecorderQueueFeed::copyTarget(cv::Size frameSize)
{
    if (queueCopies || shared_.g_bRecording.load() == 0 || frameSize != queue_.slotSize())
        return std::nullopt;
    if (cv::Mat *buffer = queue_.reserve())
        return CopyTarget{&bufferLock_, buffer};
    return std::nullopt;
}

void RecorderQueueFeed::TakeFrame(const cv::Mat &frame, bool copied)
{
    // offer() has the queue copy here, commit() hands over the buffer copyTarget() reserved; with
    // neither, nothing entered the queue and there is nothing to empty.
    if (queueCopies && shared_.g_bRecording.load() != 0)
        queue_.offer(frame);
    else if (copied)
        queue_.commit();
    else
        return;
    if (queue_.front(std::chrono::milliseconds(0)))
        queue_.pop();
}

GrabberRig::GrabberRig(int width, int height, FramePath path)
    : width_(width), height_(height),
      display_(shared_, {&surfaces_[0], &surfaces_[1], &surfaces_[2], &surfaces_[3]}, sizing_, path),
      held_(shared_), recorder_(shared_, cv::Size(width, height)), grabber_(shared_, path)
{
    grabber_.addConsumer(held_);
    grabber_.addConsumer(recorder_);
    grabber_.addConsumer(display_);
    grabber_.nWidth = width;
    grabber_.nHeight = height;
}

void GrabberRig::setSteps(bool hue, bool copies)
{
    shared_.g_nHueOffset = hue ? 10 : 0;
    // g_bJpgHold runs the other way from g_bRecording: copies on sets 0 and 1, off sets 1 and 0.
    shared_.g_bJpgHold = copies ? 0 : 1;
    shared_.g_bRecording = copies ? 1 : 0;
    shared_.g_bSampling = 0;
}

void GrabberRig::setMode(int mode, int slot, FrameBuffer &fill)
{
    // Emptied first, so that a surface the new mode does not place keeps no size from the last
    // one.
    for (PictureSurface &surface : surfaces_)
        surface.setSize(QSize());
    const std::vector<Placement> placed = PictureSlotPlacements(LayoutInputs(width_, height_), mode);
    for (std::size_t i = 0; i < placed.size(); ++i)
        surfaces_[i].setSize(QSize(placed[i].rect.w, placed[i].rect.h));
    shared_.g_nDisplayMode = mode;
    // With slot 2, `fill` is captured into slots 0 and 1 and the capture slot is left at 2.
    for (int k = 0; k < slot; ++k) {
        shared_.g_nCaptureSlot = k;
        call(fill);
    }
    shared_.g_nCaptureSlot = slot;
}

void GrabberRig::call(FrameBuffer &frame)
{
    if (grabber_.BufferCB(0.0, &frame) != kGrabberOk)
        Fail("BufferCB failed");
}

void GrabberRig::checkNothingDropped() const
{
    if (grabber_.droppedFrames.load() != 0)
        Fail("the grabber dropped frames: the rig's frame size is wrong");
}

} // namespace divari::bench
