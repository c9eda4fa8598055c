#include "storage/content_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "crypto/blowfish_stream.h"
#include "crypto/errors.h"
#include "crypto/secure_memory.h"
#include "crypto/stream.h"
#include "platform/cpu_features.h"
#include "storage/data_folder.h"
#include "storage/loaded_text.h"
#include "storage/safe_file_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KESTRIN_WIDE_DECODING 1
#include <immintrin.h>
#endif

namespace kestrin {

namespace {

constexpr const char* kSenhaVaziaAoGravar = "Digite uma senha para encriptar!";
constexpr const char* kSenhaVaziaAoLer = "Digite a senha para decriptar!";
constexpr const char* kGravadoComSucesso = "Arquivo encriptado e salvo com sucesso!";
constexpr const char* kErroAoDecriptar = "Erro ao decriptar. A senha está correta?";

constexpr int32_t kReadRequest = 2048;  // size of each read from the decrypting stream

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// An ASCII byte that stands for itself in every step of loading: not a line
// break, not the zero byte that ends the text.
bool IsPlainAscii(uint8_t b) { return b < 0x80 && b != CR && b != LF && b != 0; }

// Wipes a working string when it goes out of scope.
struct WipedString {
    std::string Text;
    ~WipedString() { SecureClear(Text); }
};

// ---- Serialising: UTF-16 lines to UTF-8 + CR LF ------------------------------

#if defined(__SSE2__)
// The 16 units at s as 16 bytes in `packed`, when all of them are below 0x80.
inline bool PackAscii16(const char16_t* s, __m128i& packed) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    const __m128i bits = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(bits, _mm_setzero_si128())) != 0xFFFF) return false;
    packed = _mm_packus_epi16(a, b);
    return true;
}
#endif

// How many units at the start of s are below 0x80.
std::size_t AsciiPrefix16(const char16_t* s, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i packed;
    for (; i + 16 <= n; i += 16)
        if (!PackAscii16(s + i, packed)) break;
#endif
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// Bytes that EncodeLine writes for the line.
std::size_t EncodedLength(std::u16string_view line) {
    const char16_t* s = line.data();
    const std::size_t n = line.size();
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = AsciiPrefix16(s + i, n - i);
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
std::size_t EncodeLine(std::u16string_view line, uint8_t* out) {
    const char16_t* s = line.data();
    const std::size_t n = line.size();
    uint8_t* o = out;
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        __m128i packed;
        for (; i + 16 <= n && PackAscii16(s + i, packed); i += 16, o += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), packed);
        // A short ASCII tail after ASCII units: one store of the line's last
        // 16 units, overlapping bytes already written with the same values.
        if (n >= 16 && i > n - 16 && i < n && PackAscii16(s + n - 16, packed)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o - (i - (n - 16))), packed);
            o += n - i;
            break;
        }
#endif
        while (i < n && s[i] < 0x80) *o++ = static_cast<uint8_t>(s[i++]);
        if (i >= n) break;

        const char16_t u = s[i];
        if (u < 0x800) {
            *o++ = static_cast<uint8_t>(0xC0 | (u >> 6));
            *o++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
        } else if (IsHighSurrogate(u)) {
            if (i + 1 == n) break;
            if (IsLowSurrogate(s[i + 1])) {
                const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                    (static_cast<char32_t>(s[i + 1]) - 0xDC00);
                *o++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
                *o++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
                *o++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
                *o++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
                ++i;
            } else {
                *o++ = '?';
            }
        } else if (IsLowSurrogate(u)) {
            *o++ = '?';
        } else {
            *o++ = static_cast<uint8_t>(0xE0 | (u >> 12));
            *o++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
        }
        ++i;
    }
    return static_cast<std::size_t>(o - out);
}

