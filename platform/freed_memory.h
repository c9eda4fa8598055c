// Freed memory wiped: from WipeFreedMemory on, every block the process gives
// back to the allocator is zeroed first, whoever frees it (the toolkit's
// text buffers included, which are let go unwiped and can hold the document
// or a password). Where the platform does not let Kestrin see the frees
// (Windows, a sanitizer build), nothing changes and the answer says so.
#pragma once

namespace kestrin::platform {

// Returns whether frees are wiped from now on. Call once, at start-up;
// tests may call it to see what the program does.
bool WipeFreedMemory() noexcept;
// Whether WipeFreedMemory would wipe here, without turning it on.
bool WipeFreedMemoryAvailable() noexcept;

}  // namespace kestrin::platform
