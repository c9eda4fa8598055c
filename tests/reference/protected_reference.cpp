/*
 * Reads and writes the protected format on its own: ReferenceDeriveKey runs Argon2id with
 * parameters and salt from the 64-byte header, and ReferenceSeal and ReferenceOpen frame plaintext
 * as chunks of up to 65536 bytes, each stored as one encrypted tag byte, the ciphertext and a
 * 16-byte Poly1305 MAC. Both sides start from InitialState and call Advance after every chunk, so
 * each chunk's nonce depends on the MAC before it. Under each chunk nonce, ChaCha20 block 0 gives
 * the Poly1305 key, block 1 the tag block and blocks from 2 the payload. The whole header is every
 * MAC's associated data.
 */
#include "tests/reference/protected_reference.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kestrin::test {

namespace {

constexpr std::size_t kHeader = 64;
// Plaintext bytes per chunk; ReferenceOpen refuses any chunk but the final one that holds fewer.
constexpr std::size_t kChunk = 65536;
constexpr std::size_t kOverhead = 17;  // the encrypted tag byte and the 16-byte MAC
constexpr uint8_t kTagMessage = 0x00;
constexpr uint8_t kTagFinal = 0x03;

// Little-endian loads and stores, used for header fields, counters and MAC lengths.
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ChaCha20 (IETF: 32-bit block counter, 96-bit nonce) from OpenSSL, whose
// 16-byte IV is the counter (little-endian) followed by the nonce.
void ChaCha20Xor(const uint8_t* Key, const uint8_t* Nonce12, uint32_t Counter, const uint8_t* In, uint8_t* Out,
                 std::size_t Count) {
    // The IV is the counter, little-endian, followed by the 12-byte nonce; a Count of 0 skips the
    // update, so nothing is written.
    uint8_t iv[16];
    Put32(iv, Counter);
    std::memcpy(iv + 4, Nonce12, 12);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20(), nullptr, Key, iv) != 1 ||
        (Count > 0 && EVP_EncryptUpdate(ctx.get(), Out, &n, In, static_cast<int>(Count)) != 1))
        throw std::runtime_error("OpenSSL's ChaCha20 failed");
}

// Poly1305 from OpenSSL over the pieces given.
class TPoly1305 {
public:
    // The context holds its own reference to the fetched MAC, so the fetched handle is freed at
    // once.
    explicit TPoly1305(const uint8_t* Key32) {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
        FContext = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);
        if (!FContext || EVP_MAC_init(FContext, Key32, 32, nullptr) != 1)
            throw std::runtime_error("OpenSSL's Poly1305 failed");
    }
    ~TPoly1305() { EVP_MAC_CTX_free(FContext); }
    void Add(const uint8_t* Bytes, std::size_t Count) {
        if (Count > 0 && EVP_MAC_update(FContext, Bytes, Count) != 1) throw std::runtime_error("Poly1305 update");
    }
    // Zeros up to the next multiple of 16: Count 5 adds 11 bytes, Count 32 adds none.
    void Pad(std::size_t Count) {
        static const uint8_t zeros[16] = {};
        Add(zeros, (16 - Count % 16) % 16);
    }
    std::array<uint8_t, 16> Final() {
        std::array<uint8_t, 16> tag{};
        std::size_t n = 0;
        if (EVP_MAC_final(FContext, tag.data(), &n, tag.size()) != 1 || n != 16)
            throw std::runtime_error("Poly1305 final");
        return tag;
    }

private:
    EVP_MAC_CTX* FContext = nullptr;
};

// The stream's state: the subkey, the 32-bit counter and the 8-byte inner nonce.
struct TStreamState {
    std::array<uint8_t, 32> Key;
    // The first chunk uses counter 1; Advance raises it by one per chunk.
    uint32_t Counter = 1;
    std::array<uint8_t, 8> Inner;

