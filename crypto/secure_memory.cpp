#include "crypto/secure_memory.h"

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

}  // namespace kestrin
