// The protected format (docs/file-format.md): a 64-byte header (magic,
// version, kind, Argon2id parameters and salt, the stream's own header), then
// the plaintext in 64 KiB chunks, each authenticated with the header as
// associated data, the last one tagged final. A document (content file,
// backup, kept copy) carries the text as the compatible format does, UTF-8
// lines each ended by CR LF; a master password file carries only a verifier,
// one empty final chunk that only the right key opens. The key is derived
// from the password once (Argon2id) and held in secret pages; writes derive
// nothing and take a fresh random nonce every time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/memory.h"
#include "storage/memo.h"
#include "text/text_kernel.h"

namespace kestrin {

constexpr std::size_t kProtectedHeaderSize = 64;
constexpr std::size_t kProtectedSaltSize = 16;
constexpr std::size_t kProtectedKeySize = 32;
constexpr std::size_t kProtectedChunkSize = 64 * 1024;  // plaintext bytes of every chunk but the last

// Argon2id's cost: memory in KiB, passes over it, lanes (only 1 is read and
// written: the library computes one lane).
struct TKdfParameters {
    uint32_t MemoryKiB = 0;
    uint32_t Passes = 0;
    uint32_t Lanes = 0;
    bool operator==(const TKdfParameters&) const = default;
};

// New files: 256 MiB, 3 passes, 1 lane (about a second here).
constexpr TKdfParameters kDefaultKdf{256 * 1024, 3, 1};

// What a header may ask for before anything is allocated for it.
struct TKdfBounds {
    TKdfParameters Floor;
    TKdfParameters Ceiling;
};
// The program's: from 8 MiB and 1 pass up to 4 GiB and 64 passes, 1 lane.
constexpr TKdfBounds kProgramKdfBounds{{8 * 1024, 1, 1}, {4 * 1024 * 1024, 64, 1}};

// What a key is derived from besides the password: files that share it share
// the key (a folder's two files, and the backups made under them).
struct TKeySource {
    TKdfParameters Kdf;
    std::array<uint8_t, kProtectedSaltSize> Salt{};
    bool operator==(const TKeySource&) const = default;
};

// A fresh random salt with the given parameters: for a new password.
TKeySource NewKeySource(const TKdfParameters& Kdf = kDefaultKdf);

enum class TProtectedKind : uint8_t {
    Document = 1,          // content file, backup, kept copy
    PasswordVerifier = 2,  // master password file
};

// How a protected file failed to open (or that it did). Every failure leaves
// the editor and the files as they were.
enum class TProtectedStatus {
    Opened,         // authenticated whole
    NotProtected,   // no protected magic at the start: a compatible file (or none of ours)
    WrongKind,      // a document where a verifier belongs, or the other way round
    NewerVersion,   // a version or an algorithm this program does not know
    TooCostly,      // parameters above the ceiling: refused before allocating
    BelowFloor,     // parameters below the floor (or a lane count other than 1)
    OtherKey,       // written under another salt or parameters: derive again from a typed password
    WrongPassword,  // the first chunk does not authenticate under the key (or its start is damaged)
    Damaged,        // the header reads, but a later chunk fails, is missing or extra bytes follow
};

// The derived key, in secret pages of its own, wiped when released. Move only.
class TProtectedKey {
public:
    TProtectedKey() = default;
    TProtectedKey(TProtectedKey&&) noexcept = default;
    TProtectedKey& operator=(TProtectedKey&&) noexcept = default;

    // Argon2id of Password (its bytes as they stand) under Source; the
    // parameters must lie within Bounds (EProtectedFormatError TooCostly or
    // BelowFloor before any memory is taken). std::bad_alloc when the
    // system cannot give the memory.
    static TProtectedKey Derive(std::string_view Password, const TKeySource& Source,
                                const TKdfBounds& Bounds = kProgramKdfBounds);

    bool Empty() const { return FPages.Data() == nullptr; }
    const TKeySource& Source() const { return FSource; }
    // True when a file whose header names Source opens with this key.
    bool DerivedFrom(const TKeySource& Source) const { return !Empty() && FSource == Source; }
    const uint8_t* Bytes() const { return FPages.Data(); }  // kProtectedKeySize bytes

