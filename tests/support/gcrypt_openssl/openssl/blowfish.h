// OpenSSL's low-level Blowfish calls that the tests use as their independent
// reference, made on libgcrypt's Blowfish for the Windows build (Debian has
// libgcrypt for MinGW-w64, not OpenSSL). Both follow the published algorithm
// with big-endian halves.
#pragma once

#include <gcrypt.h>

#include <stdexcept>

#define BF_ENCRYPT 1
#define BF_DECRYPT 0

struct BF_KEY {
    gcry_cipher_hd_t Handle = nullptr;
    BF_KEY() = default;
    BF_KEY(const BF_KEY&) = delete;
    BF_KEY& operator=(const BF_KEY&) = delete;
    ~BF_KEY() {
        if (Handle != nullptr) gcry_cipher_close(Handle);
    }
};

inline void BF_set_key(BF_KEY* key, int len, const unsigned char* data) {
    static const bool ready = gcry_check_version(nullptr) != nullptr &&
                              gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0) == 0;
    if (!ready) throw std::runtime_error("libgcrypt did not start");
    if (key->Handle != nullptr) gcry_cipher_close(key->Handle);
    key->Handle = nullptr;
    if (gcry_cipher_open(&key->Handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) != 0 ||
        gcry_cipher_setkey(key->Handle, data, static_cast<size_t>(len)) != 0)
        throw std::runtime_error("libgcrypt refused the Blowfish key");
}

inline void BF_ecb_encrypt(const unsigned char* in, unsigned char* out, const BF_KEY* key, int enc) {
    const gcry_error_t error = enc == BF_ENCRYPT ? gcry_cipher_encrypt(key->Handle, out, 8, in, 8)
                                                 : gcry_cipher_decrypt(key->Handle, out, 8, in, 8);
    if (error != 0) throw std::runtime_error("libgcrypt Blowfish failed");
}