// Walks the memo's lines as they go to the file: every line followed by
// CR LF, except a last line that is empty. Empty lines are held back until
// it is known that another line follows them.
template <class OnLine, class OnBreaks>
void ForEachStoredLine(const IMemo& Memo, OnLine&& onLine, OnBreaks&& onBreaks) {
    std::size_t pendingEmptyLines = 0;
    Memo.ForEachLine([&](std::u16string_view line) {
        if (line.empty()) {
            ++pendingEmptyLines;
            return;
        }
        if (pendingEmptyLines > 0) onBreaks(pendingEmptyLines);
        pendingEmptyLines = 0;
        onLine(line);
    });
    if (pendingEmptyLines > 1) onBreaks(pendingEmptyLines - 1);
}

std::size_t SerialisedSize(const IMemo& Memo) {
    std::size_t size = 0;
    ForEachStoredLine(
        Memo, [&](std::u16string_view line) { size += EncodedLength(line) + 2; },
        [&](std::size_t breaks) { size += 2 * breaks; });
    return size;
}

// Bytes EncodeLine may write for n units: three per unit at most (a pair of
// surrogates gives four bytes, anything else up to three per unit).
constexpr std::size_t MaxEncodedLength(std::size_t n) { return 3 * n; }

// Serialises Memo through Room(n), which returns where up to n more bytes may
// be written, and Used(k), which records that k of those bytes were. Room is
// asked for at most MaxRoom bytes for a line, when the line's exact length
// is not measured first (a line too long for that is measured, to keep the
// room it asks for in proportion to the line).
template <class Room, class Used>
void Serialise(const IMemo& Memo, std::size_t MaxRoom, Room&& room, Used&& used) {
    ForEachStoredLine(
        Memo,
        [&](std::u16string_view line) {
            const std::size_t bound = MaxEncodedLength(line.size()) + 2 <= MaxRoom
                                          ? MaxEncodedLength(line.size())
                                          : EncodedLength(line);
            uint8_t* out = room(bound + 2);
            const std::size_t length = EncodeLine(line, out);
            out[length] = CR;
            out[length + 1] = LF;
            used(length + 2);
        },
        [&](std::size_t breaks) {
            uint8_t* out = room(2 * breaks);
            for (std::size_t k = 0; k < breaks; ++k) {
                out[2 * k] = CR;
                out[2 * k + 1] = LF;
            }
            used(2 * breaks);
        });
}

// Serialises Memo into Destination through a buffer that is handed on
// whenever it fills: the whole plaintext never has to sit in memory, so a
// save costs no memory in proportion to the document. The stream encrypts
// the buffer where it is, so nothing is copied on the way. The buffer starts
// small, as most documents are a few kilobytes, and doubles each time it
// fills up to 2 MiB: at 2 MiB a write the kernel keeps the file's cached
// pages in large pieces, and a later load of a large file reads it from the
// cache a good deal faster than after small writes.
void SerialiseInto(const IMemo& Memo, TBlowFishEncryptStream& Destination) {
    constexpr std::size_t kFirstChunk = 64 * 1024;
    constexpr std::size_t kLastChunk = std::size_t{2} << 20;
    TMemoryStream chunk;  // wiped when released: it holds plaintext
    chunk.SetSize(kFirstChunk);
    std::size_t filled = 0;
    auto handOn = [&] {
        if (filled > 0) Destination.WriteInPlace(chunk.Memory(), static_cast<int32_t>(filled));
        filled = 0;
    };
    Serialise(
        Memo, kLastChunk,
        [&](std::size_t n) {
            if (filled + n > chunk.SizeBytes()) {
                handOn();
                // A line longer than the buffer gets a buffer of its own size.
                const std::size_t size = std::max(std::min(2 * chunk.SizeBytes(), kLastChunk), n);
                if (size > chunk.SizeBytes()) chunk.SetSize(static_cast<int64_t>(size));
            }
            return chunk.Memory() + filled;
        },
        [&](std::size_t k) { filled += k; });
    handOn();
}

// ---- Loading: byte-order marks ----------------------------------------------

