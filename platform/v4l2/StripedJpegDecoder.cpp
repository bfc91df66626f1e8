#include "platform/v4l2/StripedJpegDecoder.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace divari {

namespace {

// libjpeg reports fatal errors through a jump back into the decode call and
// warnings (damaged data it decoded anyway) through the message hook.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool warned = false;
};

void OnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level)
{
    if (level < 0)
        reinterpret_cast<JpegErrors *>(info->err)->warned = true;
}

// Rows are split on a multiple of the largest iMCU row (16), so that
// skipping stops on a row boundary of every sampling.
constexpr int kSplitStep = 16;

int AlignedSplit(int row, int height)
{
    const int aligned = (row / kSplitStep) * kSplitStep;
    return std::clamp(aligned, kSplitStep, ((height - 1) / kSplitStep) * kSplitStep);
}

} // namespace

// One decompressor, reused from frame to frame, with the job it runs.
struct StripedJpegDecoder::Stripe {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    bool created = false;
    std::vector<JSAMPROW> rows;

    const uint8_t *jpeg = nullptr;
    std::size_t size = 0;
    uint8_t *out = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    int first = 0;
    int last = 0;

    Stripe()
    {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = OnJpegError;
        errors.pub.emit_message = OnJpegMessage;
        if (setjmp(errors.jump) == 0) {
            jpeg_create_decompress(&info);
            created = true;
        }
    }

    ~Stripe()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }

    Stripe(const Stripe &) = delete;
    Stripe &operator=(const Stripe &) = delete;

    // Decodes rows [first, last) of the job; the rows above are skipped. The
    // stripe that reaches the bottom reads the data to their end marker, so
    // that damage anywhere is seen. Nothing with a destructor lives in here:
    // an error jumps back to the setjmp.
    bool Run()
    {
        if (!created)
            return false;
        errors.warned = false;
        if (setjmp(errors.jump) != 0) {
            jpeg_abort_decompress(&info);
            return false;
        }
        jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK
            || info.image_width != static_cast<JDIMENSION>(width)
            || info.image_height != static_cast<JDIMENSION>(height)) {
            jpeg_abort_decompress(&info);
            return false;
        }
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        if (first > 0 && jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(first)) != static_cast<JDIMENSION>(first)) {
            jpeg_abort_decompress(&info);
            return false;
        }
        while (info.output_scanline < static_cast<JDIMENSION>(last)) {
            const JDIMENSION at = info.output_scanline;
            if (jpeg_read_scanlines(&info, rows.data() + at, static_cast<JDIMENSION>(last) - at) == 0)
                break;
        }
        const bool complete = info.output_scanline >= static_cast<JDIMENSION>(last);
        if (complete && last == height)
            jpeg_finish_decompress(&info);
        else
            jpeg_abort_decompress(&info);
        return complete && !errors.warned;
    }

    void Prepare(const uint8_t *data, std::size_t bytes, uint8_t *picture, std::size_t rowBytes, int w, int h)
    {
        jpeg = data;
        size = bytes;
        out = picture;
        stride = rowBytes;
        width = w;
        height = h;
        rows.resize(static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            rows[static_cast<std::size_t>(y)] = picture + stride * static_cast<std::size_t>(y);
    }
};

StripedJpegDecoder::StripedJpegDecoder()
    : top_(std::make_unique<Stripe>()), bottom_(std::make_unique<Stripe>())
{
    worker_ = std::thread([this] { WorkerLoop(); });
}

StripedJpegDecoder::~StripedJpegDecoder()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void StripedJpegDecoder::WorkerLoop()
{
    uint64_t done = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this, done] { return stop_ || posted_ != done; });
            if (stop_)
                return;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool ok = bottom_->Run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        {
            std::lock_guard lock(mutex_);
            bottomOk_ = ok;
            bottomSeconds_ = seconds;
            completed_ = ++done;
        }
        finished_.notify_one();
    }
}

bool StripedJpegDecoder::Decode(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride, int width,
                                int height)
{
    if (!jpeg || !out || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 3)
        return false;
    top_->Prepare(jpeg, size, out, stride, width, height);
    if (height < kMinStripedHeight) {
        top_->first = 0;
        top_->last = height;
        lastSplit_ = 0;
        return top_->Run();
    }
    if (splitHeight_ != height) {
        // The bottom stripe also entropy-decodes the top: start it smaller.
        splitHeight_ = height;
        split_ = AlignedSplit(height * 9 / 16, height);
    }
    const int split = split_;
    lastSplit_ = split;
    bottom_->Prepare(jpeg, size, out, stride, width, height);
    bottom_->first = split;
    bottom_->last = height;
    top_->first = 0;
    top_->last = split;
    {
        std::lock_guard lock(mutex_);
        ++posted_;
    }
    wake_.notify_one();

    const auto start = std::chrono::steady_clock::now();
    const bool topOk = top_->Run();
    const double topSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    bool bottomOk = false;
    double bottomSeconds = 0;
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return completed_ == posted_; });
        bottomOk = bottomOk_;
        bottomSeconds = bottomSeconds_;
    }
    // Move the split one step towards equal times; a small difference is
    // left alone so that it does not swing on noise.
    const double margin = 0.04 * (topSeconds + bottomSeconds);
    if (topOk && bottomOk) {
        if (topSeconds > bottomSeconds + margin)
            split_ = AlignedSplit(split - kSplitStep, height);
        else if (bottomSeconds > topSeconds + margin)
            split_ = AlignedSplit(split + kSplitStep, height);
    }
    return topOk && bottomOk;
}

} // namespace divari
