#include "platform/v4l2/StripedJpegDecoder.h"

#include "platform/HelperThread.h"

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

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr uint64_t Pack(int limit, int next)
{
    return (uint64_t(uint32_t(limit)) << 32) | uint32_t(next);
}
constexpr int LimitOf(uint64_t rows)
{
    return int(rows >> 32);
}
constexpr int NextOf(uint64_t rows)
{
    return int(uint32_t(rows));
}

// The helper takes at least this many rows or none: fewer are not worth
// the header and the skip.
constexpr int kMinHelperRows = 4 * StripedJpegDecoder::kBand;
// Pictures lower than this are decoded on the calling thread alone.
constexpr int kMinSharedHeight = 2 * kMinHelperRows;

} // namespace

// One decompressor, reused from frame to frame. Each step runs libjpeg
// under its own jump target; nothing with a destructor lives in a step, as
// an error jumps back out of it.
struct StripedJpegDecoder::Stripe {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    bool created = false;
    bool started = false;
    std::vector<JSAMPROW> rows;
    int height = 0;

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

    void Abort()
    {
        if (started)
            jpeg_abort_decompress(&info);
        started = false;
    }

    // Reads the header and starts decompressing into `picture`.
    bool Begin(const uint8_t *jpeg, std::size_t size, uint8_t *picture, std::size_t stride, int width, int h)
    {
        if (!created)
            return false;
        errors.warned = false;
        started = true;
        if (setjmp(errors.jump) != 0) {
            Abort();
            return false;
        }
        height = h;
        rows.resize(static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            rows[static_cast<std::size_t>(y)] = picture + stride * static_cast<std::size_t>(y);
        jpeg_mem_src(&info, jpeg, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width != static_cast<JDIMENSION>(width)
            || info.image_height != static_cast<JDIMENSION>(h)) {
            Abort();
            return false;
        }
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        return true;
    }

    bool Skip(int count)
    {
        if (setjmp(errors.jump) != 0) {
            Abort();
            return false;
        }
        if (count > 0 && jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(count)) != static_cast<JDIMENSION>(count)) {
            Abort();
            return false;
        }
        return true;
    }

    // Decodes up to row `last` (exclusive).
    bool ReadTo(int last)
    {
        if (setjmp(errors.jump) != 0) {
            Abort();
            return false;
        }
        while (info.output_scanline < static_cast<JDIMENSION>(last)) {
            const JDIMENSION at = info.output_scanline;
            if (jpeg_read_scanlines(&info, rows.data() + at, static_cast<JDIMENSION>(last) - at) == 0) {
                Abort();
                return false;
            }
        }
        return true;
    }

    // Ends the decode: at the bottom the data are read to their end marker,
    // so that damage anywhere is seen; above it the rest is left unread.
    bool End()
    {
        if (setjmp(errors.jump) != 0) {
            Abort();
            return false;
        }
        if (info.output_scanline >= static_cast<JDIMENSION>(height)) {
            jpeg_finish_decompress(&info);
            started = false;
        } else {
            Abort();
        }
        return !errors.warned;
    }
};

StripedJpegDecoder::StripedJpegDecoder(HelperThread *helper)
    : helper_(helper), top_(std::make_unique<Stripe>()), bottom_(std::make_unique<Stripe>())
{
}

StripedJpegDecoder::~StripedJpegDecoder() = default;

bool StripedJpegDecoder::DecodeRows(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride,
                                    int width, int height, int first, int last)
{
    if (!jpeg || !out || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 3 || first < 0
        || first > last || last > height)
        return false;
    Stripe &s = *top_;
    return s.Begin(jpeg, size, out, stride, width, height) && s.Skip(first) && s.ReadTo(last) && s.End();
}

