// The runs of ASCII text that the processor kernels speed up, in their plain
// scalar form: the reference for every kernel, and where each kernel hands
// its leftovers (a tail shorter than its step). The text rules are written
// over a type that gives these four functions (text/*_rules.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/line_breaks.h"

namespace kestrin::text {

struct TScalarRuns {
    // How many units at the start of s are below 0x80.
    static std::size_t AsciiPrefix16(const char16_t* s, std::size_t n) {
        std::size_t i = 0;
        while (i < n && s[i] < 0x80) ++i;
        return i;
    }

    // Writes the units from s[i] on that are below 0x80 to o, one byte each,
    // and moves i and o past them: i is then n or at a unit of 0x80 or more.
    static void EncodeAscii(const char16_t* s, std::size_t n, std::size_t& i, uint8_t*& o) {
        while (i < n && s[i] < 0x80) *o++ = static_cast<uint8_t>(s[i++]);
    }

    // How many leading units equal the leading bytes and are plain ASCII (so
    // that they stand for themselves in the normalised text).
    static std::size_t PlainMatchPrefix(const char16_t* units, const uint8_t* bytes, std::size_t n) {
        std::size_t i = 0;
        while (i < n && units[i] == bytes[i] && IsPlainAscii(bytes[i])) ++i;
        return i;
    }

    // Decodes a run from bytes[i] on down to bytes[o] (o <= i) and moves i
    // and o past it. Here the run is plain ASCII, moved as it is; a kernel
    // may also take line breaks (each CR LF, lone CR or lone LF one LF). It
    // stops at count or before a byte it does not take, which is never the
    // LF of a CR LF whose CR it took. No store reaches a byte not yet read.
    static void DecodeRun(uint8_t* bytes, std::size_t count, std::size_t& i, std::size_t& o) {
        while (i < count && IsPlainAscii(bytes[i])) bytes[o++] = bytes[i++];
    }
};

}  // namespace kestrin::text
