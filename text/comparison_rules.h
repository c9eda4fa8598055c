// The comparison of loaded bytes with the editor's text, line by line,
// written over the runs of a kernel (TScalarRuns is the reference). Each
// kernel file instantiates it with its own runs; text/comparison.cpp with
// the scalar ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/line_breaks.h"
#include "text/unicode.h"

namespace kestrin::text::rules {

// Whether the line's UTF-8 form comes next in the normalised bytes. A lone
// surrogate has no UTF-8 form, so such a line never matches.
template <class Runs>
bool MatchLine(std::u16string_view line, TNormalisedCursor& cursor) {
    const char16_t* s = line.data();
    const std::size_t n = line.size();
    std::size_t k = 0;
    while (k < n) {
        if (!cursor.MidBreak()) {
            const std::size_t run = Runs::PlainMatchPrefix(s + k, cursor.Here(), std::min(n - k, cursor.Left()));
            k += run;
            cursor.Skip(run);
            if (k >= n) break;
        }
        const char16_t u = s[k];
        uint8_t utf8[4];
        std::size_t length;
        if (IsHighSurrogate(u) && k + 1 < n && IsLowSurrogate(s[k + 1])) {
            length = PutUtf8(FromSurrogates(u, s[k + 1]), utf8);
            ++k;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            return false;
        } else {
            length = PutUtf8(u, utf8);
        }
        ++k;
        for (std::size_t j = 0; j < length; ++j)
            if (cursor.Next() != utf8[j]) return false;
    }
    return true;
}

}  // namespace kestrin::text::rules
