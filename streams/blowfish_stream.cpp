#include "streams/blowfish_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/memory.h"
#include "streams/errors.h"

namespace kestrin {

namespace {

constexpr std::size_t kBlockSize = 8;
// Whole runs of blocks are encrypted through a scratch buffer of this size
// and handed to the destination one buffer at a time.
constexpr std::size_t kScratchSize = 64 * 1024;
// Plaintext skipped by a forward seek passes through a buffer of this size.
constexpr int32_t kSkipChunk = 4096;

// The key formed from a key phrase, wiped once the stream has its schedule.
struct PhraseKey {
    TBlowFishKey Key{};
    explicit PhraseKey(const std::string& KeyPhrase) { TBlowFishStream::KeyFromPhrase(KeyPhrase, Key); }
    ~PhraseKey() { platform::SecureZero(Key.data(), Key.size()); }
    PhraseKey(const PhraseKey&) = delete;
    PhraseKey& operator=(const PhraseKey&) = delete;
};

uint8_t PhraseKeySize(const std::string& KeyPhrase) {
    return static_cast<uint8_t>(std::min<std::size_t>(KeyPhrase.size(), std::tuple_size_v<TBlowFishKey>));
}

// A heap buffer for plaintext or ciphertext in transit, wiped when released.
class WipedBuffer {
public:
    explicit WipedBuffer(std::size_t Size) : FData(new uint8_t[Size]), FSize(Size) {}
    ~WipedBuffer() { platform::SecureZero(FData.get(), FSize); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    uint8_t* Data() { return FData.get(); }

private:
    std::unique_ptr<uint8_t[]> FData;
    std::size_t FSize;
};

}  // namespace

// ---- TBlowFishStream -------------------------------------------------------

TBlowFishStream::TBlowFishStream(const TBlowFishKey& AKey, uint8_t AKeySize, TStream& Dest)
    : TOwnerStream(Dest), FBF(std::make_unique<TBlowFish>(AKey, AKeySize)), FMemorySource(TMemoryStream::Plain(Dest)) {}

TBlowFishStream::~TBlowFishStream() { platform::SecureZero(FData, sizeof FData); }

uint8_t TBlowFishStream::KeyFromPhrase(const std::string& KeyPhrase, TBlowFishKey& Key) {
    if (KeyPhrase.empty()) throw EBlowFishError("Empty passphrase is not allowed in constructor");
    // The phrase's bytes as they stand; a character straddling the limit
    // contributes only its leading bytes.
    const uint8_t size = PhraseKeySize(KeyPhrase);
    std::memcpy(Key.data(), KeyPhrase.data(), size);
    return size;
}

void TBlowFishStream::InvalidSeek() { throw EBlowFishError("Seek not allowed on encryption streams"); }

// ---- TBlowFishEncryptStream ------------------------------------------------

TBlowFishEncryptStream::TBlowFishEncryptStream(const TBlowFishKey& AKey, uint8_t AKeySize, TStream& Dest)
    : TBlowFishStream(AKey, AKeySize, Dest) {}

// The temporary key lives until the delegated constructor has run.
TBlowFishEncryptStream::TBlowFishEncryptStream(const std::string& KeyPhrase, TStream& Dest)
    : TBlowFishEncryptStream(PhraseKey(KeyPhrase).Key, PhraseKeySize(KeyPhrase), Dest) {}

TBlowFishEncryptStream::~TBlowFishEncryptStream() {
    // A destructor cannot report a failed write of the last block; callers
    // that must know call Flush() themselves first.
    try {
        Flush();
    } catch (...) {
    }
}

int32_t TBlowFishEncryptStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    std::size_t left = static_cast<std::size_t>(Count);

    // Complete a pending partial block first.
    if (FBufpos > 0) {
        const std::size_t m = std::min(left, kBlockSize - FBufpos);
        std::memcpy(FData + FBufpos, in, m);
        in += m;
        left -= m;
        if (FBufpos + m == kBlockSize) {
            FBF->EncryptBlocks(FData, FData, 1);
            // The block is consumed even if the destination refuses it, so a
            // later Flush cannot send it again.
            FBufpos = 0;
            Source().WriteBuffer(FData, static_cast<int32_t>(kBlockSize));
        } else {
            FBufpos = static_cast<uint8_t>(FBufpos + m);
        }
    }

    // Whole blocks: encrypted in bulk, one destination write per scratch buffer.
    const std::size_t wholeBytes = left - left % kBlockSize;
    if (wholeBytes > 0 && !EncryptIntoMemory(in, wholeBytes)) {
        const std::size_t scratchSize = std::min(wholeBytes, kScratchSize);
        WipedBuffer scratch(scratchSize);
        for (std::size_t done = 0; done < wholeBytes;) {
            const std::size_t n = std::min(scratchSize, wholeBytes - done);
            FBF->EncryptBlocks(in + done, scratch.Data(), n / kBlockSize);
            Source().WriteBuffer(scratch.Data(), static_cast<int32_t>(n));
            done += n;
        }
    }
    in += wholeBytes;
    left -= wholeBytes;

    // The rest waits in FData for the next write or the flush.
    if (left > 0) {
        std::memcpy(FData, in, left);
        FBufpos = static_cast<uint8_t>(left);
    }

