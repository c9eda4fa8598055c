// Looks for secrets left in the process's memory: reads every writable
// mapping except the stacks through /proc/self/mem (so freed heap blocks are
// read too, without touching them as objects) and counts where a needle's
// bytes occur. Run it in a child process, after the code under test has
// released what it held and the test has wiped its own copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrin::test {

// How often Needle[0 .. Size) occurs in writable memory outside the stacks,
// not counting the needle itself. Size 8 to 64.
std::size_t OccurrencesInMemory(const uint8_t* Needle, std::size_t Size);

}  // namespace kestrin::test
