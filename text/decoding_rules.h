// The UTF-8 decoding rules of loads, written over the runs of a kernel
// (TScalarRuns is the reference). Each kernel file instantiates them with its
// own runs; text/loading.cpp with the scalar ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/line_breaks.h"
#include "text/unicode.h"

namespace kestrin::text::rules {

// Decodes the bytes for the editor in place and returns the length of the
// result: valid UTF-8 in its shortest forms, each line break (CR LF, lone
// CR, lone LF) one LF, ending before the first U+0000.
//
// A byte 80 or more in first position takes 1 (C0-DF), 2 (E0-EF) or 3 (any
// other) more bytes to judge; when fewer remain, decoding ends there. A valid
// sequence is one character (overlong forms accepted; surrogates, values
// beyond 10FFFF and F0 followed by 80-8F rejected). Anything else gives one
// "?" and decoding goes on after the first byte, skipping up to that many
// continuation bytes.
//
// No step writes more bytes than it has read (a break gives one byte for one
// or two, "?" one for at least one, a character its shortest form for its
// own form), so the result never overtakes the bytes still to be read.
template <class Runs>
std::size_t DecodeInPlace(uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;  // next byte to read
    std::size_t o = 0;  // next byte to write; always <= i
    while (i < count) {
        Runs::DecodeRun(bytes, count, i, o);
        if (i >= count) break;

        const uint8_t b = bytes[i];
        if (b < 0x80) {
            if (b == 0) break;
            bytes[o++] = LF;  // CR, CR LF or LF
            i += (b == CR && i + 1 < count && bytes[i + 1] == LF) ? 2 : 1;
            continue;
        }

        const std::size_t more = b >= 0xC0 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : 3;
        uint8_t next[3];
        if (PeekNormalised(bytes, count, i + 1, more, next) < more) break;

        char32_t cp = 0;
        bool valid = false;
        if (b >= 0xC0 && b <= 0xDF) {
            if (IsContinuation(next[0])) {
                cp = (static_cast<char32_t>(b & 0x1F) << 6) | (next[0] & 0x3F);
                valid = true;
            }
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (IsContinuation(next[0]) && IsContinuation(next[1])) {
                cp = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(next[0] & 0x3F) << 6) |
                     (next[1] & 0x3F);
                valid = cp < 0xD800 || cp > 0xDFFF;
            }
        } else if (b >= 0xF0 && b <= 0xF7) {
            if (IsContinuation(next[0]) && IsContinuation(next[1]) && IsContinuation(next[2])) {
                cp = (static_cast<char32_t>(b & 0x07) << 18) | (static_cast<char32_t>(next[0] & 0x3F) << 12) |
                     (static_cast<char32_t>(next[1] & 0x3F) << 6) | (next[2] & 0x3F);
                valid = cp <= 0x10FFFF && !(b == 0xF0 && next[0] <= 0x8F);
            }
        }

        if (valid) {
            if (cp == 0) break;  // an overlong form of U+0000 ends the text too
            // A valid sequence holds no line break: raw and normalised agree,
            // and all of its bytes have been read.
            o += PutUtf8(cp, bytes + o);
            i += 1 + more;
            continue;
        }

        bytes[o++] = '?';
        ++i;
        for (std::size_t k = 0; k < more && i < count && IsContinuation(bytes[i]); ++k) ++i;
    }
    return o;
}

}  // namespace kestrin::text::rules
