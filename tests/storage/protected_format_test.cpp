// The protected format: round trips through files, the header's checks,
// every kind of tampering refused with nothing loaded, the master password
// file's verifier, and no password in any file.
#include "storage/protected_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/content_codec_testing.h"
#include "storage/protected_format_testing.h"
#include "streams/stream.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

// Checks the protected file format from both ends: in memory through WriteProtectedBytes and
// OpenProtectedBytes, and on disk through the editor-facing writers and loaders and the password
// verifier. Seal and Open are the memory pair every format test goes through, and both default to
// one shared test key, so all sealed files share its salt and KDF parameters. Open also checks
// that any status other than Opened comes with zero plaintext bytes. The tests flip bits, cut,
// append and reorder chunks, rewrite header fields and swap keys, and each expects one exact
// status.
const std::string kPassword = "correct horse \xC3\xA9";

// The key is derived once, on first use, as a function-local static, so the KDF runs once for the
// whole test binary and every file sealed with the default key names the same key source.
const TProtectedKey& TestKey() {
    static const TProtectedKey key = TProtectedKey::Derive(kPassword, NewKeySource(kTestKdf), kTestKdfBounds);
    return key;
}

// The length-taking string constructor keeps zero bytes, so binary file contents and key bytes
// compare whole.
std::string Bytes(const uint8_t* data, std::size_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

// A whole protected file of Kind carrying Plaintext, in memory.
std::string Seal(const std::string& Plaintext, TProtectedKind Kind = TProtectedKind::Document,
                 const TProtectedKey& Key = TestKey()) {
    // Sealing happens in memory; the stream's bytes are then copied out as a string that tests can
    // slice and edit.
    TMemoryStream out;
    WriteProtectedBytes(out, Kind, Key, reinterpret_cast<const uint8_t*>(Plaintext.data()), Plaintext.size());
    return Bytes(out.Memory(), static_cast<std::size_t>(out.Size()));
}

struct TOpened {
    TProtectedStatus Status;
    std::string Plaintext;
};
TOpened Open(const std::string& File, TProtectedKind Kind = TProtectedKind::Document,
             const TProtectedKey& Key = TestKey(), const TKdfBounds& Bounds = kTestKdfBounds) {
    TProtectedHeader header;
    TLoadBuffer plaintext;
    std::size_t length = 0;
    const TProtectedStatus status = OpenProtectedBytes(reinterpret_cast<const uint8_t*>(File.data()), File.size(), Kind,
                                                       Key, header, plaintext, length, Bounds);
    // The "nothing loaded" rule: a refused file must report a length of 0, so no partly decrypted
    // text reaches the caller.
    if (status != TProtectedStatus::Opened) {
        EXPECT_EQ(length, 0u);
    }
    return {status, Bytes(plaintext.Data(), length)};
}

// The precedence is 'a' + ((i * 7) % 26), so bytes cycle through the lowercase letters; for
// example, i = 4 gives 28 % 26 = 2, which is 'c'.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
    return s;
}

constexpr std::size_t kChunk = kProtectedChunkSize;
// Each chunk grows by 17 bytes when sealed, so a full plaintext chunk takes kChunk + 17 bytes on
// disk. Chunk offsets below are the header size plus multiples of this.
constexpr std::size_t kSealed = kProtectedChunkSize + 17;  // a full chunk on disk

TEST(ProtectedFormat, PlaintextsOfEveryChunkShapeComeBackWhole) {
    // Empty, short, a chunk's worth exactly (one final full chunk), one byte
    // more (a second chunk), several chunks.
    for (const std::size_t n : {std::size_t{0}, std::size_t{5}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 100}) {
        SCOPED_TRACE(n);
        const std::string plaintext = Pattern(n);
        const std::string file = Seal(plaintext);
        // An empty plaintext still seals as one chunk, so 0 gives 1. Otherwise this is a ceiling
        // division: kChunk gives 1 and kChunk + 1 gives 2.
        const std::size_t chunks = n == 0 ? 1 : (n + kChunk - 1) / kChunk;
        EXPECT_EQ(file.size(), kProtectedHeaderSize + n + 17 * chunks);
        const TOpened opened = Open(file);
        EXPECT_EQ(opened.Status, TProtectedStatus::Opened);
        EXPECT_EQ(opened.Plaintext, plaintext);
    }
}

