// The wide bulk kernel of TBlowFish: 64 blocks at a time in AVX-512 registers.
//
// The blocks of a group are transposed into byte planes (plane q holds byte q
// of all 64 blocks), so an S-box look-up becomes a byte permute over one
// plane and the rounds never move single bytes in and out of registers.
// Internal to the crypto library; TBlowFish chooses the kernel, and has the
// tables made on the kernel's first run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin {

// The key schedule rearranged for the wide kernel.
struct alignas(64) TBlowFishWideTables {
    // SBytes[s][k][i] is byte k (least significant first) of entry i of S-box s.
    uint8_t SBytes[4][4][256];
    // PBytes[d][i][k] is byte k of the i-th P entry in the order direction d
    // uses (0: P[0..17] to encrypt, 1: P[17..0] to decrypt), repeated in all
    // four bytes of the word so that one word fills a whole plane.
    uint32_t PBytes[2][18][4];
};

namespace blowfish_wide {

constexpr std::size_t kGroupBlocks = 64;

// True when the processor runs AVX-512 F, BW and VBMI and KESTRIN_DISABLE_SIMD
// does not mask them (platform/cpu_features.h).
bool Available();

// Tables filled from the key schedule, in pages of their own: locked in
// memory and left out of crash dumps where the system allows, as the key
// schedule is. nullptr when no memory is left.
TBlowFishWideTables* NewTables(const uint32_t (&PBox)[18], const uint32_t (&SBox)[4 * 256]) noexcept;

// Wipes tables made by NewTables and gives their pages back; null is ignored.
void DeleteTables(TBlowFishWideTables* Tables) noexcept;

// Groups * 64 blocks from In to Out; In and Out may be the same buffer.
// Only to be called when Available().
void CryptGroups(const TBlowFishWideTables& Tables, bool Decrypting, const uint8_t* In, uint8_t* Out,
                 std::size_t Groups) noexcept;

}  // namespace blowfish_wide
}  // namespace kestrin