// UTF-16 (little- or big-endian) to UTF-8; an odd last byte is ignored and a
// surrogate that is not part of a pair becomes "?".
void Utf16ToUtf8(const uint8_t* bytes, std::size_t count, bool bigEndian, std::string& out) {
    const std::size_t units = count / 2;
    auto unitAt = [&](std::size_t k) -> char16_t {
        const uint8_t first = bytes[2 * k];
        const uint8_t second = bytes[2 * k + 1];
        return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    // Two passes: measure, then write, so the text is never moved in memory.
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t length = 0;
        uint8_t* o = pass == 0 ? nullptr : reinterpret_cast<uint8_t*>(out.data());
        auto put = [&](uint8_t b) {
            if (o != nullptr) o[length] = b;
            ++length;
        };
        for (std::size_t k = 0; k < units; ++k) {
            char32_t cp = unitAt(k);
            if (IsHighSurrogate(static_cast<char16_t>(cp)) && k + 1 < units &&
                IsLowSurrogate(unitAt(k + 1))) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (unitAt(k + 1) - 0xDC00);
                ++k;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                cp = '?';
            }
            if (cp < 0x80) {
                put(static_cast<uint8_t>(cp));
            } else if (cp < 0x800) {
                put(static_cast<uint8_t>(0xC0 | (cp >> 6)));
                put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                put(static_cast<uint8_t>(0xE0 | (cp >> 12)));
                put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
                put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
            } else {
                put(static_cast<uint8_t>(0xF0 | (cp >> 18)));
                put(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
                put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
                put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
            }
        }
        if (pass == 0) out.resize(length);
    }
}

// ---- Loading: line breaks ----------------------------------------------------
//
// Line breaks are normalised on the fly: every CR LF, lone CR and lone LF of
// the bytes reads as CR LF. The normalised text is never built in memory.

// Reads the bytes as their normalised form, one byte at a time.
class NormalisedCursor {
public:
    NormalisedCursor(const uint8_t* bytes, std::size_t count) : FBytes(bytes), FCount(count) {}

    // The next normalised byte, or -1 at the end.
    int Next() {
        if (FPendingLF) {
            FPendingLF = false;
            return LF;
        }
        if (FPos == FCount) return -1;
        const uint8_t b = FBytes[FPos++];
        if (b == CR) {
            if (FPos < FCount && FBytes[FPos] == LF) ++FPos;
            FPendingLF = true;
            return CR;
        }
        if (b == LF) {
            FPendingLF = true;
            return CR;
        }
        return b;
    }

    bool AtEnd() const { return !FPendingLF && FPos == FCount; }
    bool MidBreak() const { return FPendingLF; }
    const uint8_t* Here() const { return FBytes + FPos; }
    std::size_t Left() const { return FCount - FPos; }
    void Skip(std::size_t n) { FPos += n; }

private:
    const uint8_t* FBytes;
    std::size_t FCount;
    std::size_t FPos = 0;
    bool FPendingLF = false;
};

#if defined(__SSE2__)
// One bit per byte of b that is not plain ASCII (80 or more, CR, LF or zero).
inline int NotPlainAsciiMask(__m128i b) {
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_setzero_si128()),
                     _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(CR))),
                                  _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(LF)))));
    return _mm_movemask_epi8(b) | _mm_movemask_epi8(special);
}
#endif

// How many leading units of the line equal the leading bytes and are plain
// ASCII (so that they stand for themselves in the normalised text).
std::size_t PlainMatchPrefix(const char16_t* units, const uint8_t* bytes, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        const __m128i equal = _mm_and_si128(_mm_cmpeq_epi16(u0, _mm_unpacklo_epi8(b, zero)),
                                            _mm_cmpeq_epi16(u1, _mm_unpackhi_epi8(b, zero)));
        if (_mm_movemask_epi8(equal) != 0xFFFF || NotPlainAsciiMask(b) != 0) break;
    }
#endif
    while (i < n && units[i] == bytes[i] && IsPlainAscii(bytes[i])) ++i;
    return i;
}

