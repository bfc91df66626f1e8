#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/v4l2/JpegRestarts.h"

namespace divari {

class HelperThread;

// Decodes a JPEG into 24-bit BGR on up to two cores. The calling thread
// decodes from the top, claiming rows a band at a time; the frame helper,
// if it wakes in time, claims the rows below a split, if the caller has not
// come so far, and decodes them into the same picture. Where the data carry
// restart markers (many cameras send one every MCU row), the helper enters
// them at the marker above its rows; otherwise it must first skip the rows
// above (entropy decoding only), which costs it about half of decoding them.
// Where the split falls follows from how far the caller has come and from
// what skipping and decoding cost in earlier frames, so that both finish
// together; a helper that wakes or skips late takes less or nothing, and the
// caller waits only for rows the helper has claimed. The bytes are those of
// a whole-picture decode with libjpeg-turbo's defaults (accurate DCT, smooth
// chroma upsampling), wherever the split falls.
class StripedJpegDecoder {
public:
    // `helper`: the thread that may take the bottom rows; null decodes on
    // the calling thread only.
    explicit StripedJpegDecoder(HelperThread *helper);
    ~StripedJpegDecoder();
    StripedJpegDecoder(const StripedJpegDecoder &) = delete;
    StripedJpegDecoder &operator=(const StripedJpegDecoder &) = delete;

    // Decodes `size` bytes of JPEG into rows of `stride` bytes at `out`.
    // False when the picture is not `width` x `height`, the data are damaged
    // (a libjpeg warning of lost picture data counts; bytes skipped before a
    // marker and data that end with the picture without an end marker do
    // not), or the decoder could not start; the picture's contents are then
    // unspecified.
    bool Decode(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride, int width, int height);

    // Rows [first, last) only, on the calling thread, the rows above skipped
    // or, where a restart marker allows, not read; the data are read to
    // their end marker when `last` is the bottom. What each side of a split
    // does; for checking splits anywhere.
    bool DecodeRows(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride, int width, int height,
                    int first, int last);

    // Why the last Decode or DecodeRows refused its frame: libjpeg's message
    // where it gave one. Valid until the next decode.
    const char *failure() const { return failure_; }

    // First row the helper decoded in the last Decode (0: none).
    int lastSplitRow() const { return lastSplit_; }

    // Rows are claimed and split in bands of this many rows, a multiple of
    // every sampling's iMCU row, so that skipping stops on a row boundary.
    static constexpr int kBand = 16;

    struct Stripe;

private:
    void ReadRestarts(const uint8_t *jpeg, std::size_t size, int width, int height);
    std::optional<std::size_t> RestartBefore(const uint8_t *jpeg, std::size_t size, int row) const;
    int RestartRowFrom(int row) const;
    void RunTop();
    void RunBottomBySkipping();
    bool RunBottomFromRestart();
    int ChooseSplit(int callerNext, double skipShare) const;
    bool Claim(int split);
    int CallerNext() const;

    HelperThread *helper_;
    std::unique_ptr<Stripe> top_;
    std::unique_ptr<Stripe> bottom_;

    // The caller's next unclaimed row (low half) and the first row it must
    // leave alone (high half): one word, so that a claim and a split never
    // cross.
    std::atomic<uint64_t> rows_{0};
    int height_ = 0;

    // The frame in hand, for the helper's own decompressor.
    struct BottomJob {
        const uint8_t *jpeg = nullptr;
        std::size_t size = 0;
        uint8_t *out = nullptr;
        std::size_t stride = 0;
        int width = 0;
    };
    BottomJob bottomJob_;
    // Where the frame in hand may be entered below the top, if anywhere.
    std::optional<JpegRestarts> restarts_;

    // Results of the frame in hand.
    bool topOk_ = false;
    bool bottomOk_ = false;
    int split_ = 0;
    double topSecondsPerRow_ = 0;
    double skipSecondsPerRow_ = 0;
    double helperSecondsPerRow_ = 0;

    // Cost of skipping a row over cost of decoding one, learnt over frames.
    double skipShare_ = 0.5;
    // The helper's time to decode a row over the caller's, learnt likewise.
    double helperPace_ = 1.0;
    int lastSplit_ = 0;
    static const char kBadCall[];
    const char *failure_ = kBadCall;
};

} // namespace divari
