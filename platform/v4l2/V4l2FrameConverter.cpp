#include "platform/v4l2/V4l2FrameConverter.h"

#include "platform/v4l2/StripedJpegDecoder.h"

#include <linux/videodev2.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace divari {

namespace {

// Some cameras leave a little filler after the end marker.
constexpr std::size_t kEndMarkerSearch = 1024;

} // namespace

std::size_t JpegExtent(const uint8_t *data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    std::size_t end = size;
    while (end > 2 && data[end - 1] == 0x00)
        --end;
    const std::size_t stop = end > kEndMarkerSearch ? end - kEndMarkerSearch : 2;
    for (std::size_t at = end; at >= stop + 2; --at) {
        if (data[at - 2] == 0xFF && data[at - 1] == 0xD9)
            return at;
    }
    // Cut off, or more bytes after the end marker than are searched: the
    // decoder tells a picture that ends early, and stops at the end marker.
    // A zero after 0xFF belongs to the data (a stuffed 0xFF).
    if (end < size && data[end - 1] == 0xFF)
        ++end;
    return end;
}

V4l2FrameConverter::V4l2FrameConverter(FramePath path) : path_(path) {}

V4l2FrameConverter::~V4l2FrameConverter() = default;

bool V4l2FrameConverter::Supports(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        return true;
    default:
        return false;
    }
}

bool V4l2FrameConverter::configure(const V4l2PixelLayout &layout)
{
    if (!Supports(layout.fourcc) || layout.width <= 0 || layout.height <= 0 || layout.width > 16384 ||
        layout.height > 16384)
        return false;
    const std::size_t width = static_cast<std::size_t>(layout.width);
    const std::size_t height = static_cast<std::size_t>(layout.height);
    std::size_t pixelBytes = 0;
    switch (layout.fourcc) {
    case V4L2_PIX_FMT_YUYV:
        if (layout.width % 2 != 0)
            return false;
        pixelBytes = 2;
        break;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        pixelBytes = 3;
        break;
    default:
        break;
    }
    V4l2PixelLayout checked = layout;
    if (pixelBytes > 0) {
        if (checked.bytesPerLine == 0)
            checked.bytesPerLine = width * pixelBytes;
        if (checked.bytesPerLine < width * pixelBytes)
            return false;
        // The last row needs no padding after its pixels.
        minimumBytes_ = checked.bytesPerLine * (height - 1) + width * pixelBytes;
    } else {
        // The plain path decodes the whole picture on the calling thread.
        if (!jpeg_)
            jpeg_ = std::make_unique<StripedJpegDecoder>(path_.plain ? nullptr : path_.frameHelper());
        // Start and end markers at least.
        minimumBytes_ = 4;
    }
    layout_ = checked;
    bgr_.assign(width * height * 3, 0);
    return true;
}

bool V4l2FrameConverter::convert(const uint8_t *data, std::size_t size)
{
    if (bgr_.empty() || !data) {
        refusal_ = "no frame, or no format set";
        return false;
    }
    if (size < minimumBytes_) {
        refusal_ = std::to_string(size) + " bytes, a frame needs " + std::to_string(minimumBytes_);
        return false;
    }
    const int width = layout_.width;
    const int height = layout_.height;
    frame_.data = bgr_.data();
    frame_.bytes = bgr_.size();
    frame_.width = width;
    frame_.height = height;
    frame_.stride = static_cast<std::size_t>(width) * 3;
    cv::Mat bgr(height, width, CV_8UC3, bgr_.data(), frame_.stride);
    switch (layout_.fourcc) {
    case V4L2_PIX_FMT_YUYV: {
        const cv::Mat yuyv(height, width, CV_8UC2, const_cast<uint8_t *>(data), layout_.bytesPerLine);
        cv::cvtColor(yuyv, bgr, cv::COLOR_YUV2BGR_YUYV);
        return true;
    }
    case V4L2_PIX_FMT_RGB24: {
        const cv::Mat rgb(height, width, CV_8UC3, const_cast<uint8_t *>(data), layout_.bytesPerLine);
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        return true;
    }
    case V4L2_PIX_FMT_BGR24:
        for (int y = 0; y < height; ++y)
            std::memcpy(bgr_.data() + frame_.stride * static_cast<std::size_t>(y),
                        data + layout_.bytesPerLine * static_cast<std::size_t>(y), frame_.stride);
        return true;
    default:
        return convertJpeg(data, size);
    }
}

bool V4l2FrameConverter::convertJpeg(const uint8_t *data, std::size_t size)
{
    const std::size_t extent = JpegExtent(data, size);
    if (extent == 0 || extent > static_cast<std::size_t>(INT32_MAX)) {
        refusal_ = "no JPEG start marker";
        return false;
    }
    // A warning of lost picture data refuses the frame: the picture would
    // show the damage. Bytes skipped before a marker, or data that end with
    // the picture, do not.
    if (jpeg_->Decode(data, extent, bgr_.data(), frame_.stride, layout_.width, layout_.height))
        return true;
    refusal_ = jpeg_->failure();
    return false;
}

} // namespace divari