TEST(ProtectedFormat, SameTextSavedTwiceGivesTwoFilesUnderOneKeySource) {
    const std::string a = Seal("abc\r\n");
    const std::string b = Seal("abc\r\n");
    EXPECT_NE(a, b);
    // Offsets 0 to 39 run from the magic through the salt, which line up with the salt at offset
    // 24 below. Equal bytes here mean the same key source; the 24 bytes from offset 40 must differ
    // on every seal.
    EXPECT_EQ(a.substr(0, 40), b.substr(0, 40));    // magic to salt: the same key
    EXPECT_NE(a.substr(40, 24), b.substr(40, 24));  // a fresh nonce
}

TEST(ProtectedFormat, HeaderLayout) {
    const TKeySource source = TestKey().Source();
    const std::string file = Seal("x\r\n");
    EXPECT_EQ(file.substr(0, 8), std::string("\x89KESTRIN", 8));
    EXPECT_EQ(file.substr(8, 4), std::string("\x01\x00\x01\x01", 4));  // version 1, a document, Argon2id 1.3
    EXPECT_EQ(file.substr(12, 12), std::string("\x40\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00", 12));
    EXPECT_EQ(file.substr(24, 16), Bytes(source.Salt.data(), source.Salt.size()));
    // Byte 10 is the kind field, the same byte that the unknown-kind case below sets to 3.
    EXPECT_EQ(Seal("", TProtectedKind::PasswordVerifier)[10], '\x02');
}

std::string Flipped(std::string file, std::size_t bit) {
    // Flips bit bit % 8 of byte bit / 8. For example, bit 19 toggles mask 8 in byte 2. The file is
    // taken by value, so the caller's copy stays intact.
    file[bit / 8] = static_cast<char>(file[bit / 8] ^ (1 << bit % 8));
    return file;
}

TEST(ProtectedFormat, EverySingleBitFlipIsRefusedWithNothingLoaded) {
    // A small document and a verifier: every bit.
    for (const auto kind : {TProtectedKind::Document, TProtectedKind::PasswordVerifier}) {
        // A verifier seals an empty plaintext, so its single chunk is only tag material; every bit
        // of the header and the chunk is still tried.
        const std::string file = Seal(kind == TProtectedKind::Document ? "user: me\r\npass: x\r\n" : "", kind);
        ASSERT_EQ(Open(file, kind).Status, TProtectedStatus::Opened);
        for (std::size_t bit = 0; bit < 8 * file.size(); ++bit)
            ASSERT_NE(Open(Flipped(file, bit), kind).Status, TProtectedStatus::Opened) << "bit " << bit;
    }
    // Two chunks: every bit of the 32 bytes on each side of the boundary,
    // and of the last chunk. Until the first chunk has opened, a change
    // cannot be told from a wrong key.
    const std::string file = Seal(Pattern(kChunk + 3));
    // The offset where the second chunk starts: the header plus one sealed full chunk. The last
    // chunk holds the 3 remaining plaintext bytes.
    const std::size_t second = kProtectedHeaderSize + kSealed;
    for (std::size_t byte = second - 32; byte < file.size(); ++byte)
        for (int bit = 0; bit < 8; ++bit)
            ASSERT_EQ(Open(Flipped(file, 8 * byte + bit)).Status,
                      byte < second ? TProtectedStatus::WrongPassword : TProtectedStatus::Damaged)
                << "byte " << byte;
}

TEST(ProtectedFormat, EveryCutAndEveryAppendedByteIsRefused) {
    const std::string small = Seal("user: me\r\n");
    // Every prefix is tried, from the empty file up to one byte short, covering cuts in the magic,
    // the header and the only chunk.
    for (std::size_t n = 0; n < small.size(); ++n)
        ASSERT_NE(Open(small.substr(0, n)).Status, TProtectedStatus::Opened) << "cut at " << n;
    // Two chunks: cut anywhere near the boundary, or in the last chunk.
    const std::string file = Seal(Pattern(kChunk + 3));
    const std::size_t second = kProtectedHeaderSize + kSealed;
    // The expectations count a cut exactly at the boundary as Damaged: the first chunk is then
    // whole and opens, so the missing rest is damage rather than a wrong key.
    for (std::size_t n = second - 40; n < file.size(); ++n)
        ASSERT_EQ(Open(file.substr(0, n)).Status,
                  n < second ? TProtectedStatus::WrongPassword : TProtectedStatus::Damaged)
            << "cut at " << n;
    // A byte more in a file of one chunk makes its only chunk fail.
    EXPECT_EQ(Open(small + '\0').Status, TProtectedStatus::WrongPassword);
    // Both a single zero byte and a full second copy of the chunks come after a first chunk that
    // opens, so each is Damaged.
    for (const std::string& longer : {file + '\0', file + file.substr(kProtectedHeaderSize)})
        EXPECT_EQ(Open(longer).Status, TProtectedStatus::Damaged);
}

