// The Blowfish block cipher in the little-endian half order used by every
// Kestrin file: each 32-bit half of an 8-byte block is read least significant
// byte first (bytes 0-3 are L, bytes 4-7 are R).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrin {

using TBlowFishKey = std::array<uint8_t, 56>;

// One 8-byte block as two 32-bit words, L on bytes 0-3 and R on bytes 4-7,
// each stored least significant byte first.
struct TBFBlock {
    uint32_t L;
    uint32_t R;
};

class TBlowFish {
public:
    // Runs the key schedule over Key[0 .. KeySize-1]; KeySize is 1 to 56.
    TBlowFish(const TBlowFishKey& Key, int KeySize);
    ~TBlowFish();  // wipes the key schedule
    TBlowFish(const TBlowFish&) = delete;
    TBlowFish& operator=(const TBlowFish&) = delete;

    // The reference one-block transforms.
    void Encrypt(TBFBlock& Block) const;
    void Decrypt(TBFBlock& Block) const;

    // Bulk transforms of Blocks consecutive 8-byte blocks in ECB mode, byte
    // for byte the same as Encrypt/Decrypt applied to each block. In and Out
    // may be the same buffer; they must not overlap otherwise.
    void EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const;
    void DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const;

    uint32_t F(uint32_t X) const;

private:
    uint32_t PBox[18];
    uint32_t SBox[4 * 256];  // S0[0..255], S1, S2 and S3 in one table
};

}  // namespace kestrin
