// Wiping of memory that held secrets (passwords, key schedules, plaintext).
#pragma once

#include <cstddef>
#include <string>

namespace kestrin {

// Overwrites n bytes with zeros in a way the optimiser cannot drop.
void SecureZero(void* data, std::size_t n) noexcept;

// Zeroes a string's characters (its whole capacity) and empties it.
void SecureClear(std::string& text) noexcept;

// Asks the kernel to back the whole 2 MiB pages inside [data, data + n) with
// huge pages. Large buffers (whole documents) are then faulted in 512 times
// less often, which matters on virtual machines where every page fault is
// expensive. Call it before the memory is first touched; a hint only.
void AdviseHugePages(void* data, std::size_t n) noexcept;

}  // namespace kestrin
