#include "capture/HueShift.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include "capture/hue/HueKernel.h"
#define DIVARI_HUE_X86 1
#endif

namespace divari {

namespace {

constexpr int kHsvShift = 12;
constexpr int kHueRange = 180;
constexpr float kHueScale = 6.0f / kHueRange;
constexpr float kInv255 = 1.0f / 255.0f;

// How the installed OpenCV turns HSV back into bytes. Its vector loop and
// its per-row remainder differ: the loop truncates, the remainder rounds,
// and the build may fuse "1 - s * h" into one step. Found out once by
// converting a few telling pixels, so that the result stays equal to the
// library actually linked. The remainder's float steps are not quite the
// loop's: there (the last pixels of a row whose width is not a whole number
// of blocks) a channel may still be 1 off in rare pixels.
struct InverseMode {
    bool fused = true;
    bool rounds = false;
};

struct HueTables {
    std::array<int, 256> sdiv{};
    std::array<int, 256> hdiv{};
    InverseMode body;
    InverseMode tail;
    // Rows are converted in blocks of this many pixels; the pixels after the
    // last whole block take the remainder's mode. 0: every pixel as `body`.
    int block = 0;
    // The fastest kernel this CPU runs.
    HueKernel best = HueKernel::Scalar;
};

// One channel of HSV to BGR as OpenCV computes it in float.
inline void InversePixel(int hue, int sat, int val, InverseMode mode, uint8_t out[3])
{
    static constexpr int kSector[6][3] = {{1, 3, 0}, {1, 0, 2}, {3, 0, 1}, {0, 2, 1}, {0, 1, 3}, {2, 1, 0}};
    const float h = static_cast<float>(hue) * kHueScale;
    const float s = static_cast<float>(sat) * kInv255;
    const float v = static_cast<float>(val) * kInv255;
    const float pre = std::trunc(h);
    const float frac = h - pre;
    int sector = static_cast<int>(pre);
    if (sector >= 6)
        sector -= 6;
    float tab[4];
    tab[0] = v;
    tab[1] = v * (1.0f - s);
    if (mode.fused) {
        tab[2] = v * std::fma(-s, frac, 1.0f);
        tab[3] = v * std::fma(-s, 1.0f - frac, 1.0f);
    } else {
        tab[2] = v * (1.0f - s * frac);
        tab[3] = v * (1.0f - s * (1.0f - frac));
    }
    for (int c = 0; c < 3; ++c) {
        const float x = tab[kSector[sector][c]] * 255.0f;
        const int n = mode.rounds ? static_cast<int>(std::nearbyint(x)) : static_cast<int>(x);
        out[c] = static_cast<uint8_t>(std::clamp(n, 0, 255));
    }
}

// The hue after the offset, as cv::add of an 8-bit picture and a scalar:
// 32-bit sum (wrapping as the library's does), saturated to a byte.
inline int ShiftedHue(int hue, int offset)
{
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(hue) + static_cast<uint32_t>(offset));
    return std::clamp<int32_t>(sum, 0, 255);
}

inline void ShiftPixel(const HueTables &t, uint8_t *p, int offset, InverseMode mode)
{
    const int b = p[0];
    const int g = p[1];
    const int r = p[2];
    const int v = std::max(b, std::max(g, r));
    const int diff = v - std::min(b, std::min(g, r));
    const int s = (diff * t.sdiv[static_cast<std::size_t>(v)] + (1 << (kHsvShift - 1))) >> kHsvShift;
    int h = v == r ? g - b : v == g ? b - r + 2 * diff : r - g + 4 * diff;
    h = (h * t.hdiv[static_cast<std::size_t>(diff)] + (1 << (kHsvShift - 1))) >> kHsvShift;
    if (h < 0)
        h += kHueRange;
    InversePixel(ShiftedHue(h, offset), s, v, mode, p);
}

void ShiftRun(const HueTables &t, HueKernel kernel, uint8_t *p, int count, int offset, InverseMode mode)
{
    int done = 0;
#ifdef DIVARI_HUE_X86
    const hue::KernelArgs args{offset, mode.fused, mode.rounds};
    if (kernel == HueKernel::Avx512)
        done = hue::ShiftRunAvx512(args, p, count);
    else if (kernel == HueKernel::Avx2)
        done = hue::ShiftRunAvx2(args, p, count);
#else
    (void)kernel;
#endif
    for (; done < count; ++done)
        ShiftPixel(t, p + 3 * done, offset, mode);
}

bool SameModeResult(const cv::Mat &fromOpenCv, const cv::Mat &hsv, InverseMode mode, int from, int to)
{
    for (int x = from; x < to; ++x) {
        const cv::Vec3b in = hsv.at<cv::Vec3b>(0, x);
        uint8_t out[3];
        InversePixel(in[0], in[1], in[2], mode, out);
        const cv::Vec3b ref = fromOpenCv.at<cv::Vec3b>(0, x);
        if (out[0] != ref[0] || out[1] != ref[1] || out[2] != ref[2])
            return false;
    }
    return true;
}

HueTables MakeTables()
{
    HueTables t;
    for (int i = 1; i < 256; ++i) {
        t.sdiv[static_cast<std::size_t>(i)] = cv::saturate_cast<int>((255 << kHsvShift) / (1. * i));
        t.hdiv[static_cast<std::size_t>(i)] = cv::saturate_cast<int>((kHueRange << kHsvShift) / (6. * i));
    }
#ifdef DIVARI_HUE_X86
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        t.best = HueKernel::Avx2;
    if (t.best == HueKernel::Avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
        t.best = HueKernel::Avx512;
#endif
    // Pixels whose bytes tell the four ways apart: fused or not under
    // truncation (1, 90, 85), fused or not under rounding (1, 153, 25),
    // truncation or rounding (0, 1, 1).
    const cv::Vec3b telling[3] = {{1, 90, 85}, {1, 153, 25}, {0, 1, 1}};
    const InverseMode modes[4] = {{true, false}, {false, false}, {true, true}, {false, true}};
    // A row as wide as any vector block takes the vector loop throughout.
    cv::Mat wide(1, 512, CV_8UC3);
    for (int x = 0; x < wide.cols; ++x)
        wide.at<cv::Vec3b>(0, x) = telling[x % 3];
    cv::Mat wideOut;
    cv::cvtColor(wide, wideOut, cv::COLOR_HSV2BGR);
    for (const InverseMode &mode : modes) {
        if (SameModeResult(wideOut, wide, mode, 0, wide.cols)) {
            t.body = mode;
            break;
        }
    }
    t.tail = t.body;
    // A row of 127 pixels: where the remainder starts shows the block size.
    cv::Mat odd(1, 127, CV_8UC3);
    for (int x = 0; x < odd.cols; ++x)
        odd.at<cv::Vec3b>(0, x) = telling[x % 3 == 0 ? 2 : 0];
    cv::Mat oddOut;
    cv::cvtColor(odd, oddOut, cv::COLOR_HSV2BGR);
    for (const int block : {8, 16, 32, 64, 128}) {
        const int tailStart = (odd.cols / block) * block;
        if (!SameModeResult(oddOut, odd, t.body, 0, tailStart))
            continue;
        // Only rounding tells the remainder apart reliably: (0, 1, 1).
        const InverseMode other{t.body.fused, !t.body.rounds};
        bool rounding = true;
        bool same = true;
        for (int x = tailStart + (3 - tailStart % 3) % 3; x < odd.cols; x += 3) {
            const cv::Mat one = odd(cv::Rect(x, 0, 1, 1)), oneOut = oddOut(cv::Rect(x, 0, 1, 1));
            rounding = rounding && SameModeResult(oneOut, one, other, 0, 1);
            same = same && SameModeResult(oneOut, one, t.body, 0, 1);
        }
        if (rounding && !same) {
            t.block = block;
            t.tail = other;
        }
        break;
    }
    if (t.tail.fused == t.body.fused && t.tail.rounds == t.body.rounds)
        t.block = 0;
    return t;
}

const HueTables &Tables()
{
    // Constant once made: the division tables and the linked library's ways.
    static const HueTables tables = MakeTables();
    return tables;
}

} // namespace

void ShiftHueRows(cv::Mat &bgr, int offset, int rowBegin, int rowEnd)
{
    ShiftHueRowsWith(Tables().best, bgr, offset, rowBegin, rowEnd);
}

HueKernel BestHueKernel()
{
    return Tables().best;
}

void ShiftHueRowsWith(HueKernel kernel, cv::Mat &bgr, int offset, int rowBegin, int rowEnd)
{
    if (bgr.depth() != CV_8U || bgr.channels() != 3)
        return;
    const HueTables &t = Tables();
    kernel = std::min(kernel, t.best);
    const int width = bgr.cols;
    const int bodyEnd = t.block > 0 ? (width / t.block) * t.block : width;
    for (int y = std::max(rowBegin, 0); y < std::min(rowEnd, bgr.rows); ++y) {
        uint8_t *row = bgr.ptr<uint8_t>(y);
        ShiftRun(t, kernel, row, bodyEnd, offset, t.body);
        if (bodyEnd < width)
            ShiftRun(t, kernel, row + 3 * bodyEnd, width - bodyEnd, offset, t.tail);
    }
}

void ShiftHue(cv::Mat &bgr, int offset)
{
    ShiftHueRows(bgr, offset, 0, bgr.rows);
}

void ShiftHueWithOpenCv(cv::Mat &bgr, int offset)
{
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::add(hsv, cv::Scalar(offset, 0, 0, 0), hsv);
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
}

} // namespace divari
