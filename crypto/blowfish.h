// The Blowfish block cipher in the little-endian half order used by every
// Kestrin file: each 32-bit half of an 8-byte block is read least significant
// byte first (bytes 0-3 are L, bytes 4-7 are R).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestrin {

struct TBlowFishWideTables;  // crypto/blowfish_wide.h

using TBlowFishKey = std::array<uint8_t, 56>;

// One 8-byte block as two 32-bit words, L on bytes 0-3 and R on bytes 4-7,
// each stored least significant byte first.
struct TBFBlock {
    uint32_t L;
    uint32_t R;
};

// The bulk transforms run on one of two kernels: a portable one that keeps ten
// blocks side by side, and, on x86-64 processors with AVX-512 byte permutes
// (F, BW and VBMI), a wide one that takes 64 blocks at a time.
enum class TBulkKernel { Portable, Wide };

class TBlowFish final {
public:
    // Runs the key schedule over Key[0 .. KeySize-1]; KeySize is 1 to 56.
    TBlowFish(const TBlowFishKey& Key, int KeySize);
    ~TBlowFish();  // wipes the key schedule and the wide kernel's tables
    TBlowFish(const TBlowFish&) = delete;
    TBlowFish& operator=(const TBlowFish&) = delete;

    // A key schedule made with new lives in pages of its own, locked in
    // memory and left out of crash dumps where the system allows, and wiped
    // when they are given back. The delete takes the size to find the pages'
    // size again, which is why no class derives from this one.
    static void* operator new(std::size_t Size);
    static void operator delete(void* Data, std::size_t Size) noexcept;

    // The reference one-block transforms.
    void Encrypt(TBFBlock& Block) const;
    void Decrypt(TBFBlock& Block) const;

    // Bulk transforms of Blocks consecutive 8-byte blocks in ECB mode, byte
    // for byte the same as Encrypt/Decrypt applied to each block. In and Out
    // may be the same buffer; they must not overlap otherwise.
    void EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const;
    void DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const;

    // The same on a chosen kernel (tests and benchmarks compare them). A
    // kernel this processor cannot run is replaced by the portable one.
    void EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks, TBulkKernel Kernel) const;
    void DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks, TBulkKernel Kernel) const;

    // The kernel EncryptBlocks and DecryptBlocks use on this processor.
    static TBulkKernel BestKernel();

    uint32_t F(uint32_t X) const;

    // Where the wide kernel's tables are (pages of their own, locked and left
    // out of crash dumps); nullptr until the kernel first runs for this key.
    const void* WideTablesAddress() const noexcept { return FWide.load(std::memory_order_acquire); }

private:
    // The wide kernel's tables when Kernel is the wide one, it runs here and
    // Blocks fill a group of its; made on the first such call. nullptr when
    // the portable kernel is to do the work.
    const TBlowFishWideTables* WideTablesFor(TBulkKernel Kernel, std::size_t Blocks) const;

    uint32_t PBox[18];
    uint32_t SBox[4 * 256];  // S0[0..255], S1, S2 and S3 in one table
    mutable std::atomic<TBlowFishWideTables*> FWide{nullptr};
};

}  // namespace kestrin