    // True once the key is known to be the folder's: it opened the folder's
    // verifier (CheckPasswordVerifier marks it), or the owner marked it when
    // it wrote the verifier of a new password. A file under a proven key that
    // fails to authenticate was changed, whatever chunk fails.
    bool Proven() const { return FProven; }
    void MarkProven() { FProven = !Empty(); }

    void Release() noexcept {
        FPages.Release();
        FProven = false;
    }

private:
    platform::TSecretPages FPages;
    TKeySource FSource;
    bool FProven = false;
};

// The text a user is shown for a status other than Opened.
std::string ProtectedStatusMessage(TProtectedStatus Status);

// A status that ends an operation, as an exception (for Derive and callers
// that would rather throw). what() is ProtectedStatusMessage(Status).
class EProtectedFormatError : public std::runtime_error {
public:
    explicit EProtectedFormatError(TProtectedStatus Status)
        : std::runtime_error(ProtectedStatusMessage(Status)), FStatus(Status) {}
    TProtectedStatus Status() const { return FStatus; }

private:
    TProtectedStatus FStatus;
};

// The header's first fields as read from a file's start.
struct TProtectedHeader {
    uint16_t Version = 0;
    TProtectedKind Kind = TProtectedKind::Document;
    TKeySource Key;
};

// True when Bytes (Count of them) start with the protected format's magic.
bool HasProtectedMagic(const uint8_t* Bytes, std::size_t Count);

enum class TFileFormat { NoFile, Compatible, Protected };
// Which format the file at Path is in, by its first bytes (a file shorter
// than the magic is compatible); NoFile when nothing or a folder is there.
// A failed open or read throws (EFOpenError, EReadError).
TFileFormat DetectFileFormat(const std::string& Path);

// Parses a header's first 40 bytes (magic to salt) and checks them: magic
// (NotProtected), version and algorithm (NewerVersion), kind (WrongKind),
// parameters against Bounds (TooCostly, BelowFloor). Opened when it is fit
// to derive a key for.
TProtectedStatus ParseProtectedHeader(const uint8_t* Bytes, std::size_t Count, TProtectedKind Kind,
                                      TProtectedHeader& Header, const TKdfBounds& Bounds = kProgramKdfBounds);
// The same for the file at Path (a file too short for a header is Damaged
// once it has the magic).
TProtectedStatus ReadProtectedHeader(const std::string& Path, TProtectedKind Kind, TProtectedHeader& Header,
                                     const TKdfBounds& Bounds = kProgramKdfBounds);

// ---- Documents ---------------------------------------------------------------

// Writes Memo's text to Path under Key, atomically (TSafeFileStream): a fresh
// nonce, the header naming Key's source, the chunks. Errors are thrown (as
// for the compatible save) and leave the old file as it was.
void WriteProtectedText(const IMemo& Memo, const std::string& Path, const TProtectedKey& Key,
                        text::TTextKernel Kernel = text::BestTextKernel());

// Reads the protected document at Path under Key and, only when every chunk
// authenticated, replaces Memo's text with it (one change event; none when
// it equals the text already there). OtherKey, with Header filled, when the
// file's salt or parameters are not Key's: derive a key for Header.Key from
// the password the user types for that file, and call again. A failed open
// or read throws (EFOpenError, EReadError); the editor is left alone.
TProtectedStatus LoadProtectedText(IMemo& Memo, const std::string& Path, const TProtectedKey& Key,
                                   TProtectedHeader& Header, const TKdfBounds& Bounds = kProgramKdfBounds,
                                   text::TTextKernel Kernel = text::BestTextKernel());

// ---- The master password file ------------------------------------------------

// Writes the verifier of Key to Path atomically (the data folder is made if
// it is missing, as for the compatible file): the header and one empty final
// chunk, no password.
void WritePasswordVerifier(const std::string& Path, const TProtectedKey& Key);

// Checks Password against the verifier at Path: reads and checks the header,
// derives the key (the one costly step), authenticates the verifier. Opened
// with Key set when the password is right; WrongPassword otherwise; other
// statuses for a file that cannot be taken (Key left empty each time).
TProtectedStatus CheckPasswordVerifier(const std::string& Path, std::string_view Password, TProtectedKey& Key,
                                       const TKdfBounds& Bounds = kProgramKdfBounds);

}  // namespace kestrin
