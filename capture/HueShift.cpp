#include "capture/HueShift.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DIVARI_HUE_X86 1
#endif

#ifdef __SANITIZE_THREAD__
// OpenCV's thread pool is not built for ThreadSanitizer, so the order that
// its hand-over and join give is stated here, where the stripes run.
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#define DIVARI_HAPPENS_BEFORE(address) __tsan_release(address)
#define DIVARI_HAPPENS_AFTER(address) __tsan_acquire(address)
#else
#define DIVARI_HAPPENS_BEFORE(address) ((void)(address))
#define DIVARI_HAPPENS_AFTER(address) ((void)(address))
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
    bool vector = false;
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

#ifdef DIVARI_HUE_X86
__attribute__((target("avx2,fma"))) inline __m256 SectorIs(__m256i sector, int k)
{
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(sector, _mm256_set1_epi32(k)));
}

__attribute__((target("avx2,fma"))) inline __m256i ToByte(__m256 x, bool rounds)
{
    x = _mm256_mul_ps(x, _mm256_set1_ps(255.0f));
    const __m256i n = rounds ? _mm256_cvtps_epi32(x) : _mm256_cvttps_epi32(x);
    return _mm256_min_epi32(_mm256_max_epi32(n, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels at a time; returns how many pixels of `count` it did.
__attribute__((target("avx2,fma"))) int ShiftRunAvx2(const HueTables &t, uint8_t *p, int count, int offset,
                                                       InverseMode mode)
{
    // Pixels 0..3 from the first load, 4..7 from the second (8 bytes on).
    const __m256i takeB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1,
                                           7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
    const __m256i one8 = _mm256_set1_epi8(1);
    const __m256i takeG = _mm256_add_epi8(takeB, _mm256_and_si256(one8, _mm256_cmpgt_epi8(takeB, _mm256_set1_epi8(-1))));
    const __m256i takeR = _mm256_add_epi8(takeG, _mm256_and_si256(one8, _mm256_cmpgt_epi8(takeG, _mm256_set1_epi8(-1))));
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << (kHsvShift - 1));
    const __m256i hueRange = _mm256_set1_epi32(kHueRange);
    const __m256i shift = _mm256_set1_epi32(offset);
    const __m256i max8 = _mm256_set1_epi32(255);
    const __m256i six = _mm256_set1_epi32(6);
    const __m256 hueScale = _mm256_set1_ps(kHueScale);
    const __m256 inv255 = _mm256_set1_ps(kInv255);
    const __m256 one = _mm256_set1_ps(1.0f);
    const int *sdiv = t.sdiv.data();
    const int *hdiv = t.hdiv.data();

    int done = 0;
    for (; done + 8 <= count; done += 8, p += 24) {
        const __m256i raw = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 1);
        const __m256i b = _mm256_shuffle_epi8(raw, takeB);
        const __m256i g = _mm256_shuffle_epi8(raw, takeG);
        const __m256i r = _mm256_shuffle_epi8(raw, takeR);

        const __m256i v = _mm256_max_epi32(b, _mm256_max_epi32(g, r));
        const __m256i diff = _mm256_sub_epi32(v, _mm256_min_epi32(b, _mm256_min_epi32(g, r)));
        const __m256i vr = _mm256_cmpeq_epi32(v, r);
        const __m256i vg = _mm256_cmpeq_epi32(v, g);
        const __m256i sd = _mm256_i32gather_epi32(sdiv, v, 4);
        const __m256i hd = _mm256_i32gather_epi32(hdiv, diff, 4);
        const __m256i s = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(diff, sd), half), kHsvShift);

        const __m256i gb = _mm256_sub_epi32(g, b);
        const __m256i br = _mm256_add_epi32(_mm256_sub_epi32(b, r), _mm256_slli_epi32(diff, 1));
        const __m256i rg = _mm256_add_epi32(_mm256_sub_epi32(r, g), _mm256_slli_epi32(diff, 2));
        __m256i h = _mm256_blendv_epi8(_mm256_blendv_epi8(rg, br, vg), gb, vr);
        h = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(h, hd), half), kHsvShift);
        h = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(zero, h), hueRange));
        h = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(h, shift), zero), max8);

        const __m256 hf = _mm256_mul_ps(_mm256_cvtepi32_ps(h), hueScale);
        const __m256i preI = _mm256_cvttps_epi32(hf);
        const __m256 frac = _mm256_sub_ps(hf, _mm256_cvtepi32_ps(preI));
        const __m256i sector =
            _mm256_sub_epi32(preI, _mm256_and_si256(_mm256_cmpgt_epi32(preI, _mm256_set1_epi32(5)), six));
        const __m256 sf = _mm256_mul_ps(_mm256_cvtepi32_ps(s), inv255);
        const __m256 vf = _mm256_mul_ps(_mm256_cvtepi32_ps(v), inv255);
        const __m256 tab0 = vf;
        const __m256 tab1 = _mm256_mul_ps(vf, _mm256_sub_ps(one, sf));
        __m256 tab2;
        __m256 tab3;
        if (mode.fused) {
            tab2 = _mm256_mul_ps(vf, _mm256_fnmadd_ps(sf, frac, one));
            tab3 = _mm256_mul_ps(vf, _mm256_fnmadd_ps(sf, _mm256_sub_ps(one, frac), one));
        } else {
            tab2 = _mm256_mul_ps(vf, _mm256_sub_ps(one, _mm256_mul_ps(sf, frac)));
            tab3 = _mm256_mul_ps(vf, _mm256_sub_ps(one, _mm256_mul_ps(sf, _mm256_sub_ps(one, frac))));
        }
        const __m256 s0 = SectorIs(sector, 0), s1 = SectorIs(sector, 1), s2 = SectorIs(sector, 2);
        const __m256 s3 = SectorIs(sector, 3), s4 = SectorIs(sector, 4), s5 = SectorIs(sector, 5);
        // Sector to source: b {1,1,3,0,0,2}, g {3,0,0,2,1,1}, r {0,2,1,1,3,0}.
        __m256 bo = tab1;
        bo = _mm256_blendv_ps(bo, tab3, s2);
        bo = _mm256_blendv_ps(bo, tab0, _mm256_or_ps(s3, s4));
        bo = _mm256_blendv_ps(bo, tab2, s5);
        __m256 go = tab1;
        go = _mm256_blendv_ps(go, tab3, s0);
        go = _mm256_blendv_ps(go, tab0, _mm256_or_ps(s1, s2));
        go = _mm256_blendv_ps(go, tab2, s3);
        __m256 ro = tab0;
        ro = _mm256_blendv_ps(ro, tab2, s1);
        ro = _mm256_blendv_ps(ro, tab1, _mm256_or_ps(s2, s3));
        ro = _mm256_blendv_ps(ro, tab3, s4);

        const __m256i bgr = _mm256_or_si256(
            ToByte(bo, mode.rounds), _mm256_or_si256(_mm256_slli_epi32(ToByte(go, mode.rounds), 8),
                                                      _mm256_slli_epi32(ToByte(ro, mode.rounds), 16)));
        alignas(32) uint8_t packed[32];
        _mm256_store_si256(reinterpret_cast<__m256i *>(packed), _mm256_shuffle_epi8(bgr, pack));
        std::memcpy(p, packed, 12);
        std::memcpy(p + 12, packed + 16, 12);
    }
    return done;
}
#endif

