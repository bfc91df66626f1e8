// Built with -mavx2 -mfma; runs only where the CPU has both.
#include "capture/hue/HueKernel.h"

#include <immintrin.h>

#include <cstring>

namespace divari::hue {

namespace {

// Eight pixels per step.
struct Avx2 {
    using I = __m256i;
    using F = __m256;
    using M = __m256i;
    static constexpr int kPixels = 8;

    static I splat(int x) { return _mm256_set1_epi32(x); }
    static F splatf(float x) { return _mm256_set1_ps(x); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I mullo(I a, I b) { return _mm256_mullo_epi32(a, b); }
    // Fills with zero bits, while srai below repeats the sign bit; the two differ for negative
    // lanes.
    static I srli(I a, int n) { return _mm256_srli_epi32(a, n); }
    static I srai(I a, int n) { return _mm256_srai_epi32(a, n); }
    static I slli(I a, int n) { return _mm256_slli_epi32(a, n); }
    static I max(I a, I b) { return _mm256_max_epi32(a, b); }
    static I min(I a, I b) { return _mm256_min_epi32(a, b); }
    static M eq(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static M gt(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static M mor(M a, M b) { return _mm256_or_si256(a, b); }
    // Blends by the top bit of each byte, so masks must be all ones or all zeros per lane, as eq
    // and gt produce them.
    static I select(M m, I yes, I no) { return _mm256_blendv_epi8(no, yes, m); }
    static F selectf(M m, F yes, F no) { return _mm256_blendv_ps(no, yes, _mm256_castsi256_ps(m)); }
    static F tofloat(I a) { return _mm256_cvtepi32_ps(a); }
    static I trunc(F a) { return _mm256_cvttps_epi32(a); }
    // Follows the CPU's current rounding mode, by default nearest with ties to even: 2.5 gives 2
    // and 3.5 gives 4. trunc cuts towards zero whatever the mode.
    static I round(F a) { return _mm256_cvtps_epi32(a); }
    static F fmul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F fsub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F fdiv(F a, F b) { return _mm256_div_ps(a, b); }
    // Computes c - a * b with a single rounding, so the last bit can differ from fmul followed by
    // fsub.
    static F fnmadd(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }

    // 24 bytes of BGR into one channel per 32-bit lane: pixels 0..3 from the
    // first 16 bytes, 4..7 from the 16 bytes 8 on.
    static void load(const uint8_t *p, I &b, I &g, I &r)
    {
        // The two loads overlap and together read exactly 24 bytes, so nothing past the eighth
        // pixel is touched.
        const I raw = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 1);
        // The shuffle works within each 16-byte half, and -1 clears a byte. Pixel 4 starts at byte
        // 12, which is byte 4 of the upper half because that half was loaded from p + 8.
        const I takeB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 7,
                                         -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
        const I takeG = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 5, -1, -1, -1,
                                         8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1);
        const I takeR = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 6, -1, -1, -1,
                                         9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
        b = _mm256_shuffle_epi8(raw, takeB);
        g = _mm256_shuffle_epi8(raw, takeG);
        r = _mm256_shuffle_epi8(raw, takeR);
    }

    // Each lane must already be within 0..255; a larger green or blue value would spill into the
    // next channel's byte.
    static void store(uint8_t *p, I b, I g, I r)
    {
        // Drops the empty fourth byte of each pixel, leaving 12 packed bytes at the start of each
        // half.
        const I pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
        const I bgr = _mm256_or_si256(b, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(r, 16)));
        alignas(32) uint8_t packed[32];
        _mm256_store_si256(reinterpret_cast<__m256i *>(packed), _mm256_shuffle_epi8(bgr, pack));
        // Two copies of 12 bytes write just the eight pixels; storing the whole vector would
        // overwrite the 8 bytes after them.
        std::memcpy(p, packed, 12);
        std::memcpy(p + 12, packed + 16, 12);
    }
};

#include "capture/hue/HueKernelBody.inl"

} // namespace

int ShiftRunAvx2(const KernelArgs &args, uint8_t *p, int count)
{
    return ShiftRun<Avx2>(args, p, count);
}

} // namespace divari::hue
