// The reference Blowfish on OpenSSL's low-level calls, which OpenSSL 3 marks
// as deprecated: they are the plain cipher, with the key schedule in view.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>

#include "tests/reference/blowfish_reference.h"

namespace kestrin::test {

namespace {

// Rejects lengths outside the 1 to 56 bytes accepted here before BF_set_key sees them, so the int
// casts in the callers keep the value.
void CheckKeySize(std::size_t KeySize) {
    if (KeySize < 1 || KeySize > 56) throw std::invalid_argument("a Blowfish key has 1 to 56 bytes");
}

}  // namespace

// Holds the expanded key; the destructor wipes it with OPENSSL_cleanse.
struct TReferenceBlowFish::TState {
    BF_KEY Key;
    ~TState() { OPENSSL_cleanse(&Key, sizeof Key); }
};

TReferenceBlowFish::TReferenceBlowFish(const uint8_t* Key, std::size_t KeySize) : FState(new TState) {
    CheckKeySize(KeySize);
    // Expands the key once; every block call below reuses the schedule in FState.
    BF_set_key(&FState->Key, static_cast<int>(KeySize), Key);
}

TReferenceBlowFish::~TReferenceBlowFish() = default;

void TReferenceBlowFish::EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    // ECB over Blocks consecutive 8-byte blocks: with 3 blocks the offsets are 0, 8 and 16; In and
    // Out need 8 * Blocks bytes, and 0 blocks writes nothing.
    for (std::size_t i = 0; i < 8 * Blocks; i += 8) BF_ecb_encrypt(In + i, Out + i, &FState->Key, BF_ENCRYPT);
}

void TReferenceBlowFish::DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    for (std::size_t i = 0; i < 8 * Blocks; i += 8) BF_ecb_encrypt(In + i, Out + i, &FState->Key, BF_DECRYPT);
}

// Copies out the P-array and S-boxes BF_set_key computes so another schedule can be compared with
// them; the static_assert ties both sizes to TReferenceSchedule, and the local key is wiped before
// returning.
TReferenceSchedule ReferenceKeySchedule(const uint8_t* Key, std::size_t KeySize) {
    CheckKeySize(KeySize);
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(KeySize), Key);
    static_assert(sizeof key.P == sizeof(TReferenceSchedule::P) && sizeof key.S == sizeof(TReferenceSchedule::S));
    TReferenceSchedule schedule;
    std::memcpy(schedule.P.data(), key.P, sizeof key.P);
    std::memcpy(schedule.S.data(), key.S, sizeof key.S);
    OPENSSL_cleanse(&key, sizeof key);
    return schedule;
}

}  // namespace kestrin::test
