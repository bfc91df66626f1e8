#pragma once

#include "platform/CaptureBackend.h"
#include "platform/FramePath.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace divari {

class StripedJpegDecoder;

// How captured frames are laid out: pixel format, size and row length of the
// raw picture (bytesperline; 0 for compressed formats).
struct V4l2PixelLayout {
    uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    std::size_t bytesPerLine = 0;
};

// Turns captured frames into 24-bit BGR, top-down, in one buffer that is
// reused for every frame: YUYV, MJPEG (and JPEG), BGR24 and RGB24. MJPEG goes
// through libjpeg-turbo: faster than OpenCV's imdecode at both HD sizes
// (bench_v4l2_convert), and it reports damaged data, which imdecode decodes
// silently. On the fast path the frame helper decodes the bottom rows when
// it is free (StripedJpegDecoder); on the plain path the same decoder
// decodes the whole picture on the calling thread, so that both paths keep
// and refuse the same frames.
class V4l2FrameConverter {
public:
    explicit V4l2FrameConverter(FramePath path = {});
    ~V4l2FrameConverter();
    V4l2FrameConverter(const V4l2FrameConverter &) = delete;
    V4l2FrameConverter &operator=(const V4l2FrameConverter &) = delete;

    static bool Supports(uint32_t fourcc);

    // Sizes the BGR buffer for frames of `layout`; false when the pixel
    // format cannot be converted or the layout is impossible.
    bool configure(const V4l2PixelLayout &layout);
    // The bytes a raw frame needs; compressed frames need at least this many.
    std::size_t minimumFrameBytes() const { return minimumBytes_; }

    // Converts one captured frame of `size` bytes. False, with the buffer's
    // contents unspecified, when the frame is short, corrupt or of another
    // size than configured: such a frame is dropped.
    bool convert(const uint8_t *data, std::size_t size);

    // Why the last refused frame was refused (libjpeg's message for a
    // damaged JPEG).
    const std::string &refusal() const { return refusal_; }

    // The converted picture; its fields are set anew by each convert().
    FrameBuffer &frame() { return frame_; }

private:
    bool convertJpeg(const uint8_t *data, std::size_t size);

    FramePath path_;
    std::unique_ptr<StripedJpegDecoder> jpeg_;
    V4l2PixelLayout layout_;
    std::size_t minimumBytes_ = 0;
    std::vector<uint8_t> bgr_;
    FrameBuffer frame_;
    std::string refusal_;
};

// The bytes of a JPEG from its start marker to its end marker, trailing
// padding left out; all of them, zero padding left out, when no end marker is
// near the end (a cut-off frame, or a long tail after the picture); 0 when
// the start marker is missing.
std::size_t JpegExtent(const uint8_t *data, std::size_t size);

} // namespace divari
