#include "crypto/secure_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace kestrin {

void SecureZero(void* data, std::size_t n) noexcept {
    if (data == nullptr || n == 0) return;
    explicit_bzero(data, n);
}

void SecureClear(std::string& text) noexcept {
    text.resize(text.capacity());
    SecureZero(text.data(), text.size());
    text.clear();
}

void AdviseHugePages(void* data, std::size_t n) noexcept {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + n) & ~(kHugePage - 1);
    if (data == nullptr || last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kestrin
