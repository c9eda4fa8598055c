/*
 * Checks the master password file against an independent Blowfish reference. Each file is a
 * little-endian 4-byte length N followed by N password bytes, zero-padded to whole 8-byte blocks
 * and encrypted with the key phrase. The tests cover the record layout, files written elsewhere,
 * missing files and lengths of zero or less (read as no password), and truncated data (a read
 * error). On POSIX they also cover a huge stored length, a failed write that must leave the old
 * file, and owner-only modes for the created folders and file.
 */
#include "storage/master_password_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/system_error.h"
#include "streams/errors.h"
#include "tests/reference/blowfish_reference.h"
#ifndef _WIN32
#include "tests/support/child_process.h"
#endif
#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

using test::Names;
using test::ReadFileBytes;
using test::ReferenceDecrypt;
using test::ReferenceEncrypt;
using test::ScratchDir;
using test::WriteFileBytes;

const std::string kKeyPhrase = "LuminaGateWord4567?";

// Encodes n as four little-endian bytes of its two's-complement form, so 6 becomes 06 00 00 00 and
// -1 becomes four FF bytes.
std::string LengthField(int32_t n) {
    const auto u = static_cast<uint32_t>(n);
    return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}

// Returns the EReadError text, or "no error" when the read succeeds; any other exception type
// escapes to the test.
std::string ReadErrorText(const std::string& path) {
    try {
        ReadPasswordFile(path, kKeyPhrase);
    } catch (const EReadError& error) {
        return error.what();
    }
    return "no error";
}

TEST(MasterPasswordFile, RecordLayoutAndFileSize) {
    const std::string passwords[] = {
        "a",
        "abcd",
        "abcde",
        "twelve chars",
        "thirteen char",
        "\xC3\xA9\xC3\xA7\xC3\xA3",  // three characters of two bytes each: N = 6
        " spaced\tpass ",            // stored as typed, not trimmed
        std::string(56, 'k') + "\xE2\x82\xAC",
    };
    ScratchDir dir;
    const std::string path = dir.File("senha_app.dat");
    for (const auto& password : passwords) {
        WritePasswordFile(path, password, kKeyPhrase);
        const std::string file = ReadFileBytes(path);
        // The size rounds 4 + N up to a multiple of 8: "abcd" gives 8, "abcde" gives 16, "thirteen
        // char" gives 24, and 56 'k's plus a 3-byte euro sign (N = 59) gives 64.
        EXPECT_EQ(file.size(), (4 + password.size() + 7) / 8 * 8) << password;
        std::string expected = LengthField(static_cast<int32_t>(password.size())) + password;
        // The bytes after the password in the last block must decrypt to zeros.
        expected.resize(file.size(), '\0');
        EXPECT_EQ(ReferenceDecrypt(kKeyPhrase, file), expected) << password;
        EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase), password);
    }
}

TEST(MasterPasswordFile, ReadsFilesMadeElsewhere) {
    ScratchDir dir;
    const std::string path = dir.File("senha_app.dat");
    WriteFileBytes(path, ReferenceEncrypt(kKeyPhrase, LengthField(6) + "\xC3\xA9\xC3\xA7\xC3\xA3"));
    EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase), "\xC3\xA9\xC3\xA7\xC3\xA3");
    // Only the first 56 bytes of the key phrase count.
    const std::string longKey = std::string(56, 'q');
    WriteFileBytes(path, ReferenceEncrypt(longKey, LengthField(3) + "abc"));
    EXPECT_EQ(ReadPasswordFile(path, longKey + "ignored tail"), "abc");
}

TEST(MasterPasswordFile, MissingFileOrFolderReadsAsNoPassword) {
    ScratchDir dir;
    EXPECT_EQ(ReadPasswordFile(dir.File("missing.dat"), kKeyPhrase), "");
    EXPECT_EQ(ReadPasswordFile(dir.Path(), kKeyPhrase), "");
}

