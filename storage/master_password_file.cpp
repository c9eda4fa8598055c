/*
 * Stores the master password under MasterKey through an encrypting stream, as a 4-byte
 * little-endian length followed by the password bytes, and reads it back through the matching
 * decrypting stream. Writing goes to a safe file stream that is committed only after the encryptor
 * has flushed its last block. Reading checks the decoded length against the file size before any
 * room is allocated for the password.
 */
#include "storage/master_password_file.h"

#include <cstdint>
#include <limits>

#include "crypto/secure_memory.h"
#include "platform/memory.h"
#include "storage/data_folder.h"
#include "streams/blowfish_stream.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "streams/stream.h"

namespace kestrin {

namespace {

constexpr int32_t kLengthFieldSize = 4;
constexpr int64_t kBlockSize = 8;

}  // namespace

void WritePasswordFile(const std::string& Path, const std::string& ASenha, const std::string& MasterKey) {
    // The length must fit the signed 4-byte field, so longer passwords are refused before any file
    // is touched.
    if (ASenha.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) throw EWriteError();
    const int32_t Tamanho = static_cast<int32_t>(ASenha.size());

    CreateFolderFor(Path);
    TSafeFileStream FS(Path);
    {
        TBlowFishEncryptStream Encryptor(MasterKey, FS);
        const auto length = static_cast<uint32_t>(Tamanho);
        // The length is stored little-endian: a length of 300 is written as the bytes 2C 01 00 00.
        const uint8_t field[kLengthFieldSize] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                                 static_cast<uint8_t>(length >> 16),
                                                 static_cast<uint8_t>(length >> 24)};
        Encryptor.WriteBuffer(field, kLengthFieldSize);
        if (Tamanho > 0) Encryptor.WriteBuffer(ASenha.data(), Tamanho);
        // The last block is written here rather than in the release, where a
        // failure could not be reported.
        Encryptor.Flush();
    }
    // Committing only after the flush means the old file is replaced only once every block has
    // been written.
    FS.Commit();
}

std::string ReadPasswordFile(const std::string& Path, const std::string& MasterKey) {
    std::string result;
    if (!FileExists(Path)) return result;

    TFileStream FS(Path, TFileMode::fmOpenRead);
    const int64_t fileSize = FS.Size();
    TBlowFishDeCryptStream Decryptor(MasterKey, FS);

    uint8_t field[kLengthFieldSize] = {};
    Decryptor.ReadBuffer(field, kLengthFieldSize);
    const auto Tamanho =
        static_cast<int32_t>(static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8) |
                             (static_cast<uint32_t>(field[2]) << 16) | (static_cast<uint32_t>(field[3]) << 24));
    // Wipes the decrypted length bytes once the length has been taken from them.
    platform::SecureZero(field, sizeof field);
    // A length of zero, or a negative one from a high fourth byte, means no password is stored.
    if (Tamanho <= 0) return result;

    // Every block of the file, a partial last one included, yields 8 bytes.
    // A length beyond them cannot be read: refuse it before reserving room.
    const int64_t plaintextSize = (fileSize + kBlockSize - 1) / kBlockSize * kBlockSize;
    if (Tamanho > plaintextSize - kLengthFieldSize) throw EReadError();

    result.resize(static_cast<std::size_t>(Tamanho));
    try {
        Decryptor.ReadBuffer(result.data(), Tamanho);
    } catch (...) {
        // A failed read wipes whatever was decrypted so far before the error is rethrown.
        SecureClear(result);
        throw;
    }
    return result;
}

}  // namespace kestrin
