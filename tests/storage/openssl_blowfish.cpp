/*
 * Gives the tests an OpenSSL Blowfish in ECB mode to compare file bytes against. Input is
 * zero-padded to whole blocks, an empty key phrase throws, and only the first 56 key bytes are
 * used.
 */
#include "tests/storage/openssl_blowfish.h"

#include <openssl/blowfish.h>

#include <algorithm>
#include <stdexcept>

namespace kestrin::test {

namespace {

std::string Transform(const std::string& keyPhrase, std::string bytes, int direction) {
    if (keyPhrase.empty()) throw std::invalid_argument("empty key phrase");
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(std::min<std::size_t>(keyPhrase.size(), 56)),
               reinterpret_cast<const unsigned char*>(keyPhrase.data()));
    bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        auto* block = reinterpret_cast<unsigned char*>(bytes.data() + at);
        // OpenSSL reads each 4-byte half as a big-endian word. Reversing each half before and
        // after the cipher makes the cipher work on the halves as little-endian words.
        std::reverse(block, block + 4);
        std::reverse(block + 4, block + 8);
        BF_ecb_encrypt(block, block, &key, direction);
        std::reverse(block, block + 4);
        std::reverse(block + 4, block + 8);
    }
    return bytes;
}

}  // namespace

std::string ReferenceEncrypt(const std::string& keyPhrase, const std::string& plaintext) {
    return Transform(keyPhrase, plaintext, BF_ENCRYPT);
}

std::string ReferenceDecrypt(const std::string& keyPhrase, const std::string& ciphertext) {
    return Transform(keyPhrase, ciphertext, BF_DECRYPT);
}

}  // namespace kestrin::test
