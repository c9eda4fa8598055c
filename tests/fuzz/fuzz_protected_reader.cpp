// The protected format's reader. An input that starts with the protected
// magic is a whole file, opened as a document and as a master password
// file under a fixed key: it may open or be refused, nothing else (no
// plaintext handed on from a refused file, no memory beyond the file's).
// Any other input is a plaintext, sealed and opened again: it must come back
// whole, and with one byte of the file changed (chosen by the input) it must
// be refused.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/loaded_text.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "streams/stream.h"

namespace {

using namespace kestrin;

// The seeds in corpus/protected_reader were written under this key source
// (salt 0 to 15) and the password "fuzz".
const TProtectedKey& FuzzKey() {
    static const TProtectedKey key = [] {
        TKeySource source;
        source.Kdf = kTestKdf;
        for (std::size_t i = 0; i < source.Salt.size(); ++i) source.Salt[i] = static_cast<uint8_t>(i);
        return TProtectedKey::Derive("fuzz", source, kTestKdfBounds);
    }();
    return key;
}

void OpenAs(const uint8_t* data, std::size_t size, TProtectedKind kind) {
    TProtectedHeader header;
    TLoadBuffer plaintext;
    std::size_t length = 0;
    const TProtectedStatus status = OpenProtectedBytes(data, size, kind, FuzzKey(), header, plaintext, length);
    if (status != TProtectedStatus::Opened && (length != 0 || plaintext.Capacity() != 0)) __builtin_trap();
    if (status == TProtectedStatus::Opened && length + kProtectedHeaderSize + 17 > size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (HasProtectedMagic(data, size)) {
        OpenAs(data, size, TProtectedKind::Document);
        OpenAs(data, size, TProtectedKind::PasswordVerifier);
        return 0;
    }
    TMemoryStream sealed;
    WriteProtectedBytes(sealed, TProtectedKind::Document, FuzzKey(), data, size);
    uint8_t* file = sealed.Memory();
    const std::size_t fileSize = static_cast<std::size_t>(sealed.Size());
    TProtectedHeader header;
    TLoadBuffer plaintext;
    std::size_t length = 0;
    if (OpenProtectedBytes(file, fileSize, TProtectedKind::Document, FuzzKey(), header, plaintext, length) !=
            TProtectedStatus::Opened ||
        length != size || (size > 0 && std::memcmp(plaintext.Data(), data, size) != 0))
        __builtin_trap();
    std::size_t pick = 0;
    for (std::size_t i = 0; i < size; ++i) pick = pick * 31 + data[i];
    file[pick % fileSize] ^= static_cast<uint8_t>(1u << (pick / fileSize % 8));
    TLoadBuffer changed;
    if (OpenProtectedBytes(file, fileSize, TProtectedKind::Document, FuzzKey(), header, changed, length) ==
        TProtectedStatus::Opened)
        __builtin_trap();
    return 0;
}
