/*
 * Stores each incoming frame in the shared slot images that the display mode selects, then scales
 * the pictures to their surfaces and publishes them. DisplayFrame picks mode and slot and hands
 * the pictures to ShowImage, which draws into a surface's back image, adds the overlay and
 * publishes. RedrawStoredImages sends the stored copies through the same ShowImage, so a redraw
 * needs no new frame.
 */
#include "capture/display/LiveDisplay.h"

#include "capture/SharedRowWork.h"
#include "capture/SharedState.h"
#include "capture/display/PictureSurface.h"

#include <opencv2/imgproc.hpp>

#include <mutex>

namespace divari {

LiveDisplay::LiveDisplay(SharedState &shared, std::array<PictureSurface *, 4> surfaces,
                         std::atomic<uint8_t> &sizing, FramePath path)
    : shared_(shared), surfaces_(surfaces), sizing_(sizing), path_(path)
{
}

namespace {

constexpr int kMainSlot = 0;

} // namespace

void LiveDisplay::ShowImage(cv::Mat image, int slot)
{
    if (image.empty() || slot < 0 || slot >= static_cast<int>(surfaces_.size()))
        return;
    PictureSurface *surface = surfaces_[static_cast<std::size_t>(slot)];
    if (!surface || sizing_.load())
        return;
    const QSize size = surface->size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    QImage &target = surface->backBuffer();
    // The size was read before backBuffer() read it again; a resize in between gives a buffer of
    // another size, and this picture is dropped.
    if (target.size() != size)
        return;
    // A header over the back image's own memory. Size and type already match what the conversions
    // produce, so OpenCV writes in place instead of allocating.
    cv::Mat shown(size.height(), size.width(), CV_8UC4, target.bits(), static_cast<std::size_t>(target.bytesPerLine()));
    if (image.type() == CV_8UC3 && !path_.plain) {
        ScaleNearestToRgb32(image, shown, path_.frameHelper());
    } else {
        // Not a camera frame, or the plain path: OpenCV's way, with its
        // conversions (the same pixels).
        cv::Mat scaled;
        cv::resize(image, scaled, shown.size(), 0, 0, cv::INTER_NEAREST);
        if (scaled.type() == CV_8UC3)
            cv::cvtColor(scaled, shown, cv::COLOR_BGR2BGRA);
        else if (scaled.type() == CV_8UC1)
            cv::cvtColor(scaled, shown, cv::COLOR_GRAY2BGRA);
        else if (scaled.type() == CV_8UC4)
            cv::bitwise_or(scaled, cv::Scalar(0, 0, 0, 255), shown);
        else
            return;
    }
    if (overlay_)
        overlay_(shown);
    surface->publish(shared_.frameArrival.load());
}

void LiveDisplay::DisplayFrame(const cv::Mat &frame)
{
    std::lock_guard lock(shared_.g_DisplayMutex);
    const int slot = shared_.g_nCaptureSlot;
    switch (shared_.g_nDisplayMode.load()) {
    case 0:
        if (slot != 0)
            return;
        CopyFrame(frame, shared_.g_SlotMat[0]);
        // The same pixels as the slot's copy, still in the cache.
        ShowImage(frame, kMainSlot);
        return;
    case 1: {
        if (slot != 0 && slot != 1)
            return;
        const int x = frame.cols / 4;
        g_nHalfX = x;
        g_nHalfWidth = 2 * x - 1;
        // The middle half of the frame: 640 x 480 gives x = 160 and a strip of 319 x 479. Under 4
        // columns the width becomes -1, hence the check before the strip is cut.
        const cv::Rect strip(x, 0, 2 * x - 1, frame.rows - 1);
        if (strip.width <= 0 || strip.height <= 0)
            return;
        CopyFrame(frame(strip), shared_.g_HalfMat[slot]);
        CopyFrame(frame, shared_.g_SlotMat[slot]);
        ShowImage(slot == 0 ? frame(strip) : shared_.g_HalfMat[0], kMainSlot);
        if (slot == 1)
            ShowImage(frame(strip), 1);
        return;
    }
    case 2:
        if (slot < 0 || slot > 3)
            return;
        CopyFrame(frame, shared_.g_SlotMat[slot]);
        // Slot 2 redraws 0 and 1 from their copies and 2 from the frame; higher slots keep their
        // last picture.
        for (int k = 0; k <= slot; ++k)
            ShowImage(k == slot ? frame : shared_.g_SlotMat[k], k);
        return;
    default:
        return;
    }
}

void LiveDisplay::CopyFrame(const cv::Mat &frame, cv::Mat &copy) const
{
    if (path_.plain)
        frame.copyTo(copy);
    else
        CopyRows(frame, copy, path_.frameHelper());
}

// Takes no lock itself, so the caller must hold the frame lock. Slots still empty are skipped by
// ShowImage.
void LiveDisplay::RedrawStoredImages()
{
    switch (shared_.g_nDisplayMode.load()) {
    case 0:
        ShowImage(shared_.g_SlotMat[0], kMainSlot);
        break;
    case 1:
        ShowImage(shared_.g_HalfMat[0], kMainSlot);
        ShowImage(shared_.g_HalfMat[1], 1);
        break;
    case 2:
        for (int k = 0; k < 4; ++k)
            ShowImage(shared_.g_SlotMat[k], k);
        break;
    default:
        break;
    }
}

} // namespace divari
