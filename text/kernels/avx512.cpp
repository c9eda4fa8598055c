// The AVX-512 text kernel: loads decode 64 bytes of ASCII text and line
// breaks per step, compressed with VBMI2; encoding and the comparison run as
// in the SSE2 kernel. Where the compiler cannot build it its table holds the
// scalar rules; the kernel is then never chosen.
#include <algorithm>

#include "text/kernels/kernels.h"
#include "text/kernels/sse2_runs.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRIN_WIDE_DECODING 1
#include <immintrin.h>
#endif

namespace kestrin::text::kernels {
namespace avx512 {

#if KESTRIN_WIDE_DECODING

namespace {

// Only the functions that carry this attribute use AVX-512: the file is
// compiled for the baseline processor, so nothing else in it (the rules, the
// inline functions they share with other files) may need more.
#define KESTRIN_WIDE_DECODE __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

// One step over the first `taken` (1 to 64) of the bytes in b, read from
// bytes[i]; crBefore is 1 when the byte before them was a CR. A CR becomes
// LF and an LF right after a CR goes, so CR LF, lone CR and lone LF each give
// one LF.
KESTRIN_WIDE_DECODE inline __attribute__((always_inline)) void WideDecodeStep(uint8_t* bytes, __m512i b, __mmask64 take,
                                                                              unsigned taken, uint64_t& crBefore,
                                                                              std::size_t& i, std::size_t& o) {
    const __m512i cr = _mm512_set1_epi8(static_cast<char>(CR));
    const __m512i lf = _mm512_set1_epi8(static_cast<char>(LF));
    const __mmask64 crs = _mm512_cmpeq_epi8_mask(b, cr) & take;
    const __mmask64 lfAfterCr = _mm512_cmpeq_epi8_mask(b, lf) & ((crs << 1) | crBefore);
    const __mmask64 keep = take & ~lfAfterCr;
    const __m512i packed = _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi8(b, crs, lf));
    const unsigned kept = static_cast<unsigned>(_mm_popcnt_u64(keep));
    // Lands below i + taken: every byte it covers has been read.
    _mm512_mask_storeu_epi8(bytes + o, _bzhi_u64(~uint64_t{0}, kept), packed);
    crBefore = (crs >> (taken - 1)) & 1;
    i += taken;
    o += kept;
}

// The bytes of b that stop the wide run: 80 or more, or zero.
KESTRIN_WIDE_DECODE inline __attribute__((always_inline)) __mmask64 StopBytes(__m512i b) {
    return _mm512_movepi8_mask(b) | _mm512_testn_epi8_mask(b, b);
}

// Decodes ASCII bytes and line breaks from bytes[i] on, down to bytes[o]
// (o <= i), 64 at a time. Stops before the first byte of 80 or more or zero
// (or at count), which the rules handle; such a byte is never an LF, so a
// CR LF pair is never split between the two.
KESTRIN_WIDE_DECODE void MoveAsciiAndBreaks(uint8_t* bytes, std::size_t count, std::size_t& i, std::size_t& o) {
    uint64_t crBefore = 0;
    // Whole steps while nothing stops them: the next load's address does
    // not wait for this step's result.
    while (count - i >= 64) {
        const __m512i b = _mm512_loadu_si512(bytes + i);
        if (StopBytes(b) != 0) break;
        WideDecodeStep(bytes, b, ~uint64_t{0}, 64, crBefore, i, o);
    }
    // The last step: up to the end or the first byte that stops it.
    if (i < count) {
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(64, count - i));
        const __mmask64 present = _bzhi_u64(~uint64_t{0}, n);
        const __m512i b = _mm512_maskz_loadu_epi8(present, bytes + i);
        const __mmask64 stop = StopBytes(b) & present;
        const unsigned taken = stop != 0 ? static_cast<unsigned>(_tzcnt_u64(stop)) : n;
        if (taken > 0) WideDecodeStep(bytes, b, _bzhi_u64(~uint64_t{0}, taken), taken, crBefore, i, o);
    }
}

struct TAvx512Runs : TSse2Runs {
    static void DecodeRun(uint8_t* bytes, std::size_t count, std::size_t& i, std::size_t& o) {
        MoveAsciiAndBreaks(bytes, count, i, o);
    }
};

}  // namespace

using TRuns = TAvx512Runs;
#else
using TRuns = TScalarRuns;
#endif

}  // namespace avx512

const TEntryPoints kAvx512EntryPoints = EntryPointsOver<avx512::TRuns>();

}  // namespace kestrin::text::kernels
