#include "crypto/secure_memory.h"

#include "platform/memory.h"

namespace kestrin {

void SecureZero(void* data, std::size_t n) noexcept { platform::SecureZero(data, n); }

void SecureClear(std::string& text) noexcept {
    text.resize(text.capacity());
    SecureZero(text.data(), text.size());
    text.clear();
}

void AdviseHugePages(void* data, std::size_t n) noexcept { platform::AdviseHugePages(data, n); }

}  // namespace kestrin
