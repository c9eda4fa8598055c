// Memory that holds secrets (passwords, keys, plaintext): wiped before it is
// given back, kept out of swap and crash dumps as far as the system allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kestrin::platform {

// Overwrites n bytes with zeros in a way the optimiser cannot drop.
void SecureZero(void* Data, std::size_t n) noexcept;

// Asks the system to back the whole 2 MiB pages inside [Data, Data + n) with
// huge pages. Large buffers (whole documents) are then faulted in 512 times
// less often, which matters on virtual machines where every page fault is
// expensive. Call it before the memory is first touched; a hint only
// (nothing on systems without it).
void AdviseHugePages(void* Data, std::size_t n) noexcept;

// Whole pages of their own for one secret: zero-filled, locked in memory and
// left out of crash dumps where the system allows (best effort: a refused
// lock is not an error); from 1 MiB on on huge-page boundaries where the
// system has them. Releasing them wipes all of them, whatever was written,
// before they are unlocked and given back.
class TSecretPages {
public:
    TSecretPages() noexcept = default;
    // At least MinSize bytes; std::bad_alloc when no memory is left.
    explicit TSecretPages(std::size_t MinSize);
    TSecretPages(TSecretPages&& Other) noexcept
        : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)) {}
    TSecretPages& operator=(TSecretPages&& Other) noexcept {
        if (this != &Other) {
            Release();
            FData = std::exchange(Other.FData, nullptr);
            FSize = std::exchange(Other.FSize, 0);
        }
        return *this;
    }
    ~TSecretPages() { Release(); }

    uint8_t* Data() noexcept { return FData; }
    const uint8_t* Data() const noexcept { return FData; }
    // The size given: MinSize rounded up to whole pages.
    std::size_t Size() const noexcept { return FSize; }

    // Wipes all the pages, unlocks them and gives them back; empty after.
    void Release() noexcept;

    // For an owner that can keep only the address (an operator new): Detach
    // lets the pages go unreleased, Adopt takes them back from the address
    // and the MinSize they were made with.
    [[nodiscard]] void* Detach() noexcept {
        FSize = 0;
        return std::exchange(FData, nullptr);
    }
    static TSecretPages Adopt(void* Data, std::size_t MinSize) noexcept {
        TSecretPages pages;
        if (Data != nullptr) {
            pages.FData = static_cast<uint8_t*>(Data);
            pages.FSize = SizeFor(MinSize);
        }
        return pages;
    }

private:
    // MinSize rounded up to the pages it is given in.
    static std::size_t SizeFor(std::size_t MinSize) noexcept;

    uint8_t* FData = nullptr;
    std::size_t FSize = 0;
};

// Turns crash dumps off for the process: no core file, and no process
// memory in dumps where the system allows. Best effort; call at start-up.
void HardenProcess() noexcept;

}  // namespace kestrin::platform
