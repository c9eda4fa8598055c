// An independent reader and writer of the protected format, written from
// docs/file-format.md: Argon2id from the reference library (libargon2),
// ChaCha20 and Poly1305 from OpenSSL, HChaCha20 and the stream's framing
// here. Linked into tests only, never into the program; Linux only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrin::test {

using TReferenceKey = std::array<uint8_t, 32>;

// Argon2id of Password under the header's parameters and salt.
TReferenceKey ReferenceDeriveKey(const std::string& Password, const std::string& File);

// HChaCha20 of a 16-byte input under Key (the published construction).
std::array<uint8_t, 32> ReferenceHChaCha20(const TReferenceKey& Key, const uint8_t* Input16);

// The plaintext of a whole protected file, or nothing when any chunk fails
// to authenticate or the chunks are not framed as the format says.
std::optional<std::string> ReferenceOpen(const std::string& File, const TReferenceKey& Key);

// A whole protected file: Header40 (magic to salt) as given, then the
// stream nonce Nonce24, then Plaintext in chunks.
std::string ReferenceSeal(const std::string& Header40, const std::string& Nonce24, const std::string& Plaintext,
                          const TReferenceKey& Key);

}  // namespace kestrin::test
