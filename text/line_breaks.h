// Line breaks as loads read them: every CR LF, lone CR and lone LF of the
// bytes reads as CR LF. The normalised text is never built in memory; these
// read the bytes as their normalised form on the fly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin::text {

inline constexpr uint8_t CR = 0x0D;
inline constexpr uint8_t LF = 0x0A;

// An ASCII byte that stands for itself in every step of loading: not a line
// break, not the zero byte that ends the text.
inline bool IsPlainAscii(uint8_t b) { return b < 0x80 && b != CR && b != LF && b != 0; }

// Reads the bytes as their normalised form, one byte at a time.
class TNormalisedCursor {
public:
    TNormalisedCursor(const uint8_t* Bytes, std::size_t Count) : FBytes(Bytes), FCount(Count) {}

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
    // Between the CR and the LF of a break.
    bool MidBreak() const { return FPendingLF; }
    // The raw bytes not read yet (only meaningful when not MidBreak).
    const uint8_t* Here() const { return FBytes + FPos; }
    std::size_t Left() const { return FCount - FPos; }
    // Skips n raw bytes that hold no line break.
    void Skip(std::size_t n) { FPos += n; }

private:
    const uint8_t* FBytes;
    std::size_t FCount;
    std::size_t FPos = 0;
    bool FPendingLF = false;
};

// Up to `wanted` normalised bytes from raw position `pos` on, into out;
// returns how many there are.
inline std::size_t PeekNormalised(const uint8_t* bytes, std::size_t count, std::size_t pos, std::size_t wanted,
                                  uint8_t* out) {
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

}  // namespace kestrin::text
