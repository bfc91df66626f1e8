#include "platform/v4l2/StripedJpegDecoder.h"

#include "platform/HelperThread.h"
#include "platform/v4l2/JpegRestarts.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace divari {

namespace {

// libjpeg reports fatal errors through a jump back into the decode call and
// warnings (damaged data it decoded anyway) through the message hook. The
// first message that costs picture data is kept, for the refusal's reason.
struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool damaged = false;
    char message[JMSG_LENGTH_MAX] = {};
};

// Warnings that leave every row of the picture intact: bytes the decoder
// skipped on its way to a marker (many cameras add some before the end
// marker), and data that end where the picture does, without an end marker.
// Data that end too soon also make the decoder make up the bits it lacks,
// which it reports as damage (JWRN_HIT_MARKER, or JWRN_MUST_RESYNC at a
// restart marker).
bool Harmless(int code)
{
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_JPEG_EOF;
}

void KeepMessage(j_common_ptr info)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    if (errors->damaged)
        return;
    errors->damaged = true;
    info->err->format_message(info, errors->message);
}

void OnJpegError(j_common_ptr info)
{
    KeepMessage(info);
    std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level)
{
    if (level < 0 && !Harmless(info->err->msg_code))
        KeepMessage(info);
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

// The data in memory, in one part, or in two: the headers (the frame
// header's height made that of the rows below a restart marker) and the
// entropy data from that marker on. Restart markers are counted from the
// start of the second part, so their numbers are shifted by `restartShift`.
struct PartsSource {
    jpeg_source_mgr pub;
    const uint8_t *parts[2] = {};
    std::size_t sizes[2] = {};
    int nextPart = 0;
    int restartShift = 0;
};

const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<PartsSource *>(info->src);
    while (source->nextPart < 2) {
        const int part = source->nextPart++;
        if (source->sizes[part] > 0) {
            source->pub.next_input_byte = source->parts[part];
            source->pub.bytes_in_buffer = source->sizes[part];
            return TRUE;
        }
    }
    // Ran out: the end marker is missing. Warn (harmless unless rows were
    // still to come) and end the data.
    WARNMS(info, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kEndOfImage;
    source->pub.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr &pub = *info->src;
    while (static_cast<std::size_t>(count) > pub.bytes_in_buffer) {
        count -= static_cast<long>(pub.bytes_in_buffer);
        FillInput(info);
    }
    pub.next_input_byte += count;
    pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

boolean ResyncToRestart(j_decompress_ptr info, int desired)
{
    const int expected = (desired + reinterpret_cast<PartsSource *>(info->src)->restartShift) & 7;
    if (info->unread_marker == JPEG_RST0 + expected) {
        info->unread_marker = 0;
        return TRUE;
    }
    return jpeg_resync_to_restart(info, expected);
}

} // namespace

// One decompressor, reused from frame to frame. Each step runs libjpeg
// under its own jump target; nothing with a destructor lives in a step, as
// an error jumps back out of it. Rows are counted in the picture's rows.
struct StripedJpegDecoder::Stripe {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    PartsSource source;
    bool created = false;
    bool started = false;
    std::vector<JSAMPROW> rows;
    int firstRow = 0; // the picture's row of the decompressor's first
    std::vector<uint8_t> headers;
    std::vector<uint8_t> scratch;

    Stripe()
    {
        info.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = OnJpegError;
        errors.pub.emit_message = OnJpegMessage;
        source.pub.init_source = InitSource;
        source.pub.fill_input_buffer = FillInput;
        source.pub.skip_input_data = SkipInput;
        source.pub.resync_to_restart = ResyncToRestart;
        source.pub.term_source = TermSource;
        if (setjmp(errors.jump) == 0) {
            jpeg_create_decompress(&info);
            info.src = &source.pub;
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

    // Reads the header and starts decompressing the whole picture into
    // `picture`.
    bool Begin(const uint8_t *jpeg, std::size_t size, uint8_t *picture, std::size_t stride, int width, int height)
    {
        return Start({jpeg, size}, {nullptr, 0}, 0, picture, stride, width, height, 0, 0);
    }

    // Starts at the restart marker before MCU row `mcuRow` (at `at` in the
    // data), decoding the rows from there to the bottom. The first
    // `discarded` of them go to scratch: they only give the rows after
    // them what lies above (smooth chroma upsampling looks one row up).
    bool BeginAtRestart(const JpegRestarts &restarts, const uint8_t *jpeg, std::size_t size, std::size_t at,
                        int mcuRow, int discarded, uint8_t *picture, std::size_t stride)
    {
        const int first = mcuRow * restarts.mcuRowHeight;
        const int below = restarts.height - first;
        headers.assign(jpeg, jpeg + restarts.scanAt);
        headers[restarts.heightAt] = static_cast<uint8_t>(below >> 8);
        headers[restarts.heightAt + 1] = static_cast<uint8_t>(below);
        scratch.resize(stride * static_cast<std::size_t>(discarded));
        const int shift = static_cast<int>(static_cast<int64_t>(mcuRow) * restarts.mcusPerRow / restarts.interval % 8);
        return Start({headers.data(), headers.size()}, {jpeg + at, size - at}, shift, picture, stride, restarts.width,
                     restarts.height, first, discarded);
    }

    bool Start(std::pair<const uint8_t *, std::size_t> head, std::pair<const uint8_t *, std::size_t> tail,
               int restartShift, uint8_t *picture, std::size_t stride, int width, int height, int first, int discarded)
    {
        errors.damaged = false;
        errors.message[0] = '\0';
        if (!created) {
            Refuse("the JPEG decoder could not be created");
            return false;
        }
        source.parts[0] = head.first;
        source.sizes[0] = head.second;
        source.parts[1] = tail.first;
        source.sizes[1] = tail.second;
        source.nextPart = 0;
        source.restartShift = restartShift;
        source.pub.next_input_byte = nullptr;
        source.pub.bytes_in_buffer = 0;
        firstRow = first;
        started = true;
        if (setjmp(errors.jump) != 0) {
            Abort();
            return false;
        }
        const int count = height - first;
        rows.resize(static_cast<std::size_t>(count));
        for (int y = 0; y < count; ++y)
            rows[static_cast<std::size_t>(y)] = y < discarded ? scratch.data() + stride * static_cast<std::size_t>(y)
                                                              : picture + stride * static_cast<std::size_t>(first + y);
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
            Refuse("no picture in the data");
            Abort();
            return false;
        }
        if (info.image_width != static_cast<JDIMENSION>(width) ||
            info.image_height != static_cast<JDIMENSION>(count)) {
            std::snprintf(errors.message, sizeof errors.message, "a %ux%u picture, not %dx%d",
                          info.image_width, info.image_height + static_cast<JDIMENSION>(first), width,
                          height);
            errors.damaged = true;
            Abort();
            return false;
        }
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        return true;
    }

    // Skips to picture row `row`, entropy decoding only.
    bool SkipTo(int row)
    {
        if (setjmp(errors.jump) != 0) {
            Abort();
            return false;
        }
        const int count = row - firstRow - static_cast<int>(info.output_scanline);
        if (count > 0 && jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(count)) != static_cast<JDIMENSION>(count)) {
            Refuse("the rows above could not be skipped");
            Abort();
            return false;
        }
        return true;
    }

    // Decodes up to picture row `last` (exclusive).
    bool ReadTo(int last)
    {
        if (setjmp(errors.jump) != 0) {
            Abort();
            return false;
        }
        const JDIMENSION end = static_cast<JDIMENSION>(last - firstRow);
        while (info.output_scanline < end) {
            const JDIMENSION at = info.output_scanline;
            if (jpeg_read_scanlines(&info, rows.data() + at, end - at) == 0) {
                Refuse("the decoder stopped early");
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
        if (info.output_scanline >= info.output_height) {
            jpeg_finish_decompress(&info);
            started = false;
        } else {
            Abort();
        }
        return !errors.damaged;
    }

    // Records why the frame is refused, unless libjpeg said so first.
    void Refuse(const char *reason)
    {
        if (errors.damaged)
            return;
        errors.damaged = true;
        std::snprintf(errors.message, sizeof errors.message, "%s", reason);
    }
};

const char StripedJpegDecoder::kBadCall[] = "no data or no room for the picture";

StripedJpegDecoder::StripedJpegDecoder(HelperThread *helper)
    : helper_(helper), top_(std::make_unique<Stripe>()), bottom_(std::make_unique<Stripe>())
{
}

StripedJpegDecoder::~StripedJpegDecoder() = default;

std::optional<std::size_t> StripedJpegDecoder::RestartBefore(const uint8_t *jpeg, std::size_t size, int row) const
{
    if (!restarts_ || row <= 0 || row % restarts_->mcuRowHeight != 0)
        return std::nullopt;
    return restarts_->find(jpeg, size, row / restarts_->mcuRowHeight - 1);
}

bool StripedJpegDecoder::DecodeRows(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride,
                                    int width, int height, int first, int last)
{
    failure_ = kBadCall;
    if (!jpeg || !out || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 3 || first < 0
        || first > last || last > height)
        return false;
    ReadRestarts(jpeg, size, width, height);
    Stripe &s = *top_;
    failure_ = s.errors.message;
    if (const std::optional<std::size_t> at = RestartBefore(jpeg, size, first)) {
        const int mcuRow = first / restarts_->mcuRowHeight - 1;
        return s.BeginAtRestart(*restarts_, jpeg, size, *at, mcuRow, restarts_->mcuRowHeight, out, stride)
            && s.ReadTo(last) && s.End();
    }
    return s.Begin(jpeg, size, out, stride, width, height) && s.SkipTo(first) && s.ReadTo(last) && s.End();
}

void StripedJpegDecoder::ReadRestarts(const uint8_t *jpeg, std::size_t size, int width, int height)
{
    restarts_ = JpegRestarts::Read(jpeg, size);
    if (restarts_ && (restarts_->width != width || restarts_->height != height))
        restarts_.reset();
}

bool StripedJpegDecoder::Decode(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride, int width,
                                int height)
{
    lastSplit_ = 0;
    if (!helper_ || height < kMinSharedHeight)
        return DecodeRows(jpeg, size, out, stride, width, height, 0, height);
    failure_ = kBadCall;
    if (!jpeg || !out || width <= 0 || stride < static_cast<std::size_t>(width) * 3)
        return false;
    failure_ = top_->errors.message;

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
    ReadRestarts(jpeg, size, width, height);
    // The helper begins its own decompressor; nothing else is shared.
    bottomJob_ = {jpeg, size, out, stride, width};
    helper_->share([this](bool onHelper) {
        if (!onHelper)
            RunTop();
        else if (!restarts_ || !RunBottomFromRestart())
            RunBottomBySkipping();
    });
    lastSplit_ = split_;
    if (topOk_ && bottomOk_ && split_ > 0 && topSecondsPerRow_ > 0 && helperSecondsPerRow_ > 0) {
        // Learn slowly: one frame's times are noisy. The helper's core may
        // well be slower than the caller's (just woken, or shared with
        // others), so its own pace counts, not the caller's.
        const double pace = std::clamp(helperSecondsPerRow_ / topSecondsPerRow_, 0.5, 4.0);
        helperPace_ += 0.2 * (pace - helperPace_);
        if (skipSecondsPerRow_ > 0) {
            const double skip = std::clamp(skipSecondsPerRow_ / topSecondsPerRow_, 0.1, 2.0);
            skipShare_ += 0.2 * (skip - skipShare_);
        }
    }
    if (topOk_ && split_ > 0 && !bottomOk_)
        failure_ = bottom_->errors.message;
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

bool StripedJpegDecoder::Claim(int split)
{
    uint64_t rows = rows_.load(std::memory_order_acquire);
    while (NextOf(rows) <= split) {
        if (rows_.compare_exchange_weak(rows, Pack(split, NextOf(rows)), std::memory_order_acq_rel))
            return true;
    }
    return false;
}

int StripedJpegDecoder::CallerNext() const
{
    return NextOf(rows_.load(std::memory_order_acquire));
}

void StripedJpegDecoder::RunBottomBySkipping()
{
    // Skip first, claim after: a helper that is slow to skip (the system
    // took its core away) has claimed nothing the caller must wait for; it
    // skips on, or gives up, if the caller has come past its row meanwhile.
    int split = ChooseSplit(CallerNext(), skipShare_);
    if (split > height_ - kMinHelperRows)
        return;
    Stripe &s = *bottom_;
    const BottomJob &job = bottomJob_;
    if (!s.Begin(job.jpeg, job.size, job.out, job.stride, job.width, height_))
        return;
    const Clock::time_point start = Clock::now();
    while (true) {
        if (!s.SkipTo(split))
            return;
        if (Claim(split))
            break;
        // Skipping is done for the rows above: only decoding is left on
        // both sides, so split what remains by the two decoding paces.
        split = ChooseSplit(CallerNext(), 0.0);
        if (split > height_ - kMinHelperRows) {
            s.Abort();
            return;
        }
    }
    skipSecondsPerRow_ = SecondsSince(start) / split;
    split_ = split;
    const Clock::time_point decodeStart = Clock::now();
    bottomOk_ = s.ReadTo(height_) && s.End();
    helperSecondsPerRow_ = SecondsSince(decodeStart) / (height_ - split);
}

int StripedJpegDecoder::RestartRowFrom(int row) const
{
    // The helper starts one MCU row above its first row, so that row has
    // the chroma above it, and throws that MCU row away.
    const int mcuRowHeight = restarts_->mcuRowHeight;
    const int from = std::max(row, mcuRowHeight);
    for (int r = (from + kBand - 1) / kBand * kBand; r <= height_ - kMinHelperRows; r += kBand) {
        if (r % mcuRowHeight == 0 && restarts_->startsInterval(r / mcuRowHeight - 1))
            return r;
    }
    return -1;
}

bool StripedJpegDecoder::RunBottomFromRestart()
{
    // Nothing to skip: the helper enters the data at a restart marker, so
    // the rows split by the two decoding paces alone. False, with nothing
    // claimed, where no marker serves (too few, or not where rows begin).
    Stripe &s = *bottom_;
    const BottomJob &job = bottomJob_;
    const int mcuRowHeight = restarts_->mcuRowHeight;
    int split = RestartRowFrom(ChooseSplit(CallerNext(), 0.0));
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (split < 0)
            return false;
        const std::optional<std::size_t> at = RestartBefore(job.jpeg, job.size, split);
        if (!at)
            return false;
        // From the MCU row above the split, which is decoded and thrown away.
        if (!s.BeginAtRestart(*restarts_, job.jpeg, job.size, *at, split / mcuRowHeight - 1, mcuRowHeight, job.out,
                              job.stride))
            return true; // damaged headers: the caller sees them too
        if (Claim(split))
            break;
        s.Abort();
        split = RestartRowFrom(std::max(ChooseSplit(CallerNext(), 0.0), split + 1));
    }
    split_ = split;
    bottomOk_ = s.ReadTo(height_) && s.End();
    helperSecondsPerRow_ = SecondsSince(start) / (height_ - split + mcuRowHeight);
    return true;
}

} // namespace divari