TEST(ProtectedFormat, ChunksSwappedRepeatedOrDroppedAreDamage) {
    const std::string file = Seal(Pattern(3 * kChunk + 10));
    const std::string header = file.substr(0, kProtectedHeaderSize);
    // With 3 * kChunk + 10 plaintext bytes, chunks 0 to 2 are full and chunk 3 holds the last 10
    // bytes, so it is 10 + 17 = 27 bytes on disk.
    auto chunk = [&](int k) { return file.substr(kProtectedHeaderSize + k * kSealed, k == 3 ? 27 : kSealed); };
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"second and third swapped", header + chunk(0) + chunk(2) + chunk(1) + chunk(3)},
        {"second repeated", header + chunk(0) + chunk(1) + chunk(1) + chunk(2) + chunk(3)},
        {"second dropped", header + chunk(0) + chunk(2) + chunk(3)},
        {"final dropped", header + chunk(0) + chunk(1) + chunk(2)},
        {"final repeated", header + chunk(0) + chunk(1) + chunk(2) + chunk(3) + chunk(3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Open(c.file).Status, TProtectedStatus::Damaged) << c.name;
    // A first chunk from elsewhere, or the chunks of another file under the
    // same key, fail as a wrong key would.
    EXPECT_EQ(Open(header + chunk(1) + chunk(0) + chunk(2) + chunk(3)).Status, TProtectedStatus::WrongPassword);
    // The same plaintext sealed again under the same key gets a fresh nonce. Its chunks therefore
    // fail from the first one on, even though the header matches.
    EXPECT_EQ(Open(header + Seal(Pattern(3 * kChunk + 10)).substr(kProtectedHeaderSize)).Status,
              TProtectedStatus::WrongPassword);
}

// The header with a 32-bit field (at Offset) or a byte set to Value.
std::string With32(std::string file, std::size_t offset, uint32_t value) {
    // Writes the value least significant byte first. For example, 0x01020304 is stored as 04 03 02
    // 01. The cast to char keeps only the low 8 bits of each shift.
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (8 * i));
    return file;
}

