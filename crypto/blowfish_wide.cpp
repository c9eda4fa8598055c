#include "crypto/blowfish_wide.h"

#include <array>
#include <cstddef>
#include <new>

#include "platform/cpu_features.h"
#include "platform/memory.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRIN_WIDE_BLOWFISH 1
#include <immintrin.h>
#endif

namespace kestrin::blowfish_wide {

namespace {

void Build(const uint32_t (&PBox)[18], const uint32_t (&SBox)[4 * 256], TBlowFishWideTables& Tables) noexcept {
    for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 256; ++i) Tables.SBytes[s][k][i] = static_cast<uint8_t>(SBox[256 * s + i] >> (8 * k));
    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 4; ++k) {
            Tables.PBytes[0][i][k] = ((PBox[i] >> (8 * k)) & 0xFFu) * 0x01010101u;
            Tables.PBytes[1][i][k] = ((PBox[17 - i] >> (8 * k)) & 0xFFu) * 0x01010101u;
        }
}

}  // namespace

TBlowFishWideTables* NewTables(const uint32_t (&PBox)[18], const uint32_t (&SBox)[4 * 256]) noexcept {
    try {
        // At the start of the pages, so on a page boundary, which the
        // tables' alignment asks for.
        platform::TSecretPages pages(sizeof(TBlowFishWideTables));
        Build(PBox, SBox, *new (pages.Data()) TBlowFishWideTables{});
        return static_cast<TBlowFishWideTables*>(pages.Detach());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void DeleteTables(TBlowFishWideTables* Tables) noexcept {
    platform::TSecretPages::Adopt(Tables, sizeof(TBlowFishWideTables)).Release();
}

#if KESTRIN_WIDE_BLOWFISH

bool Available() {
    return platform::HasAll(platform::CpuFeatures(),
                            platform::cfAvx512F | platform::cfAvx512BW | platform::cfAvx512Vbmi);
}

namespace {

// ---- transposition between blocks and byte planes --------------------------
//
// A group is 512 bytes in eight registers. Three stages, each of which takes
// two registers (128 bytes) and permutes them into two, turn them into the
// eight planes: plane q, byte j = byte q of block j. Stage 1 splits each
// register pair (16 blocks) into the L halves and the R halves; stage 2
// splits those into bytes {0,1} and {2,3} of the half over 32 blocks; stage 3
// into single bytes over all 64 blocks. The way back runs the inverse stages.

using TIndex = std::array<uint8_t, 64>;
struct TStage {
    TIndex First;  // byte j of the first output comes from byte First[j] of the pair
    TIndex Second;
};

constexpr std::array<TStage, 3> ForwardStages() {
    std::array<TStage, 3> st{};
    for (int j = 0; j < 64; ++j) {
        const int block16 = j % 16, block32 = j % 32;
        // Stage 1: the pair holds 16 blocks of 8 bytes. Outputs: bytes 0-3
        // (then 4-7) of each block, grouped by byte: 16 bytes 0, 16 bytes 1...
        st[0].First[j] = static_cast<uint8_t>(8 * block16 + j / 16);
        st[0].Second[j] = static_cast<uint8_t>(8 * block16 + 4 + j / 16);
        // Stage 2: the pair holds two stage-1 outputs (32 blocks). Outputs:
        // two bytes (then the next two) over the 32 blocks.
        const int from = 64 * (block32 / 16) + block32 % 16;
        st[1].First[j] = static_cast<uint8_t>(from + 16 * (j / 32));
        st[1].Second[j] = static_cast<uint8_t>(from + 16 * (2 + j / 32));
        // Stage 3: the pair holds blocks 0-31 and 32-63 of the same two
        // bytes. Outputs: one byte (then the other) over the 64 blocks.
        st[2].First[j] = static_cast<uint8_t>(64 * (j / 32) + block32);
        st[2].Second[j] = static_cast<uint8_t>(64 * (j / 32) + 32 + block32);
    }
    return st;
}

constexpr std::array<TStage, 3> InverseStages(const std::array<TStage, 3>& forward) {
    std::array<TStage, 3> inv{};
    for (int s = 0; s < 3; ++s)
        for (int j = 0; j < 64; ++j) {
            const int a = forward[s].First[j], b = forward[s].Second[j];
            (a < 64 ? inv[s].First : inv[s].Second)[a % 64] = static_cast<uint8_t>(j);
            (b < 64 ? inv[s].First : inv[s].Second)[b % 64] = static_cast<uint8_t>(64 + j);
        }
    return inv;
}

alignas(64) constexpr std::array<TStage, 3> kForward = ForwardStages();
alignas(64) constexpr std::array<TStage, 3> kInverse = InverseStages(kForward);

#define KESTRIN_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

KESTRIN_WIDE __m512i Load(const TIndex& index) { return _mm512_loadu_si512(index.data()); }

// (a, b) := the stage's two outputs from the pair (a, b).
KESTRIN_WIDE void Permute(const TStage& stage, __m512i& a, __m512i& b) {
    const __m512i x = a, y = b;
    a = _mm512_permutex2var_epi8(x, Load(stage.First), y);
    b = _mm512_permutex2var_epi8(x, Load(stage.Second), y);
}

// ---- the rounds over planes ---------------------------------------------------

// A 32-bit value of every block as four planes, least significant byte first.
struct TPlanes {
    __m512i p[4];
};

// S-box s at the 64 indices in Index: each output byte is a 256-entry byte
// look-up, done as two 128-entry permutes chosen by the index's top bit.
KESTRIN_WIDE TPlanes LookUp(const TBlowFishWideTables& t, int s, __m512i Index) {
    const __mmask64 upper = _mm512_movepi8_mask(Index);
    TPlanes r;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const uint8_t* table = t.SBytes[s][k];
        const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table), Index, _mm512_load_si512(table + 64));
        const __m512i high =
            _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), Index, _mm512_load_si512(table + 192));
        r.p[k] = _mm512_mask_blend_epi8(upper, low, high);
    }
    return r;
}

