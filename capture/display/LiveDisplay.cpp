#include "capture/display/LiveDisplay.h"

#include "app/layout/ControlIds.h"
#include "capture/SharedState.h"
#include "capture/display/PictureSurface.h"

#include <opencv2/imgproc.hpp>

#include <mutex>

namespace divari {

LiveDisplay::LiveDisplay(SharedState &shared, std::array<PictureSurface *, 4> surfaces,
                         std::atomic<uint8_t> &sizing)
    : shared_(shared), surfaces_(surfaces), sizing_(sizing)
{
}

PictureSurface *LiveDisplay::surfaceOf(int controlId) const
{
    for (std::size_t i = 0; i < kPictureSlotIds.size(); ++i)
        if (kPictureSlotIds[i] == controlId)
            return surfaces_[i];
    return nullptr;
}

void LiveDisplay::ShowImage(cv::Mat image, int controlId)
{
    if (image.empty())
        return;
    PictureSurface *surface = surfaceOf(controlId);
    if (!surface || sizing_.load())
        return;
    const QSize size = surface->size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    cv::resize(image, scaled_, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_NEAREST);
    if (overlay_)
        overlay_(scaled_);
    g_DisplayImage.CopyOf(scaled_, -1);
    QImage &target = surface->backBuffer();
    g_DisplayImage.DrawToHDC(target, QRect(0, 0, size.width(), size.height()));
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
        frame.copyTo(shared_.g_SlotMat[0]);
        ShowImage(shared_.g_SlotMat[0], kIdMainPicture);
        return;
    case 1: {
        if (slot != 0 && slot != 1)
            return;
        const int x = frame.cols / 4;
        g_nHalfX = x;
        g_nHalfWidth = 2 * x - 1;
        const cv::Rect strip(x, 0, 2 * x - 1, frame.rows - 1);
        if (strip.width <= 0 || strip.height <= 0)
            return;
        frame(strip).copyTo(shared_.g_HalfMat[slot]);
        frame.copyTo(shared_.g_SlotMat[slot]);
        ShowImage(shared_.g_HalfMat[0], kIdMainPicture);
        if (slot == 1)
            ShowImage(shared_.g_HalfMat[1], kIdPictureSlot1);
        return;
    }
    case 2:
        if (slot < 0 || slot > 3)
            return;
        frame.copyTo(shared_.g_SlotMat[slot]);
        for (int k = 0; k <= slot; ++k)
            ShowImage(shared_.g_SlotMat[k], kPictureSlotIds[k]);
        return;
    default:
        return;
    }
}

void LiveDisplay::RedrawStoredImages()
{
    switch (shared_.g_nDisplayMode.load()) {
    case 0:
        ShowImage(shared_.g_SlotMat[0], kIdMainPicture);
        break;
    case 1:
        ShowImage(shared_.g_HalfMat[0], kIdMainPicture);
        ShowImage(shared_.g_HalfMat[1], kIdPictureSlot1);
        break;
    case 2:
        for (int k = 0; k < 4; ++k)
            ShowImage(shared_.g_SlotMat[k], kPictureSlotIds[k]);
        break;
    default:
        break;
    }
}

} // namespace divari
