/*
 * Copies a large block in three parts on x86-64: a head up to a 16-byte boundary of the
 * destination, streamed steps of 64 bytes, and the tail; short blocks and other processors use the
 * last memcpy alone.
 */
#include "platform/StreamingCopy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace divari {

void StreamingCopy(void *to, const void *from, std::size_t bytes)
{
    auto *dst = static_cast<uint8_t *>(to);
    const auto *src = static_cast<const uint8_t *>(from);
#if defined(__x86_64__)
    // Short copies gain nothing; the destination must reach 16-byte steps.
    constexpr std::size_t kWorthIt = 4096;
    if (bytes >= kWorthIt) {
        // Streaming stores fault on an unaligned address. A destination 5 past a boundary needs a
        // head of 11; the outer % 16 turns 16 into 0 for an aligned one.
        const std::size_t head = (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16;
        std::memcpy(dst, src, head);
        dst += head;
        src += head;
        bytes -= head;
        for (; bytes >= 64; bytes -= 64, dst += 64, src += 64) {
            // The head aligns the destination only, so the source needs unaligned loads.
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 48));
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst), a);
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst + 48), d);
        }
        // Streamed stores are not ordered with later ones: fence them in.
        _mm_sfence();
    }
#endif
    // For 4100 bytes and a head of 11, 63 steps take 4032 and 57 bytes are left here.
    std::memcpy(dst, src, bytes);
}

} // namespace divari
