// The rules of the UTF-16 to UTF-8 line encoder, written over the ASCII runs
// of a kernel (TScalarRuns is the reference). Each kernel file instantiates
// them with its own runs; text/utf8_encoder.cpp with the scalar ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/unicode.h"

namespace kestrin::text::rules {

// Bytes that EncodeLine writes for the line.
template <class Runs>
std::size_t EncodedLength(std::u16string_view line) {
    const char16_t* s = line.data();
    const std::size_t n = line.size();
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = Runs::AsciiPrefix16(s + i, n - i);
        length += run;
        i += run;
        if (i >= n) break;
        const char16_t u = s[i];
        if (u < 0x800) {
            length += 2;
        } else if (IsHighSurrogate(u)) {
            if (i + 1 == n) break;  // a lone high surrogate at the end of the line is dropped
            if (IsLowSurrogate(s[i + 1])) {
                length += 4;
                ++i;
            } else {
                length += 1;  // "?"
            }
        } else if (IsLowSurrogate(u)) {
            length += 1;  // "?"
        } else {
            length += 3;
        }
        ++i;
    }
    return length;
}

// Writes the line in UTF-8 to out (EncodedLength(line) bytes); a surrogate
// that is not part of a pair becomes "?", except a high surrogate that ends
// the line, which is dropped.
template <class Runs>
std::size_t EncodeLine(std::u16string_view line, uint8_t* out) {
    const char16_t* s = line.data();
    const std::size_t n = line.size();
    uint8_t* o = out;
    std::size_t i = 0;
    while (i < n) {
        Runs::EncodeAscii(s, n, i, o);
        if (i >= n) break;

        const char16_t u = s[i];
        if (u < 0x800) {
            o += PutUtf8(u, o);
        } else if (IsHighSurrogate(u)) {
            if (i + 1 == n) break;
            if (IsLowSurrogate(s[i + 1])) {
                o += PutUtf8(FromSurrogates(u, s[i + 1]), o);
                ++i;
            } else {
                *o++ = '?';
            }
        } else if (IsLowSurrogate(u)) {
            *o++ = '?';
        } else {
            o += PutUtf8(u, o);
        }
        ++i;
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace kestrin::text::rules