// x += y modulo 2^32, carrying from plane to plane.
KESTRIN_WIDE void Add(TPlanes& x, const TPlanes& y) {
    const __m512i minusOne = _mm512_set1_epi8(-1);
    __m512i sum = _mm512_add_epi8(x.p[0], y.p[0]);
    __mmask64 carry = _mm512_cmplt_epu8_mask(sum, y.p[0]);
    x.p[0] = sum;
#pragma GCC unroll 2
    for (int k = 1; k < 3; ++k) {
        sum = _mm512_add_epi8(x.p[k], y.p[k]);
        sum = _mm512_mask_sub_epi8(sum, carry, sum, minusOne);
        // Carry out of a byte addition: the top bit of (a & b) | ((a | b) & ~sum).
        carry = _mm512_movepi8_mask(_mm512_ternarylogic_epi32(x.p[k], y.p[k], sum, 0xD4));
        x.p[k] = sum;
    }
    sum = _mm512_add_epi8(x.p[3], y.p[3]);
    x.p[3] = _mm512_mask_sub_epi8(sum, carry, sum, minusOne);
}

// Target ^= F(Source) ^ Key, Key being one P entry spread over four planes.
KESTRIN_WIDE void HalfRound(const TBlowFishWideTables& t, const TPlanes& Source, TPlanes& Target,
                            const uint32_t (&Key)[4]) {
    // F(x) = ((S0[byte 3] + S1[byte 2]) ^ S2[byte 1]) + S3[byte 0]
    TPlanes f = LookUp(t, 0, Source.p[3]);
    Add(f, LookUp(t, 1, Source.p[2]));
    const TPlanes s2 = LookUp(t, 2, Source.p[1]);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) f.p[k] = _mm512_xor_si512(f.p[k], s2.p[k]);
    Add(f, LookUp(t, 3, Source.p[0]));
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        Target.p[k] = _mm512_ternarylogic_epi32(Target.p[k], f.p[k], _mm512_set1_epi32(static_cast<int>(Key[k])),
                                                0x96);  // three-way exclusive or
}

