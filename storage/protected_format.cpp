/*
 * Reads and writes the protected format with libsodium. Argon2id derives a key from a password and
 * a key source, and the XChaCha20-Poly1305 secret stream seals the plaintext in chunks.
 * TChunkWriter builds the header, seals plaintext as it arrives and hands the ciphertext to a
 * stream about 1 MiB at a time. TChunkReader authenticates the chunks back into a load buffer and
 * decides which failure status applies. Every open first parses and bounds-checks the header, and
 * OpenChunks refuses a key whose source differs from the header's before any chunk is pulled.
 * Keys, stream states and unsealed plaintext are held in secret pages.
 */
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "streams/stream.h"

namespace kestrin {

namespace {

using TStreamState = crypto_secretstream_xchacha20poly1305_state;

// The first eight bytes of every protected file; HasProtectedMagic compares against exactly these.
constexpr uint8_t kMagic[8] = {0x89, 'K', 'E', 'S', 'T', 'R', 'I', 'N'};
constexpr uint16_t kVersion = 1;
constexpr uint8_t kArgon2id13 = 1;
// 8 magic bytes + 2 version + 1 kind + 1 algorithm + 3 × 4 parameter bytes = 24, then 16 salt
// bytes end at 40; the stream's own header fills bytes 40 to 63.
constexpr std::size_t kKeySourceEnd = 40;  // magic to salt: what a key is derived from
constexpr std::size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t kFullChunk = kProtectedChunkSize + kOverhead;
// 16 × (65536 + the stream's overhead) bytes is just over 1 MiB of ciphertext per run.
constexpr std::size_t kChunksPerRun = 16;  // a file is read and written about 1 MiB at a time
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == kProtectedHeaderSize - kKeySourceEnd);
static_assert(crypto_secretstream_xchacha20poly1305_KEYBYTES == kProtectedKeySize);

void InitialiseLibrary() {
    // A function-local static, so sodium_init runs once; if it failed, every later call throws
    // again instead of retrying.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("The cryptographic library could not start.");
}

// Little-endian, byte 0 first: 0x01020304 is stored as 04 03 02 01.
void Put32(uint8_t* Out, uint32_t Value) {
    for (int i = 0; i < 4; ++i) Out[i] = static_cast<uint8_t>(Value >> (8 * i));
}
uint32_t Get32(const uint8_t* In) {
    return uint32_t{In[0]} | uint32_t{In[1]} << 8 | uint32_t{In[2]} << 16 | uint32_t{In[3]} << 24;
}

// Bytes 0 to 39 of a header: everything but the stream's nonce.
void PutKeySource(uint8_t* Out, TProtectedKind Kind, const TKeySource& Source) {
    std::memcpy(Out, kMagic, sizeof kMagic);
    Out[8] = static_cast<uint8_t>(kVersion);
    Out[9] = static_cast<uint8_t>(kVersion >> 8);
    // Byte 10 is the kind and byte 11 the algorithm; bytes 12 to 23 hold memory, passes and lanes,
    // and bytes 24 to 39 the salt.
    Out[10] = static_cast<uint8_t>(Kind);
    Out[11] = kArgon2id13;
    Put32(Out + 12, Source.Kdf.MemoryKiB);
    Put32(Out + 16, Source.Kdf.Passes);
    Put32(Out + 20, Source.Kdf.Lanes);
    std::memcpy(Out + 24, Source.Salt.data(), kProtectedSaltSize);
}

TProtectedStatus CheckBounds(const TKdfParameters& Kdf, const TKdfBounds& Bounds) {
    // The checks run in this order, so the first match decides: 2 lanes give NewerVersion even
    // when memory is also above the ceiling.
    if (Kdf.Lanes > Bounds.Ceiling.Lanes || Kdf.Lanes > 1) return TProtectedStatus::NewerVersion;
    if (Kdf.MemoryKiB > Bounds.Ceiling.MemoryKiB || Kdf.Passes > Bounds.Ceiling.Passes)
        return TProtectedStatus::TooCostly;
    // Argon2id needs at least 8 KiB per lane, and zero lanes is refused before that test could
    // pass trivially.
    if (Kdf.MemoryKiB < Bounds.Floor.MemoryKiB || Kdf.Passes < Bounds.Floor.Passes || Kdf.Lanes < Bounds.Floor.Lanes ||
        Kdf.Lanes == 0 || Kdf.MemoryKiB < 8 * Kdf.Lanes)
        return TProtectedStatus::BelowFloor;
    return TProtectedStatus::Opened;
}

// The stream state holds a copy of the key: it lives in secret pages too.
class TSecretState {
public:
    // The pages are sized to the libsodium state, which includes the copy of the key.
    TSecretState() : FPages(sizeof(TStreamState)) {}
    TStreamState* Get() { return reinterpret_cast<TStreamState*>(FPages.Data()); }

private:
    platform::TSecretPages FPages;
};

// Opens a document's or a verifier's chunks, one after another. Read(Into,
// Room) gives the next bytes of the file after its header (0 at its end).
class TChunkReader {
public:
    TChunkReader(const uint8_t* Header, const TProtectedKey& Key) {
        std::memcpy(FHeader, Header, kProtectedHeaderSize);
        // The stream header is read from bytes 40 to 63; if the call fails, FStatus stays Damaged
        // and ReadAll returns it without reading.
        if (crypto_secretstream_xchacha20poly1305_init_pull(FState.Get(), FHeader + kKeySourceEnd, Key.Bytes()) != 0)
            FStatus = TProtectedStatus::Damaged;
    }

