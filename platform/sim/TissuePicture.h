#pragma once

#include "platform/sim/CameraJpeg.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace divari {

// The simulated camera's picture: wet, pinkish-red mucosa with darker vessels,
// a few specular glints and a soft light falloff towards the edges.
//
// It is prepared once per size as one still canvas a little larger than the
// frame; the frames of the loop are windows into it, so the tissue sways
// slowly under the lens. Delivering a frame is one copy.
struct TissueLoop {
    cv::Mat canvas;                  // BGR, 8 bits
    std::vector<cv::Point> offsets;  // each frame's top-left corner in the canvas
    cv::Size frameSize;

    int frameCount() const { return static_cast<int>(offsets.size()); }
    // Frame `index` (0 .. frameCount()-1) as a view into the canvas.
    cv::Mat frame(int index) const { return canvas(cv::Rect(offsets[static_cast<std::size_t>(index)], frameSize)); }
};

// The loop's frames, each encoded as a JPEG (what an MJPEG camera sends).
struct JpegLoop {
    std::vector<std::vector<uint8_t>> frames;
};

// Frames in one loop. They are played forwards and back (the sway retraces
// its own path), so the picture repeats every 2 * (count - 1) frames.
constexpr int kTissueLoopFrames = 48;

// Builds the loop for a frame size; `seed` varies the vessels so that two
// simulated cameras do not show the same picture. The same seed and size
// give the same pixels.
std::shared_ptr<const TissueLoop> MakeTissueLoop(cv::Size frameSize, uint32_t seed,
                                                 int frameCount = kTissueLoopFrames);

// Encodes every frame of the loop (on a few threads: this is the slow part
// of preparing an MJPEG stream). Null when encoding fails.
std::shared_ptr<const JpegLoop> EncodeTissueLoop(const TissueLoop &loop, const CameraJpegFormat &format);

// How the simulated camera sends MJPEG at `width`: 4:2:0 at quality 85 with
// a restart marker after every MCU row, as many UVC cameras do.
CameraJpegFormat SimulatedCameraJpegFormat(int width);

// Position in the loop of the n-th frame of a stream: forwards, then back.
int TissueLoopPosition(int64_t frameNumber, int frameCount);

} // namespace divari
