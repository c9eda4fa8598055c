#include "crypto/blowfish.h"

#include <bit>
#include <cstring>
#include <new>

#include "crypto/blowfish_wide.h"
#include "platform/memory.h"

namespace kestrin {

namespace {

// The published initial values: P[0..17] followed by S0[0..255] .. S3[0..255].
constexpr uint32_t kInitialTables[18 + 4 * 256] = {
#include "crypto/blowfish_init.inc"
};

static_assert(sizeof(kInitialTables) == 18 * 4 + 4 * 256 * 4);

// A half of a block is stored least significant byte first.
inline uint32_t LoadLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void StoreLE32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

}  // namespace

TBlowFish::TBlowFish(const TBlowFishKey& Key, int KeySize) {
    static_assert(sizeof(PBox) + sizeof(SBox) == sizeof(kInitialTables));
    std::memcpy(PBox, kInitialTables, sizeof(PBox));
    std::memcpy(SBox, kInitialTables + 18, sizeof(SBox));

    // Key bytes are taken cyclically, the first of each four as the most
    // significant byte of the word.
    if (KeySize < 1) KeySize = 1;
    if (KeySize > static_cast<int>(Key.size())) KeySize = static_cast<int>(Key.size());
    int k = 0;
    for (uint32_t& p : PBox) {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = (word << 8) | Key[static_cast<std::size_t>(k)];
            if (++k == KeySize) k = 0;
        }
        p ^= word;
    }

    // Each table entry pair is replaced by the encryption of the previous
    // result, starting from the zero block, with the tables as changed so far.
    TBFBlock block{0, 0};
    for (int i = 0; i < 18; i += 2) {
        Encrypt(block);
        PBox[i] = block.L;
        PBox[i + 1] = block.R;
    }
    for (int i = 0; i < 4 * 256; i += 2) {
        Encrypt(block);
        SBox[i] = block.L;
        SBox[i + 1] = block.R;
    }
    platform::SecureZero(&block, sizeof block);
}

TBlowFish::~TBlowFish() {
    platform::SecureZero(PBox, sizeof PBox);
    platform::SecureZero(SBox, sizeof SBox);
    blowfish_wide::DeleteTables(FWide.load(std::memory_order_acquire));
}

void* TBlowFish::operator new(std::size_t Size) { return platform::TSecretPages(Size).Detach(); }

void TBlowFish::operator delete(void* Data, std::size_t Size) noexcept {
    platform::TSecretPages::Adopt(Data, Size).Release();
}

TBulkKernel TBlowFish::BestKernel() { return blowfish_wide::Available() ? TBulkKernel::Wide : TBulkKernel::Portable; }

uint32_t TBlowFish::F(uint32_t X) const {
    return ((SBox[X >> 24] + SBox[256 + ((X >> 16) & 0xFF)]) ^ SBox[512 + ((X >> 8) & 0xFF)]) + SBox[768 + (X & 0xFF)];
}

void TBlowFish::Encrypt(TBFBlock& Block) const {
    uint32_t l = Block.L;
    uint32_t r = Block.R;
    for (int i = 0; i < 16; ++i) {
        l ^= PBox[i];
        r ^= F(l);
        const uint32_t t = l;
        l = r;
        r = t;
    }
    // Undo the last exchange, then whiten with P[16] and P[17].
    Block.L = r ^ PBox[17];
    Block.R = l ^ PBox[16];
}

void TBlowFish::Decrypt(TBFBlock& Block) const {
    uint32_t l = Block.L;
    uint32_t r = Block.R;
    for (int i = 17; i > 1; --i) {
        l ^= PBox[i];
        r ^= F(l);
        const uint32_t t = l;
        l = r;
        r = t;
    }
    Block.L = r ^ PBox[0];
    Block.R = l ^ PBox[1];
}

// ---- bulk transforms --------------------------------------------------------
//
// Several independent blocks go through the rounds side by side, so that the
// table look-ups of one block overlap with the arithmetic of the others
// instead of waiting for each other as they do within one block.

