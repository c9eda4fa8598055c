// The protected format against an independent implementation written from
// docs/file-format.md (tests/reference/protected_reference.h): the keys are
// the reference Argon2id's, the files the program writes open there, and the
// files written there open in the program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/content_codec_testing.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "tests/reference/protected_reference.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

std::string Hex(const uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7" and n of
    // zero gives an empty string.
    for (std::size_t i = 0; i < n; ++i) out += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return out;
}

TEST(ProtectedReference, HChaCha20GivesThePublishedVector) {
    // The test vector of the XChaCha20 construction's description.
    TReferenceKey key{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    const uint8_t input[16] = {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x4a,
                               0x00, 0x00, 0x00, 0x00, 0x31, 0x41, 0x59, 0x27};
    // The key is the bytes 0 to 31 in order and the input is the 16 given bytes; the expected
    // digest is compared as hex so a mismatch prints readably.
    const auto out = ReferenceHChaCha20(key, input);
    EXPECT_EQ(Hex(out.data(), out.size()), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

TEST(ProtectedReference, KeysAreTheReferenceArgon2id) {
    // The cases vary the password (plain, empty, with an embedded NUL and UTF-8, 300 bytes long)
    // together with the key-source parameters.
    const struct {
        std::string password;
        TKdfParameters kdf;
    } cases[] = {
        {"correct horse", {8, 1, 1}},
        {"", {64, 3, 1}},
        {std::string("pass\0word \xC3\xA9", 12), {1024, 2, 1}},
        {std::string(300, 'p'), {257, 4, 1}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        // Names the failing password in any assertion message of this iteration.
        SCOPED_TRACE(c.password);
        const TProtectedKey key = TProtectedKey::Derive(c.password, NewKeySource(c.kdf), kTestKdfBounds);
        WritePasswordVerifier(dir.File("senha_app.dat"), key);
        // The reference reads its derivation inputs from the verifier's bytes, so the verifier
        // must be written with this key before the expected key is derived.
        const TReferenceKey expected = ReferenceDeriveKey(c.password, ReadFileBytes(dir.File("senha_app.dat")));
        EXPECT_EQ(Hex(key.Bytes(), kProtectedKeySize), Hex(expected.data(), expected.size()));
    }
}

const std::string kPassword = "correct horse \xC3\xA9";

TEST(ProtectedReference, FilesOfTheProgramOpenInTheReference) {
    const TProtectedKey key = TProtectedKey::Derive(kPassword, NewKeySource(kTestKdf), kTestKdfBounds);
    ScratchDir dir;
    // Zero lines checks an empty document; the other counts give texts of growing size.
    for (const std::size_t lines : {0, 1, 1000, 1092, 1093, 5000}) {
        SCOPED_TRACE(lines);
        std::u16string text;
        for (std::size_t i = 0; i < lines; ++i) text += u"line " + std::u16string(50, u'a' + i % 26) + u"\n";
        FakeMemo memo(text);
        WriteProtectedText(memo, dir.File("contend.dat"), key);
        const std::string file = ReadFileBytes(dir.File("contend.dat"));
        const auto opened = ReferenceOpen(file, ReferenceDeriveKey(kPassword, file));
        ASSERT_TRUE(opened.has_value());
        // The reference plaintext must equal the program's own serialisation of the memo, not the
        // UTF-16 text itself.
        EXPECT_EQ(*opened, SerialiseText(memo));
    }
    WritePasswordVerifier(dir.File("senha_app.dat"), key);
    const std::string verifier = ReadFileBytes(dir.File("senha_app.dat"));
    // The verifier seals an empty plaintext; a wrong password must make the reference report
    // failure instead of returning bytes.
    EXPECT_EQ(ReferenceOpen(verifier, ReferenceDeriveKey(kPassword, verifier)), std::string());
    EXPECT_FALSE(ReferenceOpen(verifier, ReferenceDeriveKey("wrong", verifier)).has_value());
}

TEST(ProtectedReference, FilesOfTheReferenceOpenInTheProgram) {
    const TProtectedKey key = TProtectedKey::Derive(kPassword, NewKeySource(kTestKdf), kTestKdfBounds);
    ScratchDir dir;
    WritePasswordVerifier(dir.File("senha_app.dat"), key);
    const std::string verifier = ReadFileBytes(dir.File("senha_app.dat"));
    const TReferenceKey referenceKey = ReferenceDeriveKey(kPassword, verifier);
    // Copies the verifier's first 40 bytes, so the sealed document carries the header the
    // reference key was derived from.
    std::string documentHeader = verifier.substr(0, 40);
    documentHeader[10] = 1;  // a document
    // A fixed 24-byte nonce keeps the reference files reproducible.
    const std::string nonce = "0123456789abcdefghijklmn";
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{6}, std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        std::string plaintext;
        while (plaintext.size() < size) plaintext += "abc\xC3\xA9xyz\r\n";
        plaintext.resize(size);
        WriteFileBytes(dir.File("contend.dat"), ReferenceSeal(documentHeader, nonce, plaintext, referenceKey));
        // The editor starts with other text, so a load that leaves it untouched fails the
        // comparison.
        FakeMemo editor(u"before");
        TProtectedHeader header;
        ASSERT_EQ(LoadProtectedText(editor, dir.File("contend.dat"), key, header, kTestKdfBounds),
                  TProtectedStatus::Opened);
        // Both sides go through FakeMemo, so line endings are normalised the same way.
        EXPECT_EQ(editor.Utf8CrLf(), FakeMemo::FromUtf8(plaintext).Utf8CrLf());
    }
    // The verifier as the reference writes it.
    WriteFileBytes(dir.File("senha_app.dat"), ReferenceSeal(verifier.substr(0, 40), nonce, "", referenceKey));
    TProtectedKey checked;
    // The program must accept a verifier sealed by the reference under the same header.
    EXPECT_EQ(CheckPasswordVerifier(dir.File("senha_app.dat"), kPassword, checked, kTestKdfBounds),
              TProtectedStatus::Opened);
}

}  // namespace
}  // namespace kestrin::test
