// Wiping of strings that held secrets (passwords); the wipe itself is the
// platform's (platform/memory.h).
#pragma once

#include <string>

namespace kestrin {

// Zeroes a string's characters (its whole capacity) and empties it.
void SecureClear(std::string& text) noexcept;

}  // namespace kestrin