void ShiftRun(const HueTables &t, uint8_t *p, int count, int offset, InverseMode mode)
{
    int done = 0;
#ifdef DIVARI_HUE_X86
    if (t.vector)
        done = ShiftRunAvx2(t, p, count, offset, mode);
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
    t.vector = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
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

// The stripes of one picture, run by OpenCV's thread pool.
class StripeBody : public cv::ParallelLoopBody {
public:
    StripeBody(cv::Mat &bgr, int offset, int stripes) : bgr_(bgr), offset_(offset), stripes_(stripes) {}

    void operator()(const cv::Range &range) const override
    {
        DIVARI_HAPPENS_AFTER(const_cast<StripeBody *>(this));
        for (int k = range.start; k < range.end; ++k)
            ShiftHueRows(bgr_, offset_, bgr_.rows * k / stripes_, bgr_.rows * (k + 1) / stripes_);
        DIVARI_HAPPENS_BEFORE(const_cast<int *>(&joined));
    }

    int joined = 0;

private:
    cv::Mat &bgr_;
    int offset_;
    int stripes_;
};

} // namespace

void ShiftHueRows(cv::Mat &bgr, int offset, int rowBegin, int rowEnd)
{
    if (bgr.depth() != CV_8U || bgr.channels() != 3)
        return;
    const HueTables &t = Tables();
    const int shift = offset;
    const int width = bgr.cols;
    const int bodyEnd = t.block > 0 ? (width / t.block) * t.block : width;
    for (int y = std::max(rowBegin, 0); y < std::min(rowEnd, bgr.rows); ++y) {
        uint8_t *row = bgr.ptr<uint8_t>(y);
        ShiftRun(t, row, bodyEnd, shift, t.body);
        if (bodyEnd < width)
            ShiftRun(t, row + 3 * bodyEnd, width - bodyEnd, shift, t.tail);
    }
}

void ShiftHue(cv::Mat &bgr, int offset)
{
    if (bgr.depth() != CV_8U || bgr.channels() != 3 || bgr.empty())
        return;
    // Two stripes, one per core; small pictures are not worth a second thread.
    const int stripes = bgr.total() >= 64 * 1024 ? 2 : 1;
    StripeBody body(bgr, offset, stripes);
    DIVARI_HAPPENS_BEFORE(&body);
    cv::parallel_for_(cv::Range(0, stripes), body, stripes);
    // The body outlives the loop, so the join is stated before it goes.
    DIVARI_HAPPENS_AFTER(&body.joined);
}

void ShiftHueWithOpenCv(cv::Mat &bgr, int offset)
{
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::add(hsv, cv::Scalar(offset, 0, 0, 0), hsv);
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
}

} // namespace divari