    // Authenticates every chunk into Plaintext (grown as needed); Opened
    // when the last one was tagged final and nothing followed it. Expected:
    // the bytes after the header that the file is thought to hold.
    TProtectedStatus ReadAll(const std::function<std::size_t(uint8_t*, std::size_t)>& Read, std::size_t Expected,
                             TLoadBuffer& Plaintext, std::size_t& Length) {
        Length = 0;
        // A failed init gives back FStatus here, with Length already zero.
        if (FStatus != TProtectedStatus::Opened) return FStatus;
        // Room for the file (one byte more, to see its end) up to about
        // 1 MiB, in pages of their own: from 1 MiB on huge pages, which fresh
        // memory is faulted in fastest in.
        constexpr std::size_t kLargestRun = kChunksPerRun * kFullChunk;
        // One byte beyond Expected lets a file of the expected size end on a Read that returns 0,
        // so atEnd is set without growing the buffer; for example, Expected 100 gives 101 bytes.
        platform::TSecretPages run(std::min(Expected + 1, kLargestRun));
        std::size_t filled = 0;
        std::size_t taken = 0;
        bool atEnd = false;
        while (!FFinal) {
            // With one full chunk or less left and more unread, it is unknown whether that chunk
            // is the last, since last needs atEnd; so the rest is moved to the front and the run
            // refilled.
            if (!atEnd && filled - taken <= kFullChunk) {
                // Not known yet whether the next chunk is the last: read on.
                std::memmove(run.Data(), run.Data() + taken, filled - taken);
                filled -= taken;
                taken = 0;
                // A run sized from a small Expected cannot hold a full chunk plus one byte, so it
                // is replaced by a full-size run that keeps the unread bytes.
                if (run.Size() <= kFullChunk) {  // the file is longer than it was thought to be
                    platform::TSecretPages larger(kLargestRun);
                    std::memcpy(larger.Data(), run.Data(), filled);
                    run = std::move(larger);
                }
                while (!atEnd && filled < run.Size()) {
                    const std::size_t n = Read(run.Data() + filled, run.Size() - filled);
                    if (n == 0) atEnd = true;
                    filled += n;
                }
            }
            const std::size_t available = filled - taken;
            // Everything was consumed and no final tag was seen: the file ends exactly at a chunk
            // boundary.
            if (available == 0) return TProtectedStatus::Damaged;  // cut at a chunk's end
            const std::size_t chunk = std::min(available, kFullChunk);
            // The chunk is the last only when the file has ended and no byte lies after it; a
            // final tag on any other chunk is then rejected by Pull.
            const bool last = atEnd && available == chunk;
            const std::size_t most = chunk > kOverhead ? chunk - kOverhead : 0;
            // Capacity grows at least twofold, and never stays zero, so even an empty final chunk
            // has a place to decrypt into.
            if (Plaintext.Capacity() < Length + most || Plaintext.Capacity() == 0)
                Plaintext.Reserve(std::max({2 * Plaintext.Capacity(), Length + most, std::size_t{1}}));
            std::size_t got = 0;
            const TProtectedStatus status = Pull(run.Data() + taken, chunk, last, Plaintext.Data() + Length, got);
            Length += got;
            Plaintext.Written(Length);
            // On failure Length may already include this chunk's bytes; OpenChunks releases the
            // buffer in that case.
            if (status != TProtectedStatus::Opened) return status;
            taken += chunk;
        }
        return TProtectedStatus::Opened;
    }

private:
    TProtectedStatus Pull(const uint8_t* Chunk, std::size_t Count, bool Last, uint8_t* Out, std::size_t& Got) {
        unsigned long long length = 0;
        unsigned char tag = 0;
        const bool first = FChunks++ == 0;
        // The whole 64-byte header is the associated data, so changing any header byte, parameters
        // included, makes every chunk fail.
        if (Count < kOverhead || crypto_secretstream_xchacha20poly1305_pull(FState.Get(), Out, &length, &tag, Chunk,
                                                                            Count, FHeader, kProtectedHeaderSize) != 0)
            return first ? TProtectedStatus::WrongPassword : TProtectedStatus::Damaged;
        Got = static_cast<std::size_t>(length);
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL && Last) {
            FFinal = true;
            return TProtectedStatus::Opened;
        }
        // Only full chunks are not final, and only the last chunk is.
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_MESSAGE && !Last && Count == kFullChunk)
            return TProtectedStatus::Opened;
        // Reached for a final tag with bytes after it, a short chunk not tagged final, or a last
        // chunk that is not tagged final.
        return TProtectedStatus::Damaged;
    }

    TSecretState FState;
    uint8_t FHeader[kProtectedHeaderSize];
    TProtectedStatus FStatus = TProtectedStatus::Opened;
    // Counted on every Pull, so only the very first call sees zero.
    std::size_t FChunks = 0;
    bool FFinal = false;
};

