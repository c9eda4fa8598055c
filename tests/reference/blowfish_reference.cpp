/*
 * Converts between plain bytes and the stored format by running the reference cipher one 8-byte
 * block at a time. Transform does the work for both directions, and ReferenceEncrypt and
 * ReferenceDecrypt only pick the direction. Each block's 4-byte halves are byte-reversed into the
 * cipher's order, transformed in place, then reversed back.
 */
#include "tests/reference/blowfish_reference.h"

#include <algorithm>
#include <stdexcept>

namespace kestrin::test {

namespace {

// Only the first 56 bytes of the phrase form the key, so two phrases that agree on those bytes
// give the same output. An empty phrase is refused here, before the cipher is built.
std::string Transform(const std::string& keyPhrase, std::string bytes, bool decrypting) {
    if (keyPhrase.empty()) throw std::invalid_argument("empty key phrase");
    const TReferenceBlowFish cipher(reinterpret_cast<const uint8_t*>(keyPhrase.data()),
                                    std::min<std::size_t>(keyPhrase.size(), 56));
    // Rounds the length up to a multiple of 8 with zero bytes: 13 bytes become 16, an empty input
    // stays empty.
    bytes.resize((bytes.size() + 7) / 8 * 8, '\0');
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        auto* block = reinterpret_cast<uint8_t*>(bytes.data() + at);
        std::reverse(block, block + 4);
        std::reverse(block + 4, block + 8);
        if (decrypting)
            cipher.DecryptBlocks(block, block, 1);
        else
            cipher.EncryptBlocks(block, block, 1);
        // Reversing again puts the result back in the file's byte order, so the output has the
        // same layout as the input.
        std::reverse(block, block + 4);
        std::reverse(block + 4, block + 8);
    }
    return bytes;
}

}  // namespace

std::string ReferenceEncrypt(const std::string& keyPhrase, const std::string& plaintext) {
    return Transform(keyPhrase, plaintext, false);
}

std::string ReferenceDecrypt(const std::string& keyPhrase, const std::string& ciphertext) {
    return Transform(keyPhrase, ciphertext, true);
}

}  // namespace kestrin::test
