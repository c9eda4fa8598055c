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

// A string of up to 15 bytes lives inside the string object, often on the
// stack, and a function that has returned leaves its frame there as it was.
// RunDeepInStack runs Action far below the caller's frame and gives back
// what it returns (built in the caller's place), so that the calls made
// after it, the scan's included, do not reach down to the frames it left;
// set up and tear down outside it. OccurrencesInDeadStack then counts Needle
// in this thread's stack below its own frame. Size 8 to 64.
inline constexpr std::size_t kDeadStackDepth = std::size_t{256} << 10;

template <class Action>
__attribute__((noinline)) auto RunDeepInStack(Action&& action) {
    volatile char gap[kDeadStackDepth];
    gap[kDeadStackDepth - 1] = 0;
    // Touched after the call: no tail call, which would give the gap back first.
    struct TTouch {
        volatile char* Gap;
        ~TTouch() { Gap[0] = 0; }
    } touch{gap};
    return action();
}

std::size_t OccurrencesInDeadStack(const uint8_t* Needle, std::size_t Size);

}  // namespace kestrin::test
