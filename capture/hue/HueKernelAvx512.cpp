// Built with AVX-512 F/BW/VL/VBMI and FMA; runs only where the CPU has them.
#include "capture/hue/HueKernel.h"

// GCC 12's AVX-512 intrinsics start their results from a deliberately
// undefined register, which its flow analysis reports as uninitialised
// (or as maybe so, depending on what got inlined).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

namespace divari::hue {

namespace {

struct ByteIndex {
    alignas(64) int8_t v[64];
};

// Lane i's low byte takes byte 3 i + channel of the 48 bytes of 16 pixels.
constexpr ByteIndex Take(int channel)
{
    ByteIndex t{};
    for (int i = 0; i < 16; ++i)
        t.v[4 * i] = static_cast<int8_t>(3 * i + channel);
    return t;
}

// Back again: byte 3 i + c takes byte c of lane i.
constexpr ByteIndex MakePack()
{
    ByteIndex t{};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            t.v[3 * i + c] = static_cast<int8_t>(4 * i + c);
    return t;
}

constexpr ByteIndex kTakeB = Take(0);
constexpr ByteIndex kTakeG = Take(1);
constexpr ByteIndex kTakeR = Take(2);
constexpr ByteIndex kPack = MakePack();

// Sixteen pixels per step; lane masks are mask registers.
struct Avx512 {
    using I = __m512i;
    using F = __m512;
    using M = __mmask16;
    static constexpr int kPixels = 16;

    static I splat(int x) { return _mm512_set1_epi32(x); }
    static F splatf(float x) { return _mm512_set1_ps(x); }
    static I add(I a, I b) { return _mm512_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I mullo(I a, I b) { return _mm512_mullo_epi32(a, b); }
    static I srli(I a, int n) { return _mm512_srli_epi32(a, static_cast<unsigned>(n)); }
    static I srai(I a, int n) { return _mm512_srai_epi32(a, static_cast<unsigned>(n)); }
    static I slli(I a, int n) { return _mm512_slli_epi32(a, static_cast<unsigned>(n)); }
    static I max(I a, I b) { return _mm512_max_epi32(a, b); }
    static I min(I a, I b) { return _mm512_min_epi32(a, b); }
    static M eq(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
    static M gt(I a, I b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static M mor(M a, M b) { return static_cast<M>(a | b); }
    static I select(M m, I yes, I no) { return _mm512_mask_blend_epi32(m, no, yes); }
    static F selectf(M m, F yes, F no) { return _mm512_mask_blend_ps(m, no, yes); }
    static F tofloat(I a) { return _mm512_cvtepi32_ps(a); }
    static I trunc(F a) { return _mm512_cvttps_epi32(a); }
    static I round(F a) { return _mm512_cvtps_epi32(a); }
    static F fmul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F fsub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F fdiv(F a, F b) { return _mm512_div_ps(a, b); }
    static F fnmadd(F a, F b, F c) { return _mm512_fnmadd_ps(a, b, c); }

    static void load(const uint8_t *p, I &b, I &g, I &r)
    {
        constexpr __mmask64 kFirstByte = 0x1111111111111111ull;
        const I raw = _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)), 2);
        b = _mm512_maskz_permutexvar_epi8(kFirstByte, _mm512_load_si512(kTakeB.v), raw);
        g = _mm512_maskz_permutexvar_epi8(kFirstByte, _mm512_load_si512(kTakeG.v), raw);
        r = _mm512_maskz_permutexvar_epi8(kFirstByte, _mm512_load_si512(kTakeR.v), raw);
    }

    static void store(uint8_t *p, I b, I g, I r)
    {
        const I bgr = _mm512_or_si512(b, _mm512_or_si512(_mm512_slli_epi32(g, 8), _mm512_slli_epi32(r, 16)));
        const I packed = _mm512_permutexvar_epi8(_mm512_load_si512(kPack.v), bgr);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm512_castsi512_si256(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 32), _mm512_extracti32x4_epi32(packed, 2));
    }
};

#include "capture/hue/HueKernelBody.inl"

} // namespace

int ShiftRunAvx512(const KernelArgs &args, uint8_t *p, int count)
{
    return ShiftRun<Avx512>(args, p, count);
}

} // namespace divari::hue