bool StripedJpegDecoder::Decode(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride, int width,
                                int height)
{
    lastSplit_ = 0;
    if (!helper_ || height < kMinSharedHeight)
        return DecodeRows(jpeg, size, out, stride, width, height, 0, height);
    if (!jpeg || !out || width <= 0 || stride < static_cast<std::size_t>(width) * 3)
        return false;

    height_ = height;
    rows_.store(Pack(height, 0), std::memory_order_relaxed);
    topOk_ = false;
    bottomOk_ = false;
    split_ = 0;
    skipSecondsPerRow_ = 0;
    helperSecondsPerRow_ = 0;
    const bool began = top_->Begin(jpeg, size, out, stride, width, height);
    if (!began)
        return false;
    // The helper begins its own decompressor; nothing else is shared.
    bottomJob_ = {jpeg, size, out, stride, width};
    helper_->share([this](bool onHelper) {
        if (onHelper)
            RunBottom();
        else
            RunTop();
    });
    lastSplit_ = split_;
    if (topOk_ && bottomOk_ && split_ > 0 && skipSecondsPerRow_ > 0 && topSecondsPerRow_ > 0) {
        // Learn slowly: one frame's times are noisy. The helper's core may
        // well be slower than the caller's (just woken, or shared with
        // others), so its own pace counts, not the caller's.
        const double skip = std::clamp(skipSecondsPerRow_ / topSecondsPerRow_, 0.1, 2.0);
        skipShare_ += 0.2 * (skip - skipShare_);
        if (helperSecondsPerRow_ > 0) {
            const double pace = std::clamp(helperSecondsPerRow_ / topSecondsPerRow_, 0.5, 4.0);
            helperPace_ += 0.2 * (pace - helperPace_);
        }
    }
    return topOk_ && (split_ == 0 || bottomOk_);
}

void StripedJpegDecoder::RunTop()
{
    const Clock::time_point start = Clock::now();
    Stripe &s = *top_;
    int decoded = 0;
    for (;;) {
        uint64_t rows = rows_.load(std::memory_order_acquire);
        int next = 0;
        int end = 0;
        do {
            next = NextOf(rows);
            if (next >= LimitOf(rows))
                break;
            end = std::min(next + kBand, LimitOf(rows));
        } while (!rows_.compare_exchange_weak(rows, Pack(LimitOf(rows), end), std::memory_order_acq_rel));
        if (next >= LimitOf(rows))
            break;
        if (!s.ReadTo(end)) {
            topOk_ = false;
            return;
        }
        decoded = end;
    }
    topOk_ = s.End();
    if (decoded > 0)
        topSecondsPerRow_ = SecondsSince(start) / decoded;
}

int StripedJpegDecoder::ChooseSplit(int callerNext, double skipShare) const
{
    // In units of the caller's time per decoded row: the caller decodes the
    // rows from `callerNext` to the split k; the helper skips k rows at
    // `skipShare` each and decodes the rest at `helperPace_` each. Both end
    // together when k - next = k skip + (height - k) pace.
    const double split = (callerNext + height_ * helperPace_) / (1.0 - skipShare + helperPace_);
    const int aligned = (static_cast<int>(split) + kBand - 1) / kBand * kBand;
    return std::max(aligned, (callerNext + kBand - 1) / kBand * kBand);
}

void StripedJpegDecoder::RunBottom()
{
    // Skip first, claim after: a helper that is slow to skip (the system
    // took its core away) has claimed nothing the caller must wait for; it
    // skips on, or gives up, if the caller has come past its row meanwhile.
    int split = ChooseSplit(NextOf(rows_.load(std::memory_order_acquire)), skipShare_);
    if (split > height_ - kMinHelperRows)
        return;
    Stripe &s = *bottom_;
    const BottomJob &job = bottomJob_;
    if (!s.Begin(job.jpeg, job.size, job.out, job.stride, job.width, height_))
        return;
    const Clock::time_point start = Clock::now();
    int skipped = 0;
    for (;;) {
        if (!s.Skip(split - skipped))
            return;
        skipped = split;
        uint64_t rows = rows_.load(std::memory_order_acquire);
        bool claimed = false;
        while (NextOf(rows) <= split && !claimed)
            claimed = rows_.compare_exchange_weak(rows, Pack(split, NextOf(rows)), std::memory_order_acq_rel);
        if (claimed)
            break;
        // Skipping is done for the rows above: only decoding is left on
        // both sides, so split what remains by the two decoding paces.
        split = ChooseSplit(NextOf(rows), 0.0);
        if (split > height_ - kMinHelperRows) {
            s.Abort();
            return;
        }
    }
    skipSecondsPerRow_ = SecondsSince(start) / skipped;
    split_ = split;
    const Clock::time_point decodeStart = Clock::now();
    bottomOk_ = s.ReadTo(height_) && s.End();
    helperSecondsPerRow_ = SecondsSince(decodeStart) / (height_ - split);
}

} // namespace divari
