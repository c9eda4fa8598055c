// An independent reference for the stored format: OpenSSL's Blowfish in ECB
// mode, with each 4-byte half of a block reversed before and after (the files
// read each half least significant byte first).
#pragma once

#include <string>

namespace kestrin::test {

// Encrypts bytes under the first 56 bytes of keyPhrase; a partial last block
// is completed with zero bytes.
std::string ReferenceEncrypt(const std::string& keyPhrase, const std::string& plaintext);

// Decrypts bytes under the first 56 bytes of keyPhrase; a partial last block
// is completed with zero bytes first, as the program's reader does.
std::string ReferenceDecrypt(const std::string& keyPhrase, const std::string& ciphertext);

}  // namespace kestrin::test
