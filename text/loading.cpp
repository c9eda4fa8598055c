/*
 * Recognises a byte-order mark and its length, converts UTF-16 of either byte order to UTF-8,
 * checks whether bytes are already strict UTF-8 with no zero byte, and decodes UTF-8 in place on a
 * kernel that can run here. The UTF-16 length and the conversion share one walk, so a buffer of
 * the reported length holds the conversion exactly.
 */
#include "text/loading.h"

#include <cstring>

#include "text/decoding_rules.h"
#include "text/kernels/kernels.h"
#include "text/kernels/scalar_runs.h"
#include "text/unicode.h"

namespace kestrin::text {

// The two-byte UTF-16 marks are tested before the three-byte UTF-8 one; they share no first byte,
// so the order does not change the result.
TByteOrderMark ByteOrderMarkOf(const uint8_t* Bytes, std::size_t Count) {
    if (Count >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF) return TByteOrderMark::Utf16BE;
    if (Count >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) return TByteOrderMark::Utf16LE;
    if (Count >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) return TByteOrderMark::Utf8;
    return TByteOrderMark::None;
}

// None gives 0, so a load can skip this many bytes whether or not a mark was found.
std::size_t ByteOrderMarkLength(TByteOrderMark Mark) {
    switch (Mark) {
        case TByteOrderMark::Utf8: return 3;
        case TByteOrderMark::Utf16LE:
        case TByteOrderMark::Utf16BE: return 2;
        case TByteOrderMark::None: break;
    }
    return 0;
}

namespace {

// Walks the code points of UTF-16 text (lone surrogates as "?") and writes
// each in UTF-8 through put.
template <class Put>
void ForEachUtf8Byte(const uint8_t* bytes, std::size_t count, bool bigEndian, Put&& put) {
    // An odd trailing byte forms no unit and is ignored.
    const std::size_t units = count / 2;
    auto unitAt = [&](std::size_t k) -> char32_t {
        const uint8_t first = bytes[2 * k];
        const uint8_t second = bytes[2 * k + 1];
        // For example, bytes 3D D8 read little-endian give the unit D83D; the cast keeps 16 bits.
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    for (std::size_t k = 0; k < units; ++k) {
        char32_t cp = unitAt(k);
        if (IsHighSurrogate(cp) && k + 1 < units && IsLowSurrogate(unitAt(k + 1))) {
            cp = FromSurrogates(cp, unitAt(k + 1));
            ++k;
        } else if (IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
            cp = '?';
        }
        uint8_t utf8[4];
        const std::size_t length = PutUtf8(cp, utf8);
        for (std::size_t j = 0; j < length; ++j) put(utf8[j]);
    }
}

}  // namespace

std::size_t Utf16ToUtf8Length(const uint8_t* Units, std::size_t Count, bool BigEndian) {
    std::size_t length = 0;
    ForEachUtf8Byte(Units, Count, BigEndian, [&](uint8_t) { ++length; });
    return length;
}

void Utf16ToUtf8(const uint8_t* Units, std::size_t Count, bool BigEndian, uint8_t* Out) {
    ForEachUtf8Byte(Units, Count, BigEndian, [&](uint8_t b) { *Out++ = b; });
}

bool IsStoredText(const uint8_t* Bytes, std::size_t Count) {
    std::size_t i = 0;
    while (i < Count) {
        // Runs of ASCII without a zero byte, eight bytes at a time.
        while (i + 8 <= Count) {
            uint64_t word;
            std::memcpy(&word, Bytes + i, 8);
            const bool hasHighBit = (word & 0x8080808080808080ull) != 0;
            // This is the usual zero-byte test; it is exact here because a word with a high bit
            // already stops the loop.
            const bool hasZero = ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
            if (hasHighBit || hasZero) break;
            i += 8;
        }
        if (i >= Count) break;
        const uint8_t b = Bytes[i];
        if (b == 0) return false;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the range its second byte must
        // lie in (which excludes overlong forms, surrogates and values
        // beyond U+10FFFF).
        std::size_t more = 0;
        uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            // These bounds reject E0 9F BF, an overlong U+07FF, and ED A0 80, the surrogate D800.
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            // F0 below 90 would be overlong, and F4 above 8F would pass U+10FFFF.
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            // 80-C1 (continuations and overlong two-byte leads) and F5-FF never start a character.
            return false;
        }
        // Written so that it cannot underflow: with Count 5, i 3 and more 2, one byte is left,
        // which is too few.
        if (Count - i - 1 < more) return false;
        if (Bytes[i + 1] < low || Bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k <= more; ++k)
            if (!IsContinuation(Bytes[i + k])) return false;
        i += 1 + more;
    }
    return true;
}

// A kernel that cannot run here is swapped for the scalar one before its table is used.
std::size_t DecodeInPlace(uint8_t* Bytes, std::size_t Count, TTextKernel Kernel) {
    return kernels::EntryPoints(RunnableTextKernel(Kernel)).DecodeInPlace(Bytes, Count);
}

}  // namespace kestrin::text
