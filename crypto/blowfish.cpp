#include "crypto/blowfish.h"

#include <bit>
#include <cstring>

#include "crypto/secure_memory.h"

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
    for (auto& box : SBox) {
        for (int i = 0; i < 256; i += 2) {
            Encrypt(block);
            box[i] = block.L;
            box[i + 1] = block.R;
        }
    }
    SecureZero(&block, sizeof block);
}

TBlowFish::~TBlowFish() {
    SecureZero(PBox, sizeof PBox);
    SecureZero(SBox, sizeof SBox);
}

uint32_t TBlowFish::F(uint32_t X) const {
    return ((SBox[0][X >> 24] + SBox[1][(X >> 16) & 0xFF]) ^ SBox[2][(X >> 8) & 0xFF]) +
           SBox[3][X & 0xFF];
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

void TBlowFish::EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    for (std::size_t i = 0; i < Blocks; ++i) {
        TBFBlock block{LoadLE32(In + 8 * i), LoadLE32(In + 8 * i + 4)};
        Encrypt(block);
        StoreLE32(Out + 8 * i, block.L);
        StoreLE32(Out + 8 * i + 4, block.R);
    }
}

void TBlowFish::DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    for (std::size_t i = 0; i < Blocks; ++i) {
        TBFBlock block{LoadLE32(In + 8 * i), LoadLE32(In + 8 * i + 4)};
        Decrypt(block);
        StoreLE32(Out + 8 * i, block.L);
        StoreLE32(Out + 8 * i + 4, block.R);
    }
}

}  // namespace kestrin