KESTRIN_WIDE void XorKey(TPlanes& x, const uint32_t (&Key)[4]) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) x.p[k] = _mm512_xor_si512(x.p[k], _mm512_set1_epi32(static_cast<int>(Key[k])));
}

// One group: 512 bytes from In to Out.
KESTRIN_WIDE void CryptGroup(const TBlowFishWideTables& t, const uint32_t (&P)[18][4], const uint8_t* In,
                             uint8_t* Out) {
    __m512i z[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) z[i] = _mm512_loadu_si512(In + 64 * i);

        // Blocks to planes. Stage 1 leaves in z[2i] the L halves and in z[2i+1]
        // the R halves of blocks 16i..16i+15; stage 2 gives bytes {0,1} and {2,3}
        // of blocks 0-31 (suffix a) and 32-63 (suffix b); stage 3 single bytes.
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) Permute(kForward[0], z[2 * i], z[2 * i + 1]);
    __m512i l01a = z[0], l23a = z[2], l01b = z[4], l23b = z[6];
    __m512i r01a = z[1], r23a = z[3], r01b = z[5], r23b = z[7];
    Permute(kForward[1], l01a, l23a);
    Permute(kForward[1], l01b, l23b);
    Permute(kForward[1], r01a, r23a);
    Permute(kForward[1], r01b, r23b);
    TPlanes l{{l01a, l01b, l23a, l23b}};
    TPlanes r{{r01a, r01b, r23a, r23b}};
    Permute(kForward[2], l.p[0], l.p[1]);
    Permute(kForward[2], l.p[2], l.p[3]);
    Permute(kForward[2], r.p[0], r.p[1]);
    Permute(kForward[2], r.p[2], r.p[3]);

    // Sixteen rounds, two per step so that L and R keep their places; each
    // half-round also applies the next round's P entry to the half it changes.
    XorKey(l, P[0]);
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        HalfRound(t, l, r, P[i + 1]);
        HalfRound(t, r, l, P[i + 2]);
    }
    XorKey(r, P[17]);

    // Planes back to blocks, the halves exchanged: R goes to bytes 0-3.
    Permute(kInverse[2], r.p[0], r.p[1]);
    Permute(kInverse[2], r.p[2], r.p[3]);
    Permute(kInverse[2], l.p[0], l.p[1]);
    Permute(kInverse[2], l.p[2], l.p[3]);
    Permute(kInverse[1], r.p[0], r.p[2]);
    Permute(kInverse[1], r.p[1], r.p[3]);
    Permute(kInverse[1], l.p[0], l.p[2]);
    Permute(kInverse[1], l.p[1], l.p[3]);
    z[0] = r.p[0], z[2] = r.p[2], z[4] = r.p[1], z[6] = r.p[3];
    z[1] = l.p[0], z[3] = l.p[2], z[5] = l.p[1], z[7] = l.p[3];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) Permute(kInverse[0], z[2 * i], z[2 * i + 1]);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm512_storeu_si512(Out + 64 * i, z[i]);
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void CryptGroups(const TBlowFishWideTables& Tables,
                                                                        bool Decrypting, const uint8_t* In,
                                                                        uint8_t* Out, std::size_t Groups) noexcept {
    const uint32_t(&P)[18][4] = Tables.PBytes[Decrypting ? 1 : 0];
    // One group per iteration: the unrolled rounds of one group already fill
    // the instruction cache's reach.
#pragma GCC unroll 1
    for (std::size_t g = 0; g < Groups; ++g) CryptGroup(Tables, P, In + 512 * g, Out + 512 * g);
    _mm256_zeroupper();
}

#else

bool Available() { return false; }

void CryptGroups(const TBlowFishWideTables&, bool, const uint8_t*, uint8_t*, std::size_t) noexcept {}

#endif

}  // namespace kestrin::blowfish_wide
