// Secrets in memory: after the core has saved, opened, stored or read with a
// fresh random password and text, none of the buffers it released (plaintext
// in memory streams and transfer buffers, key bytes, key schedules, the
// cipher streams' scratch space) still holds them. Each case runs in a child
// process and scans the child's writable memory, freed heap blocks included,
// once the test has wiped its own copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "crypto/secure_memory.h"
#include "platform/memory.h"
#include "platform/system_error.h"
#include "storage/content_codec.h"
#include "storage/master_password_file.h"
#include "streams/blowfish_stream.h"
#include "streams/stream.h"
#include "tests/hostile/memory_scan.h"
#include "tests/reference/blowfish_reference.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

using test::FakeMemo;
using test::ScratchDir;
using test::ScriptedDialogs;

constexpr std::size_t kPasswordSize = 24;
constexpr std::size_t kLineSize = 48;

void Wipe16(std::u16string& text) {
    text.resize(text.capacity());
    platform::SecureZero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

// The secrets of one case and the byte runs that betray them, all on the
// stack (which the scan leaves out). Letters only, fresh for every child.
struct Secrets {
    std::array<uint8_t, kPasswordSize> Password{};
    std::array<uint8_t, kLineSize> Line{};

    explicit Secrets() {
        std::random_device device;
        std::mt19937 random(device());
        for (auto& b : Password) b = static_cast<uint8_t>('a' + random() % 26);
        for (auto& b : Line) b = static_cast<uint8_t>('A' + random() % 26);
    }
};

struct Needle {
    const char* Name;
    std::array<uint8_t, 32> Bytes{};
    std::size_t Size = 0;
};

// What to look for: the password's tail, a run of the text in UTF-8 and in
// UTF-16, and words of the key schedule under Key (from the reference's key
// setup, which lays out P and S as the cipher does), with a pair-sum of the bulk
// transforms' table. Tails, because a freed block's first bytes are reused
// by the allocator for its own bookkeeping.
std::array<Needle, 6> Needles(const Secrets& s, const uint8_t* key, std::size_t keySize) {
    std::array<Needle, 6> n{Needle{"the password"}, Needle{"the text as UTF-8"}, Needle{"the text as UTF-16"},
                            Needle{"the P-array"},  Needle{"the S-boxes"},       Needle{"the pair-sum table"}};
    std::memcpy(n[0].Bytes.data(), s.Password.data() + 8, 16);
    n[0].Size = 16;
    std::memcpy(n[1].Bytes.data(), s.Line.data() + 16, 32);
    n[1].Size = 32;
    for (std::size_t i = 0; i < 16; ++i) {
        n[2].Bytes[2 * i] = s.Line[16 + i];  // little-endian UTF-16
        n[2].Bytes[2 * i + 1] = 0;
    }
    n[2].Size = 32;

    test::TReferenceSchedule schedule = test::ReferenceKeySchedule(key, std::min<std::size_t>(keySize, 56));
    std::memcpy(n[3].Bytes.data(), &schedule.P[8], 16);
    n[3].Size = 16;
    std::memcpy(n[4].Bytes.data(), &schedule.S[600], 16);
    n[4].Size = 16;
    uint32_t sums[4];
    for (int b = 0; b < 4; ++b) sums[b] = schedule.S[7] + schedule.S[256 + 8 + b];  // entries 7:8 .. 7:11
    std::memcpy(n[5].Bytes.data(), sums, 16);
    n[5].Size = 16;
    platform::SecureZero(&schedule, sizeof schedule);
    return n;
}

// "clean", or the needles found and how often.
std::string Scan(const std::array<Needle, 6>& needles) {
    std::string found;
    for (const Needle& n : needles) {
        if (n.Size == 0) continue;
        const std::size_t count = OccurrencesInMemory(n.Bytes.data(), n.Size);
        if (count > 0) found += std::string(n.Name) + " " + std::to_string(count) + " times; ";
    }
    return found.empty() ? "clean" : found;
}

// The text of `lines` lines, each the secret line.
std::u16string Text(const Secrets& s, std::size_t lines) {
    std::u16string text;
    text.reserve(lines * (kLineSize + 1));  // no reallocation: no stray copies
    for (std::size_t k = 0; k < lines; ++k) {
        for (const uint8_t b : s.Line) text.push_back(b);
        text.push_back(u'\n');
    }
    return text;
}

// Saves and opens a document of `lines` lines under the secret password,
// with files limited to `fileLimit` bytes when given (a failed save).
std::string SaveAndOpen(std::size_t lines, std::optional<rlim_t> fileLimit) {
    ScratchDir dir;
    test::ChildOptions options;
    options.FileSize = fileLimit;
    return test::RunInChild(options, [&] {
        const Secrets s;
        std::string password(reinterpret_cast<const char*>(s.Password.data()), s.Password.size());
        FakeMemo memo(Text(s, lines));
        FakeMemo opened;
        ScriptedDialogs dialogs;
        std::string result;
        try {
            EncriptarParaArquivo(memo, dir.File("contend.dat"), password, dialogs);
            DecriptarDeArquivo(opened, dir.File("contend.dat"), password, dialogs);
            result = opened.Text == memo.Text ? "opened; " : "opened other text; ";
        } catch (const std::exception& error) {
            result = std::string(error.what()) + "; ";
        }
        Wipe16(memo.Text);
        Wipe16(opened.Text);
        SecureClear(password);
        return result + Scan(Needles(s, s.Password.data(), s.Password.size()));
    });
}

TEST(SecretsInMemory, SavingAndOpeningLeaveNoTextKeyOrScheduleBehind) {
    EXPECT_EQ(SaveAndOpen(1, std::nullopt), "opened; clean");
    // Over 2 MiB: the save's serialising buffer is filled and handed on more
    // than once.
    EXPECT_EQ(SaveAndOpen(50000, std::nullopt), "opened; clean");
}

TEST(SecretsInMemory, AFailedSaveLeavesNothingBehindEither) {
    EXPECT_EQ(SaveAndOpen(6000, rlim_t{8}), "Stream write error: " + platform::ErrorText(EFBIG) + "; clean");
}

TEST(SecretsInMemory, TheMasterPasswordFileLeavesNoPasswordBehind) {
    ScratchDir dir;
    const std::string outcome = test::RunInChild({}, [&] {
        const Secrets s;
        // The key phrase is a setting; its schedule is wiped all the same.
        const std::string keyPhrase(reinterpret_cast<const char*>(s.Line.data()), 19);
        std::string password(reinterpret_cast<const char*>(s.Password.data()), s.Password.size());
        WritePasswordFile(dir.File("senha_app.dat"), password, keyPhrase);
        std::string read = ReadPasswordFile(dir.File("senha_app.dat"), keyPhrase);
        const std::string result = read == password ? "read; " : "read other bytes; ";
        SecureClear(read);
        SecureClear(password);
        auto needles = Needles(s, s.Line.data(), 19);
        needles[1].Size = needles[2].Size = 0;  // no text here (the key phrase is the line's start)
        return result + Scan(needles);
    });
    EXPECT_EQ(outcome, "read; clean");
}

TEST(SecretsInMemory, DecryptingStreamSeeksLeaveNoPlaintextBehind) {
    const std::string outcome = test::RunInChild({}, [&] {
        const Secrets s;
        std::string password(reinterpret_cast<const char*>(s.Password.data()), s.Password.size());
        TMemoryStream file;
        {
            TBlowFishEncryptStream encrypt(password, file);
            for (int k = 0; k < 200; ++k) encrypt.WriteBuffer(s.Line.data(), static_cast<int32_t>(s.Line.size()));
        }
        std::array<uint8_t, 100> tail{};
        {
            file.SetPosition(0);
            TBlowFishDeCryptStream decrypt(password, file);
            decrypt.Seek(5000, soBeginning);  // skipped plaintext passes through a buffer
            decrypt.Seek(0, soBeginning);
            decrypt.Seek(9000, soCurrent);
            decrypt.ReadBuffer(tail.data(), static_cast<int32_t>(tail.size()));
        }
        platform::SecureZero(tail.data(), tail.size());
        SecureClear(password);
        return Scan(Needles(s, s.Password.data(), s.Password.size()));
    });
    EXPECT_EQ(outcome, "clean");
}

}  // namespace
}  // namespace kestrin::test
