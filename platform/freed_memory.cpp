#include "platform/freed_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

// glibc lets a program put its own free and realloc before the C library's
// (its interposition rule for the allocator), and exports the originals as
// __libc_free and __libc_realloc. A sanitizer's runtime puts its own there
// instead: those builds leave the allocator alone.
#if defined(__GLIBC__) && !defined(KESTRIN_NO_FREED_MEMORY_WIPE)

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstddef>

extern "C" {
void __libc_free(void* Block);
void* __libc_malloc(std::size_t Size);
void* __libc_realloc(void* Block, std::size_t Size);
}

namespace {

std::atomic<bool> gWipe{false};

void Wipe(void* Block) noexcept {
    if (Block != nullptr) explicit_bzero(Block, malloc_usable_size(Block));
}

}  // namespace

extern "C" void free(void* Block) noexcept {
    if (gWipe.load(std::memory_order_relaxed)) Wipe(Block);
    __libc_free(Block);
}

// A block that grows is moved by hand, so that its old place is wiped too.
extern "C" void* realloc(void* Block, std::size_t Size) noexcept {
    if (!gWipe.load(std::memory_order_relaxed)) return __libc_realloc(Block, Size);
    if (Block == nullptr) return __libc_malloc(Size);
    if (Size == 0) {
        free(Block);
        return nullptr;
    }
    const std::size_t held = malloc_usable_size(Block);
    if (Size <= held) return Block;
    void* moved = __libc_malloc(Size);
    if (moved == nullptr) return nullptr;
    memcpy(moved, Block, held);
    free(Block);
    return moved;
}

namespace kestrin::platform {

bool WipeFreedMemory() noexcept {
    gWipe.store(true);
    return true;
}

bool WipeFreedMemoryAvailable() noexcept { return true; }

}  // namespace kestrin::platform

#else

namespace kestrin::platform {

bool WipeFreedMemory() noexcept { return false; }

bool WipeFreedMemoryAvailable() noexcept { return false; }

}  // namespace kestrin::platform

#endif
