// Encrypting and decrypting Blowfish streams over another stream: ECB mode,
// no header, the last block completed with zero bytes. The wrapped stream
// belongs to the caller, who releases the cipher stream first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/blowfish.h"
#include "streams/stream.h"

namespace kestrin {

class TBlowFishStream : public TOwnerStream {
public:
    // Key constructor: wraps Dest without owning it.
    TBlowFishStream(const TBlowFishKey& AKey, uint8_t AKeySize, TStream& Dest);
    ~TBlowFishStream() override;  // wipes the block buffer

    TBlowFish& BlowFish() { return *FBF; }

    // Forms the key from a key phrase: refuses an empty phrase with
    // EBlowFishError "Empty passphrase is not allowed in constructor"; uses
    // the first min(56, length) bytes as they stand.
    static uint8_t KeyFromPhrase(const std::string& KeyPhrase, TBlowFishKey& Key);

protected:
    void InvalidSeek() override;  // EBlowFishError "Seek not allowed on encryption streams"
    int64_t GetPosition() override { return FPos; }

    std::unique_ptr<TBlowFish> FBF;
    // The wrapped stream when it is a memory stream: whole blocks are then
    // encrypted into, or decrypted from, its bytes where they are kept.
    TMemoryStream* FMemorySource;
    uint8_t FData[8] = {};
    uint8_t FBufpos = 0;
    int64_t FPos = 0;
};

class TBlowFishEncryptStream : public TBlowFishStream {
public:
    TBlowFishEncryptStream(const TBlowFishKey& AKey, uint8_t AKeySize, TStream& Dest);
    // Phrase constructor, the form every caller uses.
    TBlowFishEncryptStream(const std::string& KeyPhrase, TStream& Dest);
    // Release: flushes the pending partial block. A failure there cannot be
    // reported from a destructor, so callers that must know call Flush() first.
    ~TBlowFishEncryptStream() override;

    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    const char* ClassName() const override { return "TBlowFishEncryptStream"; }

    // WriteBuffer for a caller whose buffer is scratch: the whole blocks are
    // encrypted in Buffer itself and sent from there in one write, which
    // saves copying them. Buffer holds ciphertext afterwards, except for the
    // bytes of a partial block. Throws EWriteError if the destination does
    // not take everything.
    void WriteInPlace(void* Buffer, int32_t Count);

    // Writes the pending partial block completed with zero bytes; throws
    // EWriteError "Stream write error" if the destination does not take it.
    void Flush();

protected:
    // CopyFrom's transfer buffer is encrypted where it is.
    void WriteScratch(void* Buffer, int32_t Count) override { WriteInPlace(Buffer, Count); }

private:
    // Whole blocks from In go straight into the destination's memory when it
    // is a memory stream (and In is not in it); returns false otherwise.
    bool EncryptIntoMemory(const uint8_t* In, std::size_t Bytes);
};

class TBlowFishDeCryptStream : public TBlowFishStream {
public:
    TBlowFishDeCryptStream(const TBlowFishKey& AKey, uint8_t AKeySize, TStream& Dest);
    TBlowFishDeCryptStream(const std::string& KeyPhrase, TStream& Dest);

    int32_t Read(void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    const char* ClassName() const override { return "TBlowFishDeCryptStream"; }

private:
    int64_t FSourcePos0 = 0;
};

}  // namespace kestrin
