/*
 * Counts how often a byte sequence appears in this process's own writable memory. WritableMappings
 * turns /proc/self/maps into address ranges. Occurrences reads each range through /proc/self/mem,
 * in 1 MiB chunks, into a private anonymous buffer, and counts memmem hits, leaving out the
 * needle's own address and the buffer's mapping. OccurrencesInMemory scans every writable range
 * except stacks and huge reservations. OccurrencesInDeadStack scans only the main stack below its
 * own frame.
 */
#include "tests/hostile/memory_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestrin::test {

namespace {

struct Mapping {
    uintptr_t Start;
    uintptr_t End;
};

// Writable mappings, without the stacks and the kernel's own pages. Huge
// reservations (sanitizer shadow memory) hold no data of the program.
// With StackBelow, only the main stack's part below that address instead.
std::vector<Mapping> WritableMappings(uintptr_t StackBelow = 0) {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        // Keeps only mappings whose permissions begin "rw", such as "rw-p"; "r--p" and "r-xp" are
        // skipped.
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
        const std::size_t dash = range.find('-');
        const Mapping m{std::stoull(range.substr(0, dash), nullptr, 16),
                        std::stoull(range.substr(dash + 1), nullptr, 16)};
        if (StackBelow != 0) {
            // Only the "[stack]" mapping holding the address counts, cut to [Start, StackBelow):
            // the stack grows down, so this is the part below the caller's frame.
            if (name == "[stack]" && m.Start < StackBelow && StackBelow <= m.End)
                mappings.push_back({m.Start, StackBelow});
            continue;
        }
        if (name.rfind("[stack", 0) == 0 || name == "[vvar]" || name == "[vsyscall]") continue;
        // Ranges over 1 GiB are skipped.
        if (m.End - m.Start > (std::size_t{1} << 30)) continue;
        mappings.push_back(m);
    }
    return mappings;
}

std::size_t Occurrences(const std::vector<Mapping>& mappings, const uint8_t* Needle, std::size_t Size) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    // The read buffer is a mapping of its own, left out of the scan.
    void* mapped = ::mmap(nullptr, kChunk + 64, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // SIZE_MAX tells the caller no scan took place.
    if (mapped == MAP_FAILED) return SIZE_MAX;
    auto* buffer = static_cast<uint8_t*>(mapped);
    const auto bufferStart = reinterpret_cast<uintptr_t>(buffer);
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);

    std::size_t count = 0;
    for (const Mapping& m : mappings) {
        if (m.Start <= bufferStart && bufferStart < m.End) continue;
        // Chunks overlap by Size - 1 bytes, so that no occurrence is cut.
        for (uintptr_t at = m.Start; at < m.End; at += kChunk) {
            // Example with Size 8: each read takes up to 1 MiB + 7 bytes, and the next read starts
            // 1 MiB later, so a hit beginning 3 bytes before the boundary appears whole in both
            // reads.
            const std::size_t want = std::min<uintptr_t>(kChunk + Size - 1, m.End - at);
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
            // A short or failed read (-1) of a chunk skips that chunk.
            if (got < static_cast<ssize_t>(Size)) continue;
            const uint8_t* p = buffer;
            const uint8_t* end = buffer + got;
            while ((p = static_cast<const uint8_t*>(::memmem(p, static_cast<std::size_t>(end - p), Needle, Size)))) {
                const uintptr_t address = at + static_cast<uintptr_t>(p - buffer);
                // A hit is counted only if it starts in the chunk's first kChunk bytes, so the
                // overlap is never counted twice.
                if (address != reinterpret_cast<uintptr_t>(Needle) && address < at + kChunk) ++count;
                // Advancing by one byte counts overlapping hits: "aaaa" occurs twice in "aaaaa".
                ++p;
            }
        }
    }
    if (mem >= 0) ::close(mem);
    // Wiped so that the bytes copied here do not stay behind for a later scan to find.
    std::memset(buffer, 0, kChunk + 64);
    ::munmap(mapped, kChunk + 64);
    return count;
}

}  // namespace

std::size_t OccurrencesInMemory(const uint8_t* Needle, std::size_t Size) {
    return Occurrences(WritableMappings(), Needle, Size);
}

__attribute__((noinline)) std::size_t OccurrencesInDeadStack(const uint8_t* Needle, std::size_t Size) {
    volatile char here = 0;  // frames below it have returned
    return Occurrences(WritableMappings(reinterpret_cast<uintptr_t>(&here)), Needle, Size);
}

}  // namespace kestrin::test
