/*
 * Reports each appearance of a marker pixel in the camera image once. The loop waits for a newer
 * frame, tests the shared image under its lock and keeps a latch across frames, so frames without,
 * with, with, without and with the marker give two calls.
 */
#include "examination/FrameMarkerWatcher.h"

#include "capture/FrameSignal.h"
#include "input/FrameMarker.h"

namespace divari {

bool FrameHasMarker(const cv::Mat &frame)
{
    // These checks come first because at<cv::Vec3b> is valid only for a two-dimensional image of
    // three 8-bit channels.
    if (frame.empty() || frame.type() != CV_8UC3 || frame.dims != 2)
        return false;
    const auto pixel = MarkerPixelOf(frame.rows, frame.cols);
    if (!pixel)
        return false;
    const cv::Vec3b &bgr = frame.at<cv::Vec3b>(pixel->row, pixel->column);
    return IsMarkerColour(frame.rows, bgr[0], bgr[1], bgr[2]);
}

void RunFrameMarkerWatcher(FrameMarkerContext context)
{
    bool latch = false; // the marker latch
    uint64_t seen = 0;
    while (context.run.load() != 0) {
        const std::optional<uint64_t> posted = context.frames.waitAfter(seen);
        if (!posted)
            return;
        seen = *posted;
        bool present = false;
        {
            std::lock_guard lock(context.sampleMutex);
            present = FrameHasMarker(context.sample);
        }
        if (!present) {
            latch = false;
        } else if (!latch) {
            latch = true;
            if (context.onMarker)
                context.onMarker();
        }
        // Counted once the frame is wholly dealt with, its marker handed on.
        if (context.framesChecked)
            ++*context.framesChecked;
    }
}

} // namespace divari