TEST(ProtectedFormat, HeaderChecksComeBeforeAnyKeyIsDerived) {
    const std::string file = Seal("abc\r\n");
    std::string newer = file;
    // Bytes 8, 10 and 11 hold the version, the kind and the algorithm. Each is set to a value the
    // reader must refuse before any key work.
    newer[8] = 2;
    std::string otherAlgorithm = file;
    otherAlgorithm[11] = 2;
    std::string unknownKind = file;
    unknownKind[10] = 3;
    const struct {
        const char* name;
        std::string file;
        TProtectedStatus status;
    } cases[] = {
        {"a compatible file", "\x12\x34\x56\x78\x9a\xbc\xde\xf0", TProtectedStatus::NotProtected},
        {"shorter than the magic", file.substr(0, 7), TProtectedStatus::NotProtected},
        {"cut inside the header", file.substr(0, 63), TProtectedStatus::Damaged},
        {"a newer version", newer, TProtectedStatus::NewerVersion},
        {"another algorithm", otherAlgorithm, TProtectedStatus::NewerVersion},
        {"an unknown kind", unknownKind, TProtectedStatus::Damaged},
        {"memory above 4 GiB", With32(file, 12, 4 * 1024 * 1024 + 1), TProtectedStatus::TooCostly},
        {"memory at its largest field value", With32(file, 12, 0xFFFFFFFF), TProtectedStatus::TooCostly},
        {"65 passes", With32(file, 16, 65), TProtectedStatus::TooCostly},
        {"two lanes", With32(file, 20, 2), TProtectedStatus::NewerVersion},
        {"no lanes", With32(file, 20, 0), TProtectedStatus::BelowFloor},
        {"no passes", With32(file, 16, 0), TProtectedStatus::BelowFloor},
        {"memory below the floor", With32(file, 12, 7), TProtectedStatus::BelowFloor},
    };
    for (const auto& c : cases) EXPECT_EQ(Open(c.file).Status, c.status) << c.name;
    // Within bounds but not the key's: another key is needed, nothing derived here.
    EXPECT_EQ(Open(With32(file, 16, 2)).Status, TProtectedStatus::OtherKey);
    EXPECT_EQ(Open(With32(file, 24, 0x01020304)).Status, TProtectedStatus::OtherKey);
    // The program's own floor refuses the test's cheap parameters.
    EXPECT_EQ(Open(file, TProtectedKind::Document, TestKey(), kProgramKdfBounds).Status, TProtectedStatus::BelowFloor);
    EXPECT_THROW(TProtectedKey::Derive(kPassword, TestKey().Source()), EProtectedFormatError);
    TKeySource costly = TestKey().Source();
    costly.Kdf.MemoryKiB = 4 * 1024 * 1024 + 1;
    try {
        TProtectedKey::Derive(kPassword, costly);
        ADD_FAILURE() << "derived above the ceiling";
    } catch (const EProtectedFormatError& error) {
        // The thrown error carries the same status that Open would return, plus a message the user
        // can read.
        EXPECT_EQ(error.Status(), TProtectedStatus::TooCostly);
        EXPECT_NE(std::string(error.what()).find("too costly to open"), std::string::npos);
    }
}

TEST(ProtectedFormat, KindsAreNotTakenForEachOther) {
    // A verifier opened as a document, or a document opened as a verifier, is refused by its kind
    // byte in both directions.
    EXPECT_EQ(Open(Seal("", TProtectedKind::PasswordVerifier)).Status, TProtectedStatus::WrongKind);
    EXPECT_EQ(Open(Seal(""), TProtectedKind::PasswordVerifier).Status, TProtectedStatus::WrongKind);
}

TEST(ProtectedFormat, AnotherPasswordUnderTheSameSaltIsAWrongPassword) {
    // The same salt and parameters with a different password give a key that matches the header
    // but fails the first chunk. A default-constructed key matches no header and gives OtherKey
    // instead.
    const TProtectedKey other = TProtectedKey::Derive("correct horse", TestKey().Source(), kTestKdfBounds);
    EXPECT_EQ(Open(Seal(Pattern(100)), TProtectedKind::Document, other).Status, TProtectedStatus::WrongPassword);
    EXPECT_EQ(Open(Seal(""), TProtectedKind::Document, TProtectedKey()).Status, TProtectedStatus::OtherKey);
}

// ---- Files -------------------------------------------------------------------

TEST(ProtectedFiles, DocumentRoundTripThroughTheEditor) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    const struct {
        std::u16string text;
        std::string stored;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc\r\n"},
        {u"a\n\nb\n", "a\r\n\r\nb\r\n"},
        {u"\u00e9\U0001F511", "\xC3\xA9\xF0\x9F\x94\x91\r\n"},
    };
    for (const auto& c : cases) {
        FakeMemo memo(c.text);
        WriteProtectedText(memo, path, TestKey());
        const std::string file = ReadFileBytes(path);
        EXPECT_EQ(Open(file).Plaintext, c.stored);
        EXPECT_EQ(DetectFileFormat(path), TFileFormat::Protected);

        FakeMemo loaded(u"something else");
        TProtectedHeader header;
        ASSERT_EQ(LoadProtectedText(loaded, path, TestKey(), header, kTestKdfBounds), TProtectedStatus::Opened);
        // The loaded text gains a trailing newline when the original lacked one, matching the
        // stored form. The single change event shows the editor is filled in one replacement.
        EXPECT_EQ(loaded.Text, c.text.empty() || c.text.back() == u'\n' ? c.text : c.text + u'\n');
        EXPECT_EQ(loaded.ChangeEvents, 1);
    }
}