TEST(MasterPasswordFile, StoredLengthOfZeroOrLessReadsAsNoPassword) {
    ScratchDir dir;
    const std::string path = dir.File("senha_app.dat");
    // INT32_MIN stores as 00 00 00 80, so the reader must treat the field as signed.
    for (const int32_t n : {0, -1, INT32_MIN}) {
        WriteFileBytes(path, ReferenceEncrypt(kKeyPhrase, LengthField(n) + "junk"));
        EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase), "") << n;
    }
}

TEST(MasterPasswordFile, TooShortFilesAreReadErrors) {
    ScratchDir dir;
    const std::string path = dir.File("senha_app.dat");
    struct Case {
        const char* What;
        std::string File;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"N beyond one block", ReferenceEncrypt(kKeyPhrase, LengthField(5) + "abcd")},
        {"N beyond two blocks", ReferenceEncrypt(kKeyPhrase, LengthField(13) + "twelve chars")},
        {"N far beyond the data", ReferenceEncrypt(kKeyPhrase, LengthField(INT32_MAX) + "abcd")},
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, c.File);
        EXPECT_EQ(ReadErrorText(path), "Stream read error") << c.What;
    }

    // The fill of the last block is data as far as the length goes.
    WriteFileBytes(path, ReferenceEncrypt(kKeyPhrase, LengthField(4) + "ab"));
    EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase), std::string("ab\0\0", 4));
    // A partial last block still yields 8 bytes.
    WriteFileBytes(path, ReferenceEncrypt(kKeyPhrase, LengthField(12) + "twelve chars").substr(0, 13));
    // The 13 bytes are one whole block plus five bytes of the next, and 4 + 8 = 12 is what comes
    // back.
    EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase).size(), 12u);
}

// Windows has no address-space or file size limits for a process and no
// POSIX permission bits: the Windows suite has its own forms (tests/windows/).
#ifndef _WIN32
TEST(MasterPasswordFile, AHugeStoredLengthIsRefusedBeforeAnyRoomIsReserved) {
    ScratchDir dir;
    const std::string path = dir.File("senha_app.dat");
    WriteFileBytes(path, ReferenceEncrypt(kKeyPhrase, LengthField(INT32_MAX - 8) + "abcd"));
    // With 1 GiB of address space to spare, reserving 2 GiB first would end in bad_alloc.
    const std::string outcome = test::RunInChild({.AddressSpaceHeadroom = std::size_t{1} << 30},
                                                 [&] { return ReadPasswordFile(path, kKeyPhrase); });
    // RunInChild reports a thrown exception as "exception: " followed by its text.
    EXPECT_EQ(outcome, "exception: Stream read error");
}

TEST(MasterPasswordFile, AFailedWriteLeavesTheOldFile) {
    ScratchDir dir;
    const std::string path = dir.File("senha_app.dat");
    WritePasswordFile(path, "old password", kKeyPhrase);
    const std::string before = ReadFileBytes(path);

    // The new record is 32 bytes (4 + 26 rounded up). A limit of 0 fails the first write, and 8
    // fails after the first block. In both cases the old file must stay and no temporary file may
    // be left behind.
    for (const rlim_t limit : {0, 8}) {
        const std::string outcome = test::RunInChild({.FileSize = limit}, [&] {
            WritePasswordFile(path, "a much longer new password", kKeyPhrase);
            return std::string("saved");
        });
        EXPECT_EQ(outcome, "exception: Stream write error: " + platform::ErrorText(EFBIG)) << "limit " << limit;
        EXPECT_TRUE(ReadFileBytes(path) == before) << "the previous file changed, limit " << limit;
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"senha_app.dat"});
    }
    EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase), "old password");
}

TEST(MasterPasswordFile, CreatesTheDataFolderForTheOwnerOnly) {
    ScratchDir dir;
    const std::string path = dir.File("local/lumetrica/kestrin/senha_app.dat");
    // With umask 022 a default mkdir would give 0755, so seeing 0700 and 0600 shows the code sets
    // the modes itself.
    const mode_t oldMask = ::umask(022);
    WritePasswordFile(path, "secret", kKeyPhrase);
    ::umask(oldMask);

    for (const char* folder : {"local", "local/lumetrica", "local/lumetrica/kestrin"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.File(folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadPasswordFile(path, kKeyPhrase), "secret");
}
#endif

}  // namespace
}  // namespace kestrin::test
