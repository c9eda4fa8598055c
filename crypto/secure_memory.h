// Wiping of memory that held secrets (passwords, key schedules, plaintext).
#pragma once

#include <cstddef>
#include <string>

namespace kestrin {

// Overwrites n bytes with zeros in a way the optimiser cannot drop.
void SecureZero(void* data, std::size_t n) noexcept;

// Zeroes a string's characters (its whole capacity) and empties it.
void SecureClear(std::string& text) noexcept;

}  // namespace kestrin