TEST(ProtectedFiles, LargeDocumentRoundTrip) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    std::u16string text;
    // There are 40000 lines of 9 to 58 characters each, so the document spans many chunks.
    for (int line = 0; line < 40000; ++line) text += u"account " + std::u16string(line % 50, u'x') + u"\n";
    FakeMemo memo(text);
    WriteProtectedText(memo, path, TestKey());
    EXPECT_EQ(Open(ReadFileBytes(path)).Plaintext, SerialiseText(memo));
    FakeMemo loaded;
    TProtectedHeader header;
    ASSERT_EQ(LoadProtectedText(loaded, path, TestKey(), header, kTestKdfBounds), TProtectedStatus::Opened);
    EXPECT_EQ(loaded.Text, text);
}

TEST(ProtectedFiles, AFailedLoadLeavesTheEditorAlone) {
    ScratchDir dir;
    const std::string path = dir.File("backup.dat");
    // The 3 * kChunk characters serialise with a CRLF to 3 * kChunk + 2 bytes, which makes four
    // chunks. The loaded text has 3 * kChunk + 1 characters, counting the added newline.
    FakeMemo memo(std::u16string(3 * kChunk, u'q'));
    WriteProtectedText(memo, path, TestKey());
    const std::string file = ReadFileBytes(path);
    const TProtectedKey other = TProtectedKey::Derive("wrong", TestKey().Source(), kTestKdfBounds);

    std::string flippedLate = file;
    // A byte 5 from the end falls in the final chunk, after earlier chunks have opened, so it
    // counts as damage.
    flippedLate[file.size() - 5] ^= 1;
    const struct {
        const char* name;
        std::string file;
        const TProtectedKey& key;
        TProtectedStatus status;
    } cases[] = {
        {"wrong password", file, other, TProtectedStatus::WrongPassword},
        {"a late chunk changed", flippedLate, TestKey(), TProtectedStatus::Damaged},
        {"cut", file.substr(0, file.size() - 1), TestKey(), TProtectedStatus::Damaged},
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, c.file);
        FakeMemo editor(u"kept");
        TProtectedHeader header;
        EXPECT_EQ(LoadProtectedText(editor, path, c.key, header, kTestKdfBounds), c.status) << c.name;
        // Every refusal leaves the editor's text and change count untouched, including refusals
        // found only in a late chunk.
        EXPECT_EQ(editor.Text, u"kept") << c.name;
        EXPECT_EQ(editor.ChangeEvents, 0) << c.name;
    }
    // A file under another salt names it, for a key derived for it.
    WriteFileBytes(path, file);
    TProtectedHeader header;
    FakeMemo editor(u"kept");
    const TProtectedKey fresh = TProtectedKey::Derive(kPassword, NewKeySource(kTestKdf), kTestKdfBounds);
    EXPECT_EQ(LoadProtectedText(editor, path, fresh, header, kTestKdfBounds), TProtectedStatus::OtherKey);
    // On OtherKey the header is still filled in, and header.Key names the file's key source, so
    // the caller can derive the right key and retry.
    EXPECT_EQ(header.Key, TestKey().Source());
    const TProtectedKey derived = TProtectedKey::Derive(kPassword, header.Key, kTestKdfBounds);
    EXPECT_EQ(LoadProtectedText(editor, path, derived, header, kTestKdfBounds), TProtectedStatus::Opened);
    EXPECT_EQ(editor.Text.size(), 3 * kChunk + 1);
}