    FPos += Count;
    return Count;
}

void TBlowFishEncryptStream::WriteInPlace(void* Buffer, int32_t Count) {
    if (Count <= 0) return;
    auto* in = static_cast<uint8_t*>(Buffer);
    // A pending partial block is completed the ordinary way first.
    const int32_t head = FBufpos > 0 ? std::min<int32_t>(Count, static_cast<int32_t>(kBlockSize - FBufpos)) : 0;
    if (head > 0) WriteBuffer(in, head);
    const std::size_t left = static_cast<std::size_t>(Count - head);
    const std::size_t wholeBytes = left - left % kBlockSize;
    if (wholeBytes > 0) {
        if (!EncryptIntoMemory(in + head, wholeBytes)) {
            FBF->EncryptBlocks(in + head, in + head, wholeBytes / kBlockSize);
            Source().WriteBuffer(in + head, static_cast<int32_t>(wholeBytes));
        }
        FPos += static_cast<int64_t>(wholeBytes);
    }
    if (left > wholeBytes) WriteBuffer(in + head + wholeBytes, static_cast<int32_t>(left - wholeBytes));
}

bool TBlowFishEncryptStream::EncryptIntoMemory(const uint8_t* In, std::size_t Bytes) {
    // Growing the memory stream may move its bytes, In among them if it
    // points there: such a write goes the ordinary way.
    if (FMemorySource == nullptr || FMemorySource->Holds(In)) return false;
    FBF->EncryptBlocks(In, FMemorySource->WriteRoom(Bytes), Bytes / kBlockSize);
    return true;
}

void TBlowFishEncryptStream::Flush() {
    if (FBufpos == 0) return;
    std::memset(FData + FBufpos, 0, kBlockSize - FBufpos);
    FBF->EncryptBlocks(FData, FData, 1);
    FBufpos = 0;
    Source().WriteBuffer(FData, static_cast<int32_t>(kBlockSize));
}

int64_t TBlowFishEncryptStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    if (Offset != 0 || Origin != soCurrent) InvalidSeek();
    return FPos;
}

// ---- TBlowFishDeCryptStream ------------------------------------------------

TBlowFishDeCryptStream::TBlowFishDeCryptStream(const TBlowFishKey& AKey, uint8_t AKeySize, TStream& Dest)
    : TBlowFishStream(AKey, AKeySize, Dest), FSourcePos0(Dest.Position()) {}

TBlowFishDeCryptStream::TBlowFishDeCryptStream(const std::string& KeyPhrase, TStream& Dest)
    : TBlowFishDeCryptStream(PhraseKey(KeyPhrase).Key, PhraseKeySize(KeyPhrase), Dest) {}

int32_t TBlowFishDeCryptStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    std::size_t wanted = static_cast<std::size_t>(Count);
    std::size_t delivered = 0;

    while (wanted > 0) {
        // Decrypted bytes left over from the last block come first.
        if (FBufpos > 0) {
            const std::size_t m = std::min<std::size_t>(FBufpos, wanted);
            std::memcpy(out + delivered, FData, m);
            std::memmove(FData, FData + m, FBufpos - m);
            FBufpos = static_cast<uint8_t>(FBufpos - m);
            platform::SecureZero(FData + FBufpos, kBlockSize - FBufpos);
            delivered += m;
            wanted -= m;
            if (wanted == 0) break;
        }

        // Whole blocks the caller wants: read straight into its buffer and
        // decrypted there. Nothing is read beyond them.
        const std::size_t wholeBytes = wanted - wanted % kBlockSize;
        if (wholeBytes > 0) {
            uint8_t* target = out + delivered;
            // From a memory stream the blocks are decrypted from where its
            // bytes are kept, without a copy into the caller's buffer first.
            std::size_t got = wholeBytes;
            const uint8_t* from = target;
            if (FMemorySource != nullptr) {
                from = FMemorySource->ReadInPlace(got);
            } else {
                const int32_t n = Source().Read(target, static_cast<int32_t>(wholeBytes));
                got = n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), wholeBytes);
            }
            if (got == 0) break;
            const std::size_t full = got - got % kBlockSize;
            FBF->DecryptBlocks(from, target, full / kBlockSize);
            delivered += full;
            wanted -= full;
            const std::size_t partial = got - full;
            if (partial > 0) {
                // The source ended inside a block: completed with zero bytes
                // and delivered from FData on the next turn.
                std::memcpy(FData, from + full, partial);
                std::memset(FData + partial, 0, kBlockSize - partial);
                FBF->DecryptBlocks(FData, FData, 1);
                FBufpos = static_cast<uint8_t>(kBlockSize);
            }
            continue;
        }

        // Fewer than 8 bytes wanted: one block through FData.
        const int32_t n = Source().Read(FData, static_cast<int32_t>(kBlockSize));
        if (n <= 0) break;
        if (static_cast<std::size_t>(n) < kBlockSize)
            std::memset(FData + n, 0, kBlockSize - static_cast<std::size_t>(n));
        FBF->DecryptBlocks(FData, FData, 1);
        FBufpos = static_cast<uint8_t>(kBlockSize);
    }

    FPos += static_cast<int64_t>(delivered);
    return static_cast<int32_t>(delivered);
}

int64_t TBlowFishDeCryptStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    if (Offset == 0 && Origin == soBeginning) {
        FBufpos = 0;
        platform::SecureZero(FData, sizeof FData);
        FPos = 0;
        Source().SetPosition(FSourcePos0);
        return 0;
    }
    if (Origin == soEnd) InvalidSeek();
    int64_t distance = Origin == soBeginning ? Offset - FPos : Offset;
    if (distance < 0) InvalidSeek();

    // Forward: read and drop the bytes in between, all or "Stream read error".
    if (distance > 0) {
        WipedBuffer skipped(static_cast<std::size_t>(std::min<int64_t>(distance, kSkipChunk)));
        while (distance > 0) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(distance, kSkipChunk));
            ReadBuffer(skipped.Data(), n);
            distance -= n;
        }
    }
    return FPos;
}

}  // namespace kestrin
