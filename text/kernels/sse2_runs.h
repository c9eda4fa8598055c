// The SSE2 kernel's runs: 16 units or bytes per step, the tail shorter than a
// step handed to the scalar runs. Shared with the AVX-512 kernel, which keeps
// them for everything but the decoding runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/kernels/scalar_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kestrin::text {

namespace kernels {

// The 16 units at s as 16 bytes in `packed`, when all of them are below 0x80.
inline bool PackAscii16(const char16_t* s, __m128i& packed) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    const __m128i bits = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(bits, _mm_setzero_si128())) != 0xFFFF) return false;
    packed = _mm_packus_epi16(a, b);
    return true;
}

// One bit per byte of b that is not plain ASCII (80 or more, CR, LF or zero).
inline int NotPlainAsciiMask(__m128i b) {
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_setzero_si128()),
                                         _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(CR))),
                                                      _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(LF)))));
    return _mm_movemask_epi8(b) | _mm_movemask_epi8(special);
}

}  // namespace kernels

struct TSse2Runs {
    static std::size_t AsciiPrefix16(const char16_t* s, std::size_t n) {
        std::size_t i = 0;
        __m128i packed;
        for (; i + 16 <= n; i += 16)
            if (!kernels::PackAscii16(s + i, packed)) break;
        return i + TScalarRuns::AsciiPrefix16(s + i, n - i);
    }

    static void EncodeAscii(const char16_t* s, std::size_t n, std::size_t& i, uint8_t*& o) {
        __m128i packed;
        for (; i + 16 <= n && kernels::PackAscii16(s + i, packed); i += 16, o += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), packed);
        // A short ASCII tail after ASCII units: one store of the line's last
        // 16 units, overlapping bytes already written with the same values.
        if (n >= 16 && i > n - 16 && i < n && kernels::PackAscii16(s + n - 16, packed)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o - (i - (n - 16))), packed);
            o += n - i;
            i = n;
            return;
        }
        TScalarRuns::EncodeAscii(s, n, i, o);
    }

    static std::size_t PlainMatchPrefix(const char16_t* units, const uint8_t* bytes, std::size_t n) {
        std::size_t i = 0;
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
            const __m128i equal = _mm_and_si128(_mm_cmpeq_epi16(u0, _mm_unpacklo_epi8(b, zero)),
                                                _mm_cmpeq_epi16(u1, _mm_unpackhi_epi8(b, zero)));
            if (_mm_movemask_epi8(equal) != 0xFFFF || kernels::NotPlainAsciiMask(b) != 0) break;
        }
        return i + TScalarRuns::PlainMatchPrefix(units + i, bytes + i, n - i);
    }

    // Plain ASCII only, as the scalar run; 16 bytes per step.
    static void DecodeRun(uint8_t* bytes, std::size_t count, std::size_t& i, std::size_t& o) {
        const uint8_t* from = bytes + i;
        uint8_t* to = bytes + o;
        const std::size_t n = count - i;
        std::size_t k = 0;
        for (; k + 16 <= n; k += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
            const int mask = kernels::NotPlainAsciiMask(b);
            if (mask != 0) {
                const std::size_t plain = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                // The whole step may be stored when it ends before the first
                // byte not yet read, which is from + k + plain.
                if (static_cast<std::size_t>(from - to) >= 16 - plain)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), b);
                else
                    std::memmove(to + k, from + k, plain);
                i += k + plain;
                o += k + plain;
                return;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), b);
        }
        i += k;
        o += k;
        TScalarRuns::DecodeRun(bytes, count, i, o);
    }
};

}  // namespace kestrin::text

#endif  // __SSE2__