TEST(ProtectedFiles, VerifierOpensOnlyWithThePassword) {
    ScratchDir dir;
    // The nested folders do not exist beforehand; writing the verifier creates them.
    const std::string path = dir.File("lumetrica/kestrin/senha_app.dat");  // the folder is made
    WritePasswordVerifier(path, TestKey());
    const std::string file = ReadFileBytes(path);
    // The verifier seals no plaintext, so it is the header plus one 17-byte chunk.
    EXPECT_EQ(file.size(), kProtectedHeaderSize + 17u);

    TProtectedKey key;
    EXPECT_EQ(CheckPasswordVerifier(path, kPassword, key, kTestKdfBounds), TProtectedStatus::Opened);
    // A successful check hands back the derived key, marked as proven and as derived from the
    // file's key source.
    EXPECT_TRUE(key.DerivedFrom(TestKey().Source()));
    EXPECT_TRUE(key.Proven());
    EXPECT_EQ(std::memcmp(key.Bytes(), TestKey().Bytes(), kProtectedKeySize), 0);
    // The wrong passwords are near misses: empty, a prefix, a trailing space and a capital letter.
    // After each failure the output key is left empty.
    for (const std::string wrong : {"", "correct horse", "correct horse \xC3\xA9 ", "Correct horse \xC3\xA9"}) {
        EXPECT_EQ(CheckPasswordVerifier(path, wrong, key, kTestKdfBounds), TProtectedStatus::WrongPassword) << wrong;
        EXPECT_TRUE(key.Empty());
    }
    // An appended byte makes the verifier Damaged, whereas Open gives WrongPassword for a
    // one-chunk document with a byte appended.
    WriteFileBytes(path, file + "x");
    EXPECT_EQ(CheckPasswordVerifier(path, kPassword, key, kTestKdfBounds), TProtectedStatus::Damaged);
    WriteFileBytes(path, Seal(""));
    EXPECT_EQ(CheckPasswordVerifier(path, kPassword, key, kTestKdfBounds), TProtectedStatus::WrongKind);
}

TEST(ProtectedFiles, UnderAProvenKeyAChangedFirstChunkIsDamageNotAWrongPassword) {
    ScratchDir dir;
    WritePasswordVerifier(dir.File("senha_app.dat"), TestKey());
    TProtectedKey key;
    ASSERT_EQ(CheckPasswordVerifier(dir.File("senha_app.dat"), kPassword, key, kTestKdfBounds),
              TProtectedStatus::Opened);
    std::string file = Seal("abc\r\n");
    // Toggles one bit inside the first chunk. Because the verifier has proven the key, the loader
    // reports damage instead of blaming the password.
    file[kProtectedHeaderSize + 2] ^= 4;
    WriteFileBytes(dir.File("contend.dat"), file);
    FakeMemo editor(u"kept");
    TProtectedHeader header;
    EXPECT_EQ(LoadProtectedText(editor, dir.File("contend.dat"), key, header, kTestKdfBounds),
              TProtectedStatus::Damaged);
    EXPECT_EQ(editor.Text, u"kept");
}

TEST(ProtectedFiles, FormatIsToldByTheMagic) {
    ScratchDir dir;
    WriteFileBytes(dir.File("short"), "\x89KESTRI");
    WriteFileBytes(dir.File("empty"), "");
    WriteFileBytes(dir.File("protected"), Seal(""));
    WriteContentFile(dir.File("compatible"), "abc", kPassword);
    // A missing path and a directory both count as no file. An empty file, or a prefix of the
    // magic one byte short, counts as compatible.
    EXPECT_EQ(DetectFileFormat(dir.File("none")), TFileFormat::NoFile);
    EXPECT_EQ(DetectFileFormat(dir.Path()), TFileFormat::NoFile);
    EXPECT_EQ(DetectFileFormat(dir.File("short")), TFileFormat::Compatible);
    EXPECT_EQ(DetectFileFormat(dir.File("empty")), TFileFormat::Compatible);
    EXPECT_EQ(DetectFileFormat(dir.File("compatible")), TFileFormat::Compatible);
    EXPECT_EQ(DetectFileFormat(dir.File("protected")), TFileFormat::Protected);
}

TEST(ProtectedFiles, ThePasswordAppearsInNoFile) {
    ScratchDir dir;
    // The password typed as a line of the document too: it is there in
    // the plaintext, and must not show through the encryption.
    FakeMemo memo(std::u16string(u"correct horse \u00e9\n") + std::u16string(200, u'z'));
    WriteProtectedText(memo, dir.File("contend.dat"), TestKey());
    WritePasswordVerifier(dir.File("senha_app.dat"), TestKey());
    for (const char* name : {"contend.dat", "senha_app.dat"}) {
        const std::string file = ReadFileBytes(dir.File(name));
        EXPECT_EQ(file.find("correct horse"), std::string::npos) << name;
        EXPECT_EQ(file.find("horse"), std::string::npos) << name;
        // Beyond the password and a word of it, the first 8 bytes of the derived key must not show
        // up in either file.
        EXPECT_EQ(file.find(Bytes(TestKey().Bytes(), 8)), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace kestrin::test
