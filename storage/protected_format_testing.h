// The protected format over bytes in memory, and parameters cheap enough for
// tests: for tests, the fuzz targets and the benchmark only. The program
// reads files through storage/protected_format.h, under its own bounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/loaded_text.h"
#include "storage/protected_format.h"
#include "streams/stream.h"

namespace kestrin {

// 64 KiB and 1 pass: a derivation in well under a millisecond.
constexpr TKdfParameters kTestKdf{64, 1, 1};
// The program's ceiling with a floor that lets kTestKdf (and less) through.
constexpr TKdfBounds kTestKdfBounds{{8, 1, 1}, kProgramKdfBounds.Ceiling};

// Opens a whole protected file of Kind held in Bytes: its plaintext goes to
// Plaintext (Length bytes) only when it opened; otherwise Plaintext is empty.
TProtectedStatus OpenProtectedBytes(const uint8_t* Bytes, std::size_t Count, TProtectedKind Kind,
                                    const TProtectedKey& Key, TProtectedHeader& Header, TLoadBuffer& Plaintext,
                                    std::size_t& Length, const TKdfBounds& Bounds = kTestKdfBounds);

// Writes a whole protected file of Kind carrying Count bytes of plaintext to
// Out, with a fresh nonce.
void WriteProtectedBytes(TStream& Out, TProtectedKind Kind, const TProtectedKey& Key, const uint8_t* Bytes,
                         std::size_t Count);

}  // namespace kestrin