// Whether the line's UTF-8 form comes next in the normalised bytes. A lone
// surrogate has no UTF-8 form, so such a line never matches.
bool MatchLine(std::u16string_view line, NormalisedCursor& cursor) {
    const char16_t* s = line.data();
    const std::size_t n = line.size();
    std::size_t k = 0;
    while (k < n) {
        if (!cursor.MidBreak()) {
            const std::size_t run =
                PlainMatchPrefix(s + k, cursor.Here(), std::min(n - k, cursor.Left()));
            k += run;
            cursor.Skip(run);
            if (k >= n) break;
        }
        const char16_t u = s[k];
        uint8_t utf8[4];
        std::size_t length;
        if (u < 0x80) {
            utf8[0] = static_cast<uint8_t>(u);
            length = 1;
        } else if (u < 0x800) {
            utf8[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
            utf8[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            length = 2;
        } else if (IsHighSurrogate(u) && k + 1 < n && IsLowSurrogate(s[k + 1])) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(s[k + 1]) - 0xDC00);
            utf8[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
            utf8[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            utf8[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            utf8[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            length = 4;
            ++k;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            return false;
        } else {
            utf8[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
            utf8[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
            utf8[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            length = 3;
        }
        ++k;
        for (std::size_t j = 0; j < length; ++j)
            if (cursor.Next() != utf8[j]) return false;
    }
    return true;
}

// Whether the normalised bytes equal the memo's text as UTF-8 with its lines
// joined by CR LF. Walks the memo line by line and stops comparing at the
// first difference.
bool EqualsMemoText(const IMemo& Memo, const uint8_t* bytes, std::size_t count) {
    NormalisedCursor cursor(bytes, count);
    bool equal = true;
    bool firstLine = true;
    Memo.ForEachLine([&](std::u16string_view line) {
        if (!equal) return;
        if (!firstLine && (cursor.Next() != CR || cursor.Next() != LF)) {
            equal = false;
            return;
        }
        firstLine = false;
        equal = MatchLine(line, cursor);
    });
    return equal && cursor.AtEnd();
}

// ---- Loading: UTF-8 decoding ------------------------------------------------

// Up to `wanted` normalised bytes from raw position `pos` on, into out;
// returns how many there are.
std::size_t PeekNormalised(const uint8_t* bytes, std::size_t count, std::size_t pos,
                           std::size_t wanted, uint8_t* out) {
    std::size_t got = 0;
    auto put = [&](uint8_t b) {
        if (got < wanted) out[got++] = b;
    };
    while (got < wanted && pos < count) {
        const uint8_t b = bytes[pos];
        if (b == CR || b == LF) {
            put(CR);
            put(LF);
            pos += (b == CR && pos + 1 < count && bytes[pos + 1] == LF) ? 2 : 1;
        } else {
            put(b);
            ++pos;
        }
    }
    return got;
}

// How many leading bytes are plain ASCII; moves them from `from` down to `to`
// (to <= from). No store reaches a byte that has not been read yet.
std::size_t MovePlainAscii(const uint8_t* from, uint8_t* to, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const int mask = NotPlainAsciiMask(b);
        if (mask != 0) {
            const std::size_t plain = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            // The whole run may be stored when it ends before the first byte
            // not yet read, which is from + i + plain.
            if (static_cast<std::size_t>(from - to) >= 16 - plain)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), b);
            else
                std::memmove(to + i, from + i, plain);
            return i + plain;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), b);
    }
#endif
    while (i < n && IsPlainAscii(from[i])) {
        to[i] = from[i];
        ++i;
    }
    return i;
}

#if KESTRIN_WIDE_DECODING
// True where AVX-512 F, BW and VBMI2, BMI1/2 and POPCNT run and are not
// masked (platform/cpu_features.h): 64 bytes of
// ASCII text, line breaks included, are then decoded per step.
bool WideDecodingAvailable() {
    return platform::HasAll(platform::CpuFeatures(), platform::cfAvx512F | platform::cfAvx512BW |
                                                         platform::cfAvx512Vbmi2 | platform::cfBmi1 |
                                                         platform::cfBmi2 | platform::cfPopcnt);
}

// Decodes ASCII bytes and line breaks from bytes[i] on, down to bytes[o]
// (o <= i), 64 at a time: a CR becomes LF and an LF right after a CR goes, so
// CR LF, lone CR and lone LF each give one LF. Stops before the first byte
// of 80 or more or zero (or at count), which the caller handles; such a byte
// is never an LF, so a CR LF pair is never split between the two.
#define KESTRIN_WIDE_DECODE __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

// One step over the first `taken` (1 to 64) of the bytes in b, read from
// bytes[i]; crBefore is 1 when the byte before them was a CR.
KESTRIN_WIDE_DECODE inline __attribute__((always_inline)) void WideDecodeStep(
    uint8_t* bytes, __m512i b, __mmask64 take, unsigned taken, uint64_t& crBefore, std::size_t& i,
    std::size_t& o) {
    const __m512i cr = _mm512_set1_epi8(static_cast<char>(CR));
    const __m512i lf = _mm512_set1_epi8(static_cast<char>(LF));
    const __mmask64 crs = _mm512_cmpeq_epi8_mask(b, cr) & take;
    const __mmask64 lfAfterCr = _mm512_cmpeq_epi8_mask(b, lf) & ((crs << 1) | crBefore);
    const __mmask64 keep = take & ~lfAfterCr;
    const __m512i packed = _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi8(b, crs, lf));
    const unsigned kept = static_cast<unsigned>(_mm_popcnt_u64(keep));
    // Lands below i + taken: every byte it covers has been read.
    _mm512_mask_storeu_epi8(bytes + o, _bzhi_u64(~uint64_t{0}, kept), packed);
    crBefore = (crs >> (taken - 1)) & 1;
    i += taken;
    o += kept;
}

// The bytes of b that stop the fast path: 80 or more, or zero.
KESTRIN_WIDE_DECODE inline __attribute__((always_inline)) __mmask64 StopBytes(__m512i b) {
    return _mm512_movepi8_mask(b) | _mm512_testn_epi8_mask(b, b);
}

KESTRIN_WIDE_DECODE void MoveAsciiAndBreaksWide(uint8_t* bytes, std::size_t count, std::size_t& i,
                                                std::size_t& o) {
    uint64_t crBefore = 0;
    // Whole steps while nothing stops them: the next load's address does
    // not wait for this step's result.
    while (count - i >= 64) {
        const __m512i b = _mm512_loadu_si512(bytes + i);
        if (StopBytes(b) != 0) break;
        WideDecodeStep(bytes, b, ~uint64_t{0}, 64, crBefore, i, o);
    }
    // The last step: up to the end or the first byte that stops it.
    if (i < count) {
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(64, count - i));
        const __mmask64 present = _bzhi_u64(~uint64_t{0}, n);
        const __m512i b = _mm512_maskz_loadu_epi8(present, bytes + i);
        const __mmask64 stop = StopBytes(b) & present;
        const unsigned taken = stop != 0 ? static_cast<unsigned>(_tzcnt_u64(stop)) : n;
        if (taken > 0) WideDecodeStep(bytes, b, _bzhi_u64(~uint64_t{0}, taken), taken, crBefore, i, o);
    }
}
#else
bool WideDecodingAvailable() { return false; }
void MoveAsciiAndBreaksWide(uint8_t*, std::size_t, std::size_t&, std::size_t&) {}
#endif

// Writes cp in its shortest UTF-8 form; returns the length.
std::size_t PutUtf8(char32_t cp, uint8_t* out) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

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
//
// Runs of ASCII and line breaks go through the wide path when the decoder
// asks for it and the processor runs it, else through the portable one.
std::size_t DecodeInPlace(uint8_t* bytes, std::size_t count, codec::TDecoder decoder) {
    std::size_t i = 0;  // next byte to read
    std::size_t o = 0;  // next byte to write; always <= i
    const bool wide = decoder == codec::TDecoder::Wide && WideDecodingAvailable();
    while (i < count) {
        if (wide) {
            MoveAsciiAndBreaksWide(bytes, count, i, o);
        } else {
            const std::size_t run = MovePlainAscii(bytes + i, bytes + o, count - i);
            i += run;
            o += run;
        }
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
                cp = (static_cast<char32_t>(b & 0x0F) << 12) |
                     (static_cast<char32_t>(next[0] & 0x3F) << 6) | (next[1] & 0x3F);
                valid = cp < 0xD800 || cp > 0xDFFF;
            }
        } else if (b >= 0xF0 && b <= 0xF7) {
            if (IsContinuation(next[0]) && IsContinuation(next[1]) && IsContinuation(next[2])) {
                cp = (static_cast<char32_t>(b & 0x07) << 18) |
                     (static_cast<char32_t>(next[0] & 0x3F) << 12) |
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

// Replaces the memo's text with the decoded bytes, decoding them in place and
// handing the buffer over with them; returns false, touching nothing, when
// they equal its current text (the buffer is then released, which wipes it).
bool ReplaceFromBuffer(IMemo& Memo, TLoadBuffer Buffer, std::size_t count, codec::TDecoder decoder) {
    uint8_t* bytes = Buffer.Data();
    const bool bigEndian = count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    const bool utf16 = bigEndian || (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE);
    if (utf16) {
        // UTF-16 text, converted into a buffer of its own.
        WipedString converted;
        Utf16ToUtf8(bytes + 2, count - 2, bigEndian, converted.Text);
        Buffer.Release();
        count = converted.Text.size();
        Buffer.Reserve(std::max<std::size_t>(count, 1));
        std::memcpy(Buffer.Data(), converted.Text.data(), count);
        Buffer.Written(count);
        bytes = Buffer.Data();
    }
    // One mark at most: after a UTF-16 mark, a U+FEFF is text.
    std::size_t offset = 0;
    if (!utf16 && count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) offset = 3;

    if (EqualsMemoText(Memo, bytes + offset, count - offset)) return false;
    const std::size_t length = DecodeInPlace(bytes + offset, count - offset, decoder);
    Memo.ReplaceText(TLoadedText(std::move(Buffer), offset, length));
    return true;
}

// The file's bytes, read into the load buffer in large runs, as the source of
// the decrypting stream. A system call per 2048-byte request costs far more
// than the decryption on some machines; this way the file takes a few calls.
// The stream's requests land where the bytes already are, so they are
// decrypted in place and nothing is copied.
class TLoadedFile : public TStream {
public:
    explicit TLoadedFile(TLoadBuffer& Buffer) : FBuffer(Buffer) {}

    // Reads the file to its end (a failed read counts as the end), starting
    // with room for expected bytes plus one request.
    void ReadAll(TStream& File, std::size_t expected) {
        constexpr std::size_t kRun = std::size_t{1} << 30;
        FBuffer.Reserve(expected + kReadRequest);
        for (;;) {
            if (FSize == FBuffer.Capacity()) FBuffer.Reserve(FBuffer.Capacity() * 2);  // the file grew
            const std::size_t room = std::min(kRun, FBuffer.Capacity() - FSize);
            const int32_t n = File.Read(FBuffer.Data() + FSize, static_cast<int32_t>(room));
            if (n <= 0) break;
            FSize += static_cast<std::size_t>(n);
            FBuffer.Written(FSize);
        }
    }

    int32_t Read(void* Buffer, int32_t Count) override {
        if (Count <= 0 || FPos >= FSize) return 0;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(Count), FSize - FPos);
        const uint8_t* from = FBuffer.Data() + FPos;
        if (Buffer != from) std::memmove(Buffer, from, n);
        FPos += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? static_cast<int64_t>(FPos)
                                                                               : static_cast<int64_t>(FSize);
        FPos = static_cast<std::size_t>(std::clamp<int64_t>(base + Offset, 0, static_cast<int64_t>(FSize)));
        return static_cast<int64_t>(FPos);
    }
    const char* ClassName() const override { return "TLoadedFile"; }

    std::size_t Size() const { return FSize; }

protected:
    int64_t GetSize() override { return static_cast<int64_t>(FSize); }

private:
    TLoadBuffer& FBuffer;
    std::size_t FSize = 0;
    std::size_t FPos = 0;
};

}  // namespace

TResultadoGravacao EncriptarParaArquivo(IMemo& Memo, const std::string& CaminhoArquivo,
                                        const std::string& Senha, IDialogs& Dialogs) {
    if (Senha.empty()) {
        Dialogs.ShowMessage(kSenhaVaziaAoGravar);
        return TResultadoGravacao::SenhaVazia;
    }

    {
        // The target is replaced only by Commit: until then a failure leaves
        // the old file as it was and removes the temporary one.
        TSafeFileStream FileStream(CaminhoArquivo);
        {
            TBlowFishEncryptStream EncryptStream(Senha, FileStream);
            SerialiseInto(Memo, EncryptStream);
            // The last block goes out here, where a failure can still be reported.
            EncryptStream.Flush();
        }
        FileStream.Commit();
    }
    Dialogs.ShowMessage(kGravadoComSucesso);
    return TResultadoGravacao::Gravado;
}

void DecriptarDeArquivo(IMemo& Memo, const std::string& CaminhoArquivo, const std::string& Senha,
                        IDialogs& Dialogs) {
    if (Senha.empty()) {
        Dialogs.ShowMessage(kSenhaVaziaAoLer);
        return;
    }
    if (!FileExists(CaminhoArquivo)) return;

    TFileStream FileStream(CaminhoArquivo, TFileMode::fmOpenReadDenyWrite);
    TLoadBuffer MemStream;  // the file's bytes, then, decrypted in place, the plaintext
    TLoadedFile LoadedFile(MemStream);
    TBlowFishDeCryptStream DecryptStream(Senha, LoadedFile);

    try {
        // Every block of the file, a partial last one included, gives 8 bytes.
        const int64_t fileSize = FileStream.Size();
        LoadedFile.ReadAll(FileStream, fileSize > 0 ? static_cast<std::size_t>(fileSize) : 0);
        const std::size_t expected = (LoadedFile.Size() + 7) / 8 * 8;
        MemStream.Reserve(expected + kReadRequest);

        // The decrypted requests land at the place their bytes were read to.
        std::size_t received = 0;
        int32_t BytesLidos;
        do {
            BytesLidos = DecryptStream.Read(MemStream.Data() + received, kReadRequest);
            if (BytesLidos > 0) received += static_cast<std::size_t>(BytesLidos);
            MemStream.Written(received);
        } while (BytesLidos > 0);

        // The plaintext goes to the editor with the buffer it is in.
        if (ReplaceFromBuffer(Memo, std::move(MemStream), received, codec::BestDecoder()))
            Memo.NotifyChange();
    } catch (const std::exception& error) {
        Dialogs.ShowMessage(std::string(kErroAoDecriptar) + "\r\n" + error.what());
    }
}

namespace codec {

std::string SerializarTexto(const IMemo& Memo) {
    std::string plaintext;
    plaintext.reserve(SerialisedSize(Memo));
    std::size_t filled = 0;
    Serialise(
        Memo, SIZE_MAX,
        [&](std::size_t n) {
            if (plaintext.size() < filled + n) plaintext.resize(filled + n);
            return reinterpret_cast<uint8_t*>(plaintext.data()) + filled;
        },
        [&](std::size_t k) { filled += k; });
    plaintext.resize(filled);
    return plaintext;
}

TDecoder BestDecoder() { return WideDecodingAvailable() ? TDecoder::Wide : TDecoder::Portable; }

void CarregarTexto(IMemo& Memo, const unsigned char* Bytes, std::size_t Count) {
    CarregarTexto(Memo, Bytes, Count, BestDecoder());
}

void CarregarTexto(IMemo& Memo, const unsigned char* Bytes, std::size_t Count, TDecoder Decoder) {
    TLoadBuffer copy;  // decoded in place, so the caller's bytes stay as they are
    copy.Reserve(std::max<std::size_t>(Count, 1));
    if (Count > 0) std::memcpy(copy.Data(), Bytes, Count);
    copy.Written(Count);
    if (ReplaceFromBuffer(Memo, std::move(copy), Count, Decoder)) Memo.NotifyChange();
}

}  // namespace codec

}  // namespace kestrin