    // Counter then Inner; both change after each chunk, so each chunk of a stream gets its own
    // nonce.
    void Nonce(uint8_t* Out12) const {
        Put32(Out12, Counter);
        std::memcpy(Out12 + 4, Inner.data(), 8);
    }
    // The chunk's MAC over the associated data, the 64-byte tag block and the
    // ciphertext; then the state moves on.
    std::array<uint8_t, 16> Mac(const std::string& Ad, const uint8_t* TagBlock, const uint8_t* Cipher,
                                std::size_t Count) const {
        uint8_t nonce[12];
        Nonce(nonce);
        uint8_t polyKey[64] = {};
        // polyKey starts as zeros, so XOR leaves keystream block 0; TPoly1305 uses its first 32
        // bytes as the one-time key.
        ChaCha20Xor(Key.data(), nonce, 0, polyKey, polyKey, 64);
        TPoly1305 poly(polyKey);
        poly.Add(U8(Ad), Ad.size());
        poly.Pad(Ad.size());
        poly.Add(TagBlock, 64);
        poly.Add(Cipher, Count);
        // Count % 16 zero bytes: not the usual padding up to a multiple of
        // 16, but what the stream's construction computes, (16 - 64 + Count)
        // masked to its low 4 bits.
        static const uint8_t zeros[16] = {};
        // Example: Count 5 adds 5 zero bytes, where padding 69 bytes up to 80 would add 11.
        poly.Add(zeros, Count % 16);
        uint8_t lengths[16];
        Put64(lengths, Ad.size());
        // The second length counts the tag block too: 64 + Count.
        Put64(lengths + 8, 64 + Count);
        poly.Add(lengths, 16);
        return poly.Final();
    }
    // Must get the MAC of the chunk just handled, in the same order on both sides, or every later
    // nonce differs and the MACs fail.
    void Advance(const std::array<uint8_t, 16>& Mac) {
        for (int i = 0; i < 8; ++i) Inner[i] ^= Mac[i];
        ++Counter;  // the writers here never get near the 2^32 chunks at which the stream rekeys
    }
};

// HChaCha20 over nonce bytes 0 to 15 gives the subkey; bytes 16 to 23 become the inner nonce.
TStreamState InitialState(const TReferenceKey& Key, const uint8_t* Nonce24) {
    TStreamState state;
    state.Key = ReferenceHChaCha20(Key, Nonce24);
    std::memcpy(state.Inner.data(), Nonce24 + 16, 8);
    return state;
}

}  // namespace

TReferenceKey ReferenceDeriveKey(const std::string& Password, const std::string& File) {
    if (File.size() < kHeader) throw std::invalid_argument("no header");
    const uint8_t* h = U8(File);
    TReferenceKey key{};
    // The arguments are Argon2id's passes from bytes 16 to 19, memory from 12 to 15, lanes from 20
    // to 23 and a 16-byte salt from 24; a file shorter than the header throws instead.
    if (argon2id_hash_raw(Get32(h + 16), Get32(h + 12), Get32(h + 20), Password.data(), Password.size(), h + 24, 16,
                          key.data(), key.size()) != ARGON2_OK)
        throw std::runtime_error("libargon2 failed");
    return key;
}

std::array<uint8_t, 32> ReferenceHChaCha20(const TReferenceKey& Key, const uint8_t* Input16) {
    // The four ChaCha constants, then the eight key words, then the four input words.
    uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) x[4 + i] = Get32(Key.data() + 4 * i);
    for (int i = 0; i < 4; ++i) x[12 + i] = Get32(Input16 + 4 * i);
    auto rotl = [](uint32_t v, int c) { return v << c | v >> (32 - c); };
    auto quarter = [&](int a, int b, int c, int d) {
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
    };
    // Ten double rounds, columns then diagonals, make the 20 rounds; the output is words 0 to 3
    // and 12 to 15 with no final addition of the input.
    for (int round = 0; round < 10; ++round) {
        quarter(0, 4, 8, 12), quarter(1, 5, 9, 13), quarter(2, 6, 10, 14), quarter(3, 7, 11, 15);
        quarter(0, 5, 10, 15), quarter(1, 6, 11, 12), quarter(2, 7, 8, 13), quarter(3, 4, 9, 14);
    }
    std::array<uint8_t, 32> out{};
    for (int i = 0; i < 4; ++i) Put32(out.data() + 4 * i, x[i]);
    for (int i = 0; i < 4; ++i) Put32(out.data() + 16 + 4 * i, x[12 + i]);
    return out;
}

