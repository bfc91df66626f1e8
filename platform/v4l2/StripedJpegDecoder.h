#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace divari {

// Decodes a JPEG into 24-bit BGR on two cores: the calling thread decodes
// the top stripe, a helper thread that lives as long as the decoder skips
// the top (entropy decoding only) and decodes the bottom stripe into the
// same picture. The bytes are those of a whole-picture decode with
// libjpeg-turbo's defaults (accurate DCT, smooth chroma upsampling). The
// split moves from frame to frame so that both stripes take equally long:
// the bottom one pays for skipping the top.
class StripedJpegDecoder {
public:
    StripedJpegDecoder();
    ~StripedJpegDecoder();
    StripedJpegDecoder(const StripedJpegDecoder &) = delete;
    StripedJpegDecoder &operator=(const StripedJpegDecoder &) = delete;

    // Decodes `size` bytes of JPEG into rows of `stride` bytes at `out`.
    // False when the picture is not `width` x `height`, the data are damaged
    // (a libjpeg warning counts), or the decoder could not start; the
    // picture's contents are then unspecified.
    bool Decode(const uint8_t *jpeg, std::size_t size, uint8_t *out, std::size_t stride, int width, int height);

    // First row of the bottom stripe in the last decode (0: decoded whole).
    int lastSplitRow() const { return lastSplit_; }

    // Pictures lower than this are decoded whole on the calling thread.
    static constexpr int kMinStripedHeight = 64;

    struct Stripe;

private:
    void WorkerLoop();

    std::unique_ptr<Stripe> top_;
    std::unique_ptr<Stripe> bottom_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    uint64_t posted_ = 0;   // jobs handed to the helper
    uint64_t completed_ = 0; // jobs the helper finished
    bool stop_ = false;
    bool bottomOk_ = false;
    double bottomSeconds_ = 0;

    // Row where the bottom stripe starts, per picture height; 0 until known.
    int splitHeight_ = 0;
    int split_ = 0;
    int lastSplit_ = 0;

    std::thread worker_;
};

} // namespace divari