// Encrypts a plaintext of any length, given in pieces, into chunks that go
// to Out about 1 MiB at a time. A chunk is sealed only once it is known
// whether more plaintext follows it: the last one is tagged final.
class TChunkWriter {
public:
    TChunkWriter(TStream& Out, TProtectedKind Kind, const TProtectedKey& Key)
        : FOut(Out), FPending(kProtectedChunkSize), FRun(kChunksPerRun * kFullChunk + kProtectedHeaderSize) {
        InitialiseLibrary();
        PutKeySource(FHeader, Kind, Key.Source());
        // A fresh random nonce for every file written.
        crypto_secretstream_xchacha20poly1305_init_push(FState.Get(), FHeader + kKeySourceEnd, Key.Bytes());
        std::memcpy(FRun.Data(), FHeader, kProtectedHeaderSize);
        FRunFilled = kProtectedHeaderSize;
    }

    void Add(const uint8_t* Bytes, std::size_t Count) {
        while (Count > 0) {
            // A full pending chunk is sealed as a plain message only here, once more bytes are
            // known to follow; otherwise Finish seals it as final.
            if (FPendingCount == kProtectedChunkSize) {
                Seal(FPending.Data(), FPendingCount, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
                FPendingCount = 0;
            }
            // The test is strictly greater: for 131072 bytes in one Add, the first 65536 are
            // sealed in place, and the last 65536 go to pending so that Finish can tag them final.
            if (FPendingCount == 0 && Count > kProtectedChunkSize) {
                // A whole chunk with more after it: sealed where it lies.
                Seal(Bytes, kProtectedChunkSize, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
                Bytes += kProtectedChunkSize;
                Count -= kProtectedChunkSize;
                continue;
            }
            const std::size_t take = std::min(Count, kProtectedChunkSize - FPendingCount);
            std::memcpy(FPending.Data() + FPendingCount, Bytes, take);
            FPendingCount += take;
            Bytes += take;
            Count -= take;
        }
    }

    void Finish() {
        // With no plaintext at all this seals a single empty final chunk, which is what a verifier
        // consists of.
        Seal(FPending.Data(), FPendingCount, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
        FPendingCount = 0;
        Flush();
    }

private:
    void Seal(const uint8_t* Bytes, std::size_t Count, unsigned char Tag) {
        // The run is flushed before a chunk whose ciphertext would not fit after what is already
        // there.
        if (FRun.Size() - FRunFilled < Count + kOverhead) Flush();
        unsigned long long length = 0;
        crypto_secretstream_xchacha20poly1305_push(FState.Get(), FRun.Data() + FRunFilled, &length, Bytes, Count,
                                                   FHeader, kProtectedHeaderSize, Tag);
        FRunFilled += static_cast<std::size_t>(length);
    }
    void Flush() {
        // A run never exceeds about 1 MiB, so the cast to int32_t cannot overflow.
        if (FRunFilled > 0) FOut.WriteBuffer(FRun.Data(), static_cast<int32_t>(FRunFilled));
        FRunFilled = 0;
    }

    TStream& FOut;
    TSecretState FState;
    platform::TSecretPages FPending;  // plaintext not yet sealed
    std::size_t FPendingCount = 0;
    platform::TSecretPages FRun;  // ciphertext not yet written (huge pages, faulted in fast)
    std::size_t FRunFilled = 0;
    uint8_t FHeader[kProtectedHeaderSize];
};

// Reads up to Count bytes of File (fewer only at its end).
std::size_t ReadUpTo(TStream& File, uint8_t* Into, std::size_t Count) {
    std::size_t got = 0;
    while (got < Count) {
        // Each request is capped at 2^30 bytes so the count fits the stream's int32_t; short reads
        // are repeated until Count is reached or Read returns 0 or less.
        const int32_t n = File.Read(Into + got, static_cast<int32_t>(std::min<std::size_t>(Count - got, 1u << 30)));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Opens the chunks that follow a parsed header into Plaintext under Key.
TProtectedStatus OpenChunks(const uint8_t* Header, const TProtectedHeader& Parsed, const TProtectedKey& Key,
                            const std::function<std::size_t(uint8_t*, std::size_t)>& Read, std::size_t Expected,
                            TLoadBuffer& Plaintext, std::size_t& Length) {
    Length = 0;
    // A mismatched key source is reported before any decryption, so the caller can derive the
    // right key and try again.
    if (!Key.DerivedFrom(Parsed.Key)) return TProtectedStatus::OtherKey;
    TChunkReader reader(Header, Key);
    TProtectedStatus status = reader.ReadAll(Read, Expected, Plaintext, Length);
    // A key that opened the folder's verifier is right: a chunk that fails
    // under it was changed.
    if (status == TProtectedStatus::WrongPassword && Key.Proven()) status = TProtectedStatus::Damaged;
    // Partial plaintext from chunks opened before a failure is dropped, so a caller never sees
    // part of a file.
    if (status != TProtectedStatus::Opened) {
        Plaintext.Release();
        Length = 0;
    }
    return status;
}

}  // namespace

TKeySource NewKeySource(const TKdfParameters& Kdf) {
    InitialiseLibrary();
    TKeySource source;
    source.Kdf = Kdf;
    // A fresh random salt each time, so two new passwords never share a key even with the same
    // parameters.
    randombytes_buf(source.Salt.data(), source.Salt.size());
    return source;
}

TProtectedKey TProtectedKey::Derive(std::string_view Password, const TKeySource& Source, const TKdfBounds& Bounds) {
    // The bounds are checked before crypto_pwhash asks for its memory, so a hostile header cannot
    // make it allocate.
    const TProtectedStatus fit = CheckBounds(Source.Kdf, Bounds);
    if (fit != TProtectedStatus::Opened) throw EProtectedFormatError(fit);
    InitialiseLibrary();
    TProtectedKey key;
    key.FPages = platform::TSecretPages(kProtectedKeySize);
    key.FSource = Source;
    // Memory is converted to bytes in size_t: the 4 GiB ceiling, 4194304 KiB × 1024, is 2^32 and
    // would overflow 32 bits; the lane count is not passed.
    if (crypto_pwhash(key.FPages.Data(), kProtectedKeySize, Password.data(), Password.size(), Source.Salt.data(),
                      Source.Kdf.Passes, std::size_t{Source.Kdf.MemoryKiB} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::bad_alloc();  // the library fails only for want of memory once the parameters are in bounds
    return key;
}

std::string ProtectedStatusMessage(TProtectedStatus Status) {
    switch (Status) {
        // A successful open has no message.
        case TProtectedStatus::Opened: return {};
        case TProtectedStatus::NotProtected: return "The file is not in Kestrin's protected format.";
        case TProtectedStatus::WrongKind: return "The file is of another kind than expected here: it was not opened.";
        case TProtectedStatus::NewerVersion:
            return "The file was written by a newer version of Kestrin: it was not opened.";
        case TProtectedStatus::TooCostly:
            return "The file asks for more memory or passes than Kestrin allows: too costly to open.";
        case TProtectedStatus::BelowFloor:
            return "The file asks for less memory or passes than Kestrin accepts: it was not opened.";
        case TProtectedStatus::OtherKey: return "The file is protected under another password.";
        case TProtectedStatus::WrongPassword: return "Wrong password!";
        case TProtectedStatus::Damaged: return "The file is damaged or was altered: nothing of it was loaded.";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

bool HasProtectedMagic(const uint8_t* Bytes, std::size_t Count) {
    return Count >= sizeof kMagic && std::memcmp(Bytes, kMagic, sizeof kMagic) == 0;
}

TFileFormat DetectFileFormat(const std::string& Path) {
    if (!FileExists(Path)) return TFileFormat::NoFile;
    TFileStream file(Path, TFileMode::fmOpenReadDenyWrite);
    uint8_t start[sizeof kMagic] = {};
    const std::size_t got = ReadUpTo(file, start, sizeof start);
    // A file shorter than the magic, including an empty one, counts as compatible.
    return HasProtectedMagic(start, got) ? TFileFormat::Protected : TFileFormat::Compatible;
}

TProtectedStatus ParseProtectedHeader(const uint8_t* Bytes, std::size_t Count, TProtectedKind Kind,
                                      TProtectedHeader& Header, const TKdfBounds& Bounds) {
    if (!HasProtectedMagic(Bytes, Count)) return TProtectedStatus::NotProtected;
    // Magic is checked before length, so a short file with the magic is Damaged, not NotProtected.
    if (Count < kProtectedHeaderSize) return TProtectedStatus::Damaged;
    Header.Version = static_cast<uint16_t>(Bytes[8] | Bytes[9] << 8);
    if (Header.Version != kVersion || Bytes[11] != kArgon2id13) return TProtectedStatus::NewerVersion;
    // An unknown kind byte means damage, while a known kind that differs from the one asked for is
    // WrongKind.
    if (Bytes[10] != static_cast<uint8_t>(TProtectedKind::Document) &&
        Bytes[10] != static_cast<uint8_t>(TProtectedKind::PasswordVerifier))
        return TProtectedStatus::Damaged;
    Header.Kind = static_cast<TProtectedKind>(Bytes[10]);
    // Header is filled before the kind is compared, so a WrongKind result still carries the parsed
    // fields.
    Header.Key.Kdf = {Get32(Bytes + 12), Get32(Bytes + 16), Get32(Bytes + 20)};
    std::memcpy(Header.Key.Salt.data(), Bytes + 24, kProtectedSaltSize);
    if (Header.Kind != Kind) return TProtectedStatus::WrongKind;
    return CheckBounds(Header.Key.Kdf, Bounds);
}

TProtectedStatus ReadProtectedHeader(const std::string& Path, TProtectedKind Kind, TProtectedHeader& Header,
                                     const TKdfBounds& Bounds) {
    TFileStream file(Path, TFileMode::fmOpenReadDenyWrite);
    uint8_t header[kProtectedHeaderSize] = {};
    const std::size_t got = ReadUpTo(file, header, sizeof header);
    return ParseProtectedHeader(header, got, Kind, Header, Bounds);
}

TProtectedStatus OpenProtectedBytes(const uint8_t* Bytes, std::size_t Count, TProtectedKind Kind,
                                    const TProtectedKey& Key, TProtectedHeader& Header, TLoadBuffer& Plaintext,
                                    std::size_t& Length, const TKdfBounds& Bounds) {
    Length = 0;
    const TProtectedStatus parsed = ParseProtectedHeader(Bytes, Count, Kind, Header, Bounds);
    if (parsed != TProtectedStatus::Opened) return parsed;
    std::size_t position = kProtectedHeaderSize;
    return OpenChunks(
        Bytes, Header, Key,
        [&](uint8_t* into, std::size_t room) {
            // ParseProtectedHeader already ensured Count is at least 64, so Count - position never
            // underflows.
            const std::size_t n = std::min(room, Count - position);
            std::memcpy(into, Bytes + position, n);
            position += n;
            return n;
        },
        Count - position, Plaintext, Length);
}

void WriteProtectedBytes(TStream& Out, TProtectedKind Kind, const TProtectedKey& Key, const uint8_t* Bytes,
                         std::size_t Count) {
    TChunkWriter writer(Out, Kind, Key);
    // The plaintext is added in one piece, so every chunk but the last is sealed directly from
    // Bytes.
    writer.Add(Bytes, Count);
    writer.Finish();
}

void WriteProtectedText(const IMemo& Memo, const std::string& Path, const TProtectedKey& Key,
                        text::TTextKernel Kernel) {
    // As for the compatible save: the target is replaced only by Commit.
    TSafeFileStream file(Path);
    TChunkWriter writer(file, TProtectedKind::Document, Key);
    SerialiseTextInPieces(
        Memo, [&](uint8_t* bytes, std::size_t count) { writer.Add(bytes, count); }, Kernel);
    // All chunks are written before Commit, so the target is replaced only by a complete file.
    writer.Finish();
    file.Commit();
}

TProtectedStatus LoadProtectedText(IMemo& Memo, const std::string& Path, const TProtectedKey& Key,
                                   TProtectedHeader& Header, const TKdfBounds& Bounds, text::TTextKernel Kernel) {
    TFileStream file(Path, TFileMode::fmOpenReadDenyWrite);
    uint8_t header[kProtectedHeaderSize] = {};
    const TProtectedStatus parsed =
        ParseProtectedHeader(header, ReadUpTo(file, header, sizeof header), TProtectedKind::Document, Header, Bounds);
    if (parsed != TProtectedStatus::Opened) return parsed;

    // Room for the whole plaintext at once, as the file's size says.
    const int64_t size = file.Size();
    // A file no longer than its header gives a body of 0, and the reader then reports it as
    // Damaged.
    const std::size_t body =
        size > static_cast<int64_t>(kProtectedHeaderSize) ? static_cast<std::size_t>(size) - kProtectedHeaderSize : 0;
    TLoadBuffer plaintext;
    // Ciphertext is never shorter than its plaintext, so the file's body size is enough room; at
    // least one byte is reserved.
    plaintext.Reserve(std::max<std::size_t>(body, 1));
    std::size_t length = 0;
    const TProtectedStatus status = OpenChunks(
        header, Header, Key, [&](uint8_t* into, std::size_t room) { return ReadUpTo(file, into, room); }, body,
        plaintext, length);
    if (status != TProtectedStatus::Opened) return status;
    // Memo is touched only after every chunk authenticated, and it is notified only when the text
    // actually changed.
    if (ReplaceTextWithPlaintext(Memo, std::move(plaintext), length, Kernel)) Memo.NotifyChange();
    return TProtectedStatus::Opened;
}

void WritePasswordVerifier(const std::string& Path, const TProtectedKey& Key) {
    CreateFolderFor(Path);
    TSafeFileStream file(Path);
    // No plaintext: the file is the header followed by one empty final chunk.
    WriteProtectedBytes(file, TProtectedKind::PasswordVerifier, Key, nullptr, 0);
    file.Commit();
}

TProtectedStatus CheckPasswordVerifier(const std::string& Path, std::string_view Password, TProtectedKey& Key,
                                       const TKdfBounds& Bounds) {
    // Releasing first means every early return below leaves Key empty.
    Key.Release();
    // A verifier is a header and one empty chunk; a larger file is not one.
    constexpr std::size_t kVerifierSize = kProtectedHeaderSize + kOverhead;
    // One byte more than a verifier, so a longer file shows up as got > kVerifierSize.
    uint8_t bytes[kVerifierSize + 1] = {};
    std::size_t got = 0;
    {
        // The file is closed before the costly key derivation starts.
        TFileStream file(Path, TFileMode::fmOpenRead);
        got = ReadUpTo(file, bytes, sizeof bytes);
    }
    TProtectedHeader header;
    const TProtectedStatus parsed = ParseProtectedHeader(bytes, got, TProtectedKind::PasswordVerifier, header, Bounds);
    if (parsed != TProtectedStatus::Opened) return parsed;
    // Checked after the header, so a file of another kind or with out-of-bounds parameters reports
    // that status rather than Damaged.
    if (got != kVerifierSize) return TProtectedStatus::Damaged;

    // Parameters are already within Bounds, so this can throw only std::bad_alloc.
    TProtectedKey candidate = TProtectedKey::Derive(Password, header.Key, Bounds);
    TLoadBuffer plaintext;
    std::size_t length = 0;
    const TProtectedStatus status =
        OpenProtectedBytes(bytes, got, TProtectedKind::PasswordVerifier, candidate, header, plaintext, length, Bounds);
    if (status != TProtectedStatus::Opened) return status;
    if (length != 0) return TProtectedStatus::Damaged;
    // Marked before the move, so Key is set only as a proven key.
    candidate.MarkProven();
    Key = std::move(candidate);
    return TProtectedStatus::Opened;
}

}  // namespace kestrin
