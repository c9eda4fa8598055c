// The rules of loads, from decrypted bytes to the text the editor gets:
// byte-order marks, UTF-16 text, and the decoding of UTF-8 with its line
// breaks (text/line_breaks.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text_kernel.h"

namespace kestrin::text {

// The mark the bytes start with. One mark at most counts: after a UTF-16
// mark, a U+FEFF is text.
enum class TByteOrderMark {
    None,
    Utf8,     // EF BB BF
    Utf16LE,  // FF FE
    Utf16BE,  // FE FF
};

TByteOrderMark ByteOrderMarkOf(const uint8_t* Bytes, std::size_t Count);

// Bytes the mark takes: 0, 3 or 2.
std::size_t ByteOrderMarkLength(TByteOrderMark Mark);

// UTF-16 text (little- or big-endian, without its mark) in UTF-8: an odd last
// byte is ignored and a surrogate that is not part of a pair becomes "?".
// Utf16ToUtf8Length measures, Utf16ToUtf8 writes that many bytes to Out.
std::size_t Utf16ToUtf8Length(const uint8_t* Units, std::size_t Count, bool BigEndian);
void Utf16ToUtf8(const uint8_t* Units, std::size_t Count, bool BigEndian, uint8_t* Out);

// Whether the bytes are text as a save stores it: well-formed UTF-8 (shortest
// forms, no surrogates, nothing beyond U+10FFFF) with no zero byte. Bytes that
// fail are shown all the same, with "?" for what is not text, but they are
// not the file as it was.
bool IsStoredText(const uint8_t* Bytes, std::size_t Count);

// Decodes UTF-8 bytes for the editor in place and returns the length of the
// result: valid UTF-8 in its shortest forms, each line break (CR LF, lone CR,
// lone LF) one LF, ending before the first U+0000; invalid sequences become
// "?" (text/decoding_rules.h has the rules). Runs on Kernel; a kernel that
// cannot run here is replaced by the scalar one.
std::size_t DecodeInPlace(uint8_t* Bytes, std::size_t Count, TTextKernel Kernel = BestTextKernel());

}  // namespace kestrin::text
