/*
 * Wipes a string's whole capacity, not just its length, then empties it.
 */
#include "crypto/secure_memory.h"

#include "platform/memory.h"

namespace kestrin {

void SecureClear(std::string& text) noexcept {
    text.resize(text.capacity());
    platform::SecureZero(text.data(), text.size());
    text.clear();
}

}  // namespace kestrin
