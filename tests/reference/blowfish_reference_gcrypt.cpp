// The reference Blowfish on libgcrypt, for the Windows build. libgcrypt keeps
// its key schedule to itself, so ReferenceKeySchedule is not to be had here.
#include <gcrypt.h>

#include <stdexcept>

#include "tests/reference/blowfish_reference.h"

namespace kestrin::test {

// Owns the libgcrypt handle; it stays null if opening fails, and the destructor closes it only
// when it is set.
struct TReferenceBlowFish::TState {
    gcry_cipher_hd_t Handle = nullptr;
    ~TState() {
        if (Handle != nullptr) gcry_cipher_close(Handle);
    }
};

// FState is made before anything can throw, so a handle opened before setkey fails is still closed
// when the constructor throws.
TReferenceBlowFish::TReferenceBlowFish(const uint8_t* Key, std::size_t KeySize) : FState(new TState) {
    if (KeySize < 1 || KeySize > 56) throw std::invalid_argument("a Blowfish key has 1 to 56 bytes");
    // A function-local static runs this start-up once per process, and its result is kept, so a
    // failed start fails every later construction too.
    static const bool ready =
        gcry_check_version(nullptr) != nullptr && gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0) == 0;
    if (!ready) throw std::runtime_error("libgcrypt did not start");
    if (gcry_cipher_open(&FState->Handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) != 0 ||
        gcry_cipher_setkey(FState->Handle, Key, KeySize) != 0)
        throw std::runtime_error("libgcrypt refused the Blowfish key");
}

TReferenceBlowFish::~TReferenceBlowFish() = default;

void TReferenceBlowFish::EncryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    // The lengths are 8 * Blocks bytes for both buffers, the same length for input and output.
    if (gcry_cipher_encrypt(FState->Handle, Out, 8 * Blocks, In, 8 * Blocks) != 0)
        throw std::runtime_error("libgcrypt Blowfish failed");
}

void TReferenceBlowFish::DecryptBlocks(const uint8_t* In, uint8_t* Out, std::size_t Blocks) const {
    if (gcry_cipher_decrypt(FState->Handle, Out, 8 * Blocks, In, 8 * Blocks) != 0)
        throw std::runtime_error("libgcrypt Blowfish failed");
}

// Always throws, because libgcrypt does not expose its key schedule.
TReferenceSchedule ReferenceKeySchedule(const uint8_t*, std::size_t) {
    throw std::runtime_error("libgcrypt does not show its Blowfish key schedule");
}

}  // namespace kestrin::test
