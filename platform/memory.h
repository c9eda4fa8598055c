// Memory that holds secrets (passwords, keys, plaintext): wiped before it is
// given back, kept out of swap and crash dumps as far as the system allows.
#pragma once

#include <cstddef>

namespace kestrin::platform {

// Overwrites n bytes with zeros in a way the optimiser cannot drop.
void SecureZero(void* Data, std::size_t n) noexcept;

// At least n bytes in whole pages of their own, zero-filled, locked in memory
// and left out of crash dumps where the system allows (best effort: a refused
// lock is not an error); from 1 MiB on on huge-page boundaries where the
// system has them. n becomes the size given. nullptr when no memory is left.
void* AllocatePages(std::size_t& n) noexcept;
// Wipes the first Used bytes, unlocks and gives the pages back; n is the size
// that AllocatePages gave.
void FreePages(void* Data, std::size_t n, std::size_t Used) noexcept;

// Asks the system to back the whole 2 MiB pages inside [Data, Data + n) with
// huge pages. Large buffers (whole documents) are then faulted in 512 times
// less often, which matters on virtual machines where every page fault is
// expensive. Call it before the memory is first touched; a hint only
// (nothing on systems without it).
void AdviseHugePages(void* Data, std::size_t n) noexcept;

// Turns crash dumps off for the process: no core file, and no process
// memory in dumps where the system allows. Best effort; call at start-up.
void HardenProcess() noexcept;

}  // namespace kestrin::platform