std::optional<std::string> ReferenceOpen(const std::string& File, const TReferenceKey& Key) {
    if (File.size() < kHeader) return std::nullopt;
    const std::string header = File.substr(0, kHeader);
    TStreamState state = InitialState(Key, U8(File) + 40);
    std::string plaintext;
    std::size_t at = kHeader;
    for (;;) {
        const std::size_t left = File.size() - at;
        // At most one full chunk plus its 17 bytes of overhead; fewer than 17 bytes left, an empty
        // remainder after the header included, means a cut file.
        const std::size_t count = std::min(left, kChunk + kOverhead);
        if (count < kOverhead) return std::nullopt;
        const uint8_t* chunk = U8(File) + at;
        const std::size_t length = count - kOverhead;
        uint8_t nonce[12];
        state.Nonce(nonce);
        // The tag: a 64-byte block encrypted at counter 1, of which the file
        // keeps the first byte; the MAC covers the whole block.
        uint8_t block[64] = {};
        // The writer encrypted a block of the tag and 63 zeros; placing the stored byte in a zero
        // block and encrypting gives the plain tag in byte 0, and putting the stored byte back
        // rebuilds exactly the block the writer's MAC covered.
        block[0] = chunk[0];
        ChaCha20Xor(state.Key.data(), nonce, 1, block, block, 64);
        const uint8_t tag = block[0];
        block[0] = chunk[0];
        const std::array<uint8_t, 16> mac = state.Mac(header, block, chunk + 1, length);
        // The MAC is checked before anything is decrypted, in constant time.
        if (CRYPTO_memcmp(mac.data(), chunk + 1 + length, 16) != 0) return std::nullopt;
        std::string piece(length, '\0');
        ChaCha20Xor(state.Key.data(), nonce, 2, chunk + 1, reinterpret_cast<uint8_t*>(piece.data()), length);
        plaintext += piece;
        state.Advance(mac);
        at += count;
        const bool last = at == File.size();
        // Accepted only when a final tag ends the file; a message tag at the end, a short message
        // chunk or any other tag value refuses the whole file.
        if (tag == kTagFinal && last) return plaintext;
        if (tag != kTagMessage || last || length != kChunk) return std::nullopt;
    }
}

std::string ReferenceSeal(const std::string& Header40, const std::string& Nonce24, const std::string& Plaintext,
                          const TReferenceKey& Key) {
    // Header40 must be 40 bytes, so the nonce lands at bytes 40 to 63 as ReferenceOpen reads it.
    const std::string header = Header40 + Nonce24;
    TStreamState state = InitialState(Key, U8(header) + 40);
    std::string file = header;
    std::size_t at = 0;
    // A do-while, so an empty plaintext still gives one final chunk: 64 + 17 = 81 bytes; exactly
    // 65536 bytes give one final chunk and no empty one after it.
    do {
        const std::size_t length = std::min(kChunk, Plaintext.size() - at);
        const bool last = at + length == Plaintext.size();
        uint8_t nonce[12];
        state.Nonce(nonce);
        uint8_t block[64] = {};
        block[0] = last ? kTagFinal : kTagMessage;
        ChaCha20Xor(state.Key.data(), nonce, 1, block, block, 64);
        std::string cipher(length, '\0');
        ChaCha20Xor(state.Key.data(), nonce, 2, U8(Plaintext) + at, reinterpret_cast<uint8_t*>(cipher.data()), length);
        const std::array<uint8_t, 16> mac = state.Mac(header, block, U8(cipher), length);
        // Only the first byte of the encrypted tag block is stored.
        file += static_cast<char>(block[0]);
        file += cipher;
        file.append(reinterpret_cast<const char*>(mac.data()), mac.size());
        state.Advance(mac);
        at += length;
    } while (at < Plaintext.size());
    return file;
}

}  // namespace kestrin::test
