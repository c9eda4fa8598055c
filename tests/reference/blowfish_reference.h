// An independent Blowfish that the tests and the benchmark check the
// program's cipher against: OpenSSL's (blowfish_reference_openssl.cpp), or in
// the Windows build libgcrypt's (blowfish_reference_gcrypt.cpp; Debian has
// libgcrypt for MinGW-w64, not OpenSSL). Both follow the published algorithm.
// Linked into tests and the benchmark only, never into the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrin::test {

// Blowfish in ECB mode on blocks in the published byte order: each 4-byte
// half most significant byte first.
class TReferenceBlowFish {
public:
    // Key: 1 to 56 bytes, used as they stand (std::invalid_argument for other
    // sizes, std::runtime_error when the library refuses the key).
    TReferenceBlowFish(const uint8_t* Key, std::size_t KeySize);
    ~TReferenceBlowFish();
    TReferenceBlowFish(const TReferenceBlowFish&) = delete;
    TReferenceBlowFish& operator=(const TReferenceBlowFish&) = delete;

    // Blocks 8-byte blocks from In to Out; In and Out may be the same buffer.
    void EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const;
    void DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The key schedule a key makes, as the published algorithm lays it out.
struct TReferenceSchedule {
    std::array<uint32_t, 18> P;
    std::array<uint32_t, 4 * 256> S;  // the four S-boxes one after the other
};

// The schedule of Key (1 to 56 bytes), where the library shows it (OpenSSL);
// std::runtime_error where it does not (libgcrypt). The caller wipes it.
TReferenceSchedule ReferenceKeySchedule(const uint8_t* Key, std::size_t KeySize);

// The stored format: ECB under the first 56 bytes of keyPhrase with each
// 4-byte half of a block reversed before and after (the files read each half
// least significant byte first).

// Encrypts bytes; a partial last block is completed with zero bytes.
std::string ReferenceEncrypt(const std::string& keyPhrase, const std::string& plaintext);

// Decrypts bytes; a partial last block is completed with zero bytes first,
// as the program's reader does.
std::string ReferenceDecrypt(const std::string& keyPhrase, const std::string& ciphertext);

}  // namespace kestrin::test