namespace {

#if defined(__GNUC__)
#define KESTRIN_ALWAYS_INLINE inline __attribute__((always_inline))
#define KESTRIN_NOINLINE __attribute__((noinline))
#else
#define KESTRIN_ALWAYS_INLINE inline
#define KESTRIN_NOINLINE
#endif

// Blocks side by side in the hot loop: enough to keep the look-ups of one
// block off the critical path, few enough that most state stays in registers.
constexpr std::size_t kLanes = 10;

// F over the four S-boxes held in one table of 1024 words. S2 and S3 are
// addressed from a base of their own, which saves an addition per look-up.
struct BoxF {
    const uint32_t* S;   // S0, S1
    const uint32_t* S2;  // S2, S3
    KESTRIN_ALWAYS_INLINE uint32_t operator()(uint32_t x) const {
        return ((S[x >> 24] + S[256 + ((x >> 16) & 0xFF)]) ^ S2[(x >> 8) & 0xFF]) + S2[256 + (x & 0xFF)];
    }
};

// Lanes blocks from In to Out. Two rounds per step keep L and R in place:
// the exchange of halves after each round only renames them.
template <std::size_t Lanes, bool Decrypting>
KESTRIN_ALWAYS_INLINE void CryptLanes(const uint32_t* P, BoxF F, const uint8_t* In, uint8_t* Out) {
    uint32_t l[Lanes];
    uint32_t r[Lanes];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < Lanes; ++i) {
        l[i] = LoadLE32(In + 8 * i);
        r[i] = LoadLE32(In + 8 * i + 4);
    }
#pragma GCC unroll 8
    for (int round = 0; round < 16; round += 2) {
        const uint32_t k0 = Decrypting ? P[17 - round] : P[round];
        const uint32_t k1 = Decrypting ? P[16 - round] : P[round + 1];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < Lanes; ++i) l[i] ^= k0;
#pragma GCC unroll 16
        for (std::size_t i = 0; i < Lanes; ++i) r[i] ^= F(l[i]);
#pragma GCC unroll 16
        for (std::size_t i = 0; i < Lanes; ++i) r[i] ^= k1;
#pragma GCC unroll 16
        for (std::size_t i = 0; i < Lanes; ++i) l[i] ^= F(r[i]);
    }
    const uint32_t outL = Decrypting ? P[0] : P[17];
    const uint32_t outR = Decrypting ? P[1] : P[16];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < Lanes; ++i) {
        StoreLE32(Out + 8 * i, r[i] ^ outL);
        StoreLE32(Out + 8 * i + 4, l[i] ^ outR);
    }
}

// The last Rest (< kLanes) blocks of a run. Kept out of line so that the
// main loop is compiled on its own.
template <bool Decrypting>
KESTRIN_NOINLINE void CryptRest(const uint32_t* P, BoxF F, const uint8_t* In, uint8_t* Out, std::size_t Rest) {
    if (Rest >= 3) {
        // A full group over a padded copy costs less than this many blocks
        // one at a time, each of which waits for its own look-ups.
        uint8_t group[8 * kLanes] = {};
        std::memcpy(group, In, 8 * Rest);
        CryptLanes<kLanes, Decrypting>(P, F, group, group);
        std::memcpy(Out, group, 8 * Rest);
        platform::SecureZero(group, sizeof group);
    } else {
        for (std::size_t i = 0; i < Rest; ++i) CryptLanes<1, Decrypting>(P, F, In + 8 * i, Out + 8 * i);
    }
}

template <bool Decrypting>
void CryptBlocks(const uint32_t* P, const uint32_t* S, const uint8_t* In, uint8_t* Out, std::size_t Blocks) {
    const BoxF F{S, S + 512};
    std::size_t done = 0;
    for (; Blocks - done >= kLanes; done += kLanes) CryptLanes<kLanes, Decrypting>(P, F, In + 8 * done, Out + 8 * done);
    if (done < Blocks) CryptRest<Decrypting>(P, F, In + 8 * done, Out + 8 * done, Blocks - done);
}

// Whole groups of 64 on the wide kernel when its tables are given, the rest
// on the portable one.
template <bool Decrypting>
void CryptBlocksOn(const TBlowFishWideTables* Wide, const uint32_t* P, const uint32_t* S, const uint8_t* In,
                   uint8_t* Out, std::size_t Blocks) {
    std::size_t done = 0;
    if (Wide != nullptr) {
        const std::size_t groups = Blocks / blowfish_wide::kGroupBlocks;
        blowfish_wide::CryptGroups(*Wide, Decrypting, In, Out, groups);
        done = groups * blowfish_wide::kGroupBlocks;
    }
    CryptBlocks<Decrypting>(P, S, In + 8 * done, Out + 8 * done, Blocks - done);
}

}  // namespace

const TBlowFishWideTables* TBlowFish::WideTablesFor(TBulkKernel Kernel, std::size_t Blocks) const {
    if (Kernel != TBulkKernel::Wide || Blocks < blowfish_wide::kGroupBlocks || !blowfish_wide::Available())
        return nullptr;
    TBlowFishWideTables* tables = FWide.load(std::memory_order_acquire);
    if (tables != nullptr) return tables;
    TBlowFishWideTables* fresh = blowfish_wide::NewTables(PBox, SBox);
    if (fresh == nullptr) return nullptr;  // no memory for them: the portable kernel does the work
    if (FWide.compare_exchange_strong(tables, fresh, std::memory_order_acq_rel)) return fresh;
    blowfish_wide::DeleteTables(fresh);  // another thread made them first
    return tables;
}

void TBlowFish::EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    EncryptBlocks(In, Out, Blocks, BestKernel());
}

void TBlowFish::DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    DecryptBlocks(In, Out, Blocks, BestKernel());
}

void TBlowFish::EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks, TBulkKernel Kernel) const {
    CryptBlocksOn<false>(WideTablesFor(Kernel, Blocks), PBox, SBox, In, Out, Blocks);
}

void TBlowFish::DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks, TBulkKernel Kernel) const {
    CryptBlocksOn<true>(WideTablesFor(Kernel, Blocks), PBox, SBox, In, Out, Blocks);
}

}  // namespace kestrin
