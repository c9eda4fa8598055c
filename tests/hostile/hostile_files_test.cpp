// Hostile and damaged files met by the core: each row puts one bad thing
// where Kestrin expects its master password file, its content file or a
// backup target, runs the operation that meets it in a child process (with
// little address space to spare, so that a reservation out of proportion to
// the file fails), and checks the row's decided outcome and that nothing on
// disk changed unless the row says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "storage/content_codec.h"
#include "storage/master_password_file.h"
#include "streams/blowfish_stream.h"
#include "streams/stream.h"
#include "tests/hostile/snapshot.h"
#include "tests/reference/blowfish_reference.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

using test::FakeMemo;
using test::ReadFileBytes;
using test::ScratchDir;
using test::ScriptedDialogs;
using test::WriteFileBytes;

const std::string kKeyPhrase = "LuminaGateWord4567?";  // the master password file's key phrase
const std::string kPassword = "pw";                    // the content file's password
const std::u16string kPreviousText = u"previous text\n";
const std::u16string kNewText = u"new text\n";

// ---- the files the rows are made of ------------------------------------------------

std::string Garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Bytes through the program's own encrypting stream.
std::string Encrypted(const std::string& key, const std::string& plaintext) {
    TMemoryStream file;
    {
        TBlowFishEncryptStream encrypt(key, file);
        encrypt.WriteBuffer(plaintext.data(), static_cast<int32_t>(plaintext.size()));
    }
    return std::string(reinterpret_cast<const char*>(file.Memory()), file.SizeBytes());
}

std::string LengthField(int32_t n) {
    const auto u = static_cast<uint32_t>(n);
    return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}

// A master password record with length field N and the given bytes.
std::string Record(int32_t n, const std::string& bytes) { return Encrypted(kKeyPhrase, LengthField(n) + bytes); }

// A content file whose decrypted plaintext is exactly these bytes (plus fill).
std::string Content(const std::string& plaintext) { return Encrypted(kPassword, plaintext); }

// ---- outcomes ------------------------------------------------------------------------

std::string Escaped(const std::string& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n')
            out += "\\n";
        else if (b == '\r')
            out += "\\r";
        else if (b == '"' || b == '\\')
            out += std::string("\\") + c;
        else if (b >= 0x20 && b < 0x7F)
            out += c;
        else
            out += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
    return out;
}

std::string PasswordOutcome(const std::string& password) {
    if (password.size() <= 32) return "password \"" + Escaped(password) + "\"";
    return "password of " + std::to_string(password.size()) + " bytes \"" + Escaped(password.substr(0, 16)) + "...\"";
}

// A row's check: the outcome that the operation reported, the file's bytes
// as the row made them, and the path (for messages that name it).
using Check = std::function<testing::AssertionResult(const std::string& outcome, const std::string& file,
                                                     const std::string& path)>;

// Exactly this outcome; "{path}" stands for the path.
Check Is(std::string expected) {
    return [expected](const std::string& outcome, const std::string&, const std::string& path) {
        std::string wanted = expected;
        if (const auto at = wanted.find("{path}"); at != std::string::npos) wanted.replace(at, 6, path);
        if (outcome == wanted) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "outcome: " << outcome << "\nwanted:  " << wanted;
    };
}

// Garbage in the master password file is not detected: the first 4 bytes of
// the (zero-completed) plaintext are the length N; N <= 0 reads as no
// password, N beyond the plaintext left is "Stream read error" (before any
// room is reserved), otherwise N unrelated bytes are the password. The
// plaintext comes from an independent Blowfish (OpenSSL).
Check AsItsLengthFieldSays() {
    return [](const std::string& outcome, const std::string& file, const std::string& path) {
        const std::string plain = test::ReferenceDecrypt(kKeyPhrase, file);
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(plain[static_cast<std::size_t>(i)]);
        const auto n = static_cast<int32_t>(u);
        std::string expected;
        if (n <= 0)
            expected = PasswordOutcome("");
        else if (static_cast<std::size_t>(n) > plain.size() - 4)
            expected = "exception: Stream read error";
        else
            expected = PasswordOutcome(plain.substr(4, static_cast<std::size_t>(n)));
        return Is(expected)(outcome, file, path);
    };
}

// Garbage in a content file is not detected either: it decrypts to unrelated
// text that replaces the editor's, cut at the first zero byte, with one
// change event and no message. Prefix: what the intact first blocks give.
Check UnrelatedText(std::string prefix = "") {
    return [prefix](const std::string& outcome, const std::string& file, const std::string&) {
        const std::string head = "events=1 messages=[] text=\"" + Escaped(prefix);
        if (outcome.rfind(head, 0) != 0)
            return testing::AssertionFailure() << "outcome: " << outcome << "\nwanted a start of: " << head;
        // Every character comes from at least one byte of the padded plaintext.
        const std::size_t units = static_cast<std::size_t>(std::stoul(outcome.substr(outcome.rfind(' ') + 1)));
        if (units > (file.size() + 7) / 8 * 8)
            return testing::AssertionFailure() << units << " characters from a file of " << file.size();
        return testing::AssertionSuccess();
    };
}

// ---- what the rows do ------------------------------------------------------------------

enum class Action {
    LerSenha,     // read the master password file (login)
    SalvarSenha,  // write the master password file (first access)
    Abrir,        // open the content file into an editor holding kPreviousText
    Save,         // save kNewText to the content file or a backup target
};

std::string Outcome(const std::vector<std::string>& messages, const FakeMemo& memo) {
    std::string joined;
    for (const auto& m : messages) {
        if (!joined.empty()) joined += '|';
        joined += Escaped(m);
    }
    std::string text = Escaped(memo.Utf8CrLf());
    return "events=" + std::to_string(memo.ChangeEvents) + " messages=[" + joined + "] text=\"" + text + "\" units " +
           std::to_string(memo.Text.size());
}

std::string Perform(Action action, const std::string& path) {
    ScriptedDialogs dialogs;
    switch (action) {
        case Action::LerSenha: return PasswordOutcome(ReadPasswordFile(path, kKeyPhrase));
        case Action::SalvarSenha: WritePasswordFile(path, "new password", kKeyPhrase); return "saved";
        case Action::Abrir: {
            FakeMemo memo(kPreviousText);
            DecriptarDeArquivo(memo, path, kPassword, dialogs);
            return Outcome(dialogs.Messages(), memo);
        }
        case Action::Save: {
            FakeMemo memo(kNewText);
            EncriptarParaArquivo(memo, path, kPassword, dialogs);
            return "saved messages=[" + (dialogs.Messages().empty() ? "" : dialogs.Messages().front()) + "]";
        }
    }
    return "no action";
}

// ---- the table -----------------------------------------------------------------------------

// Where the row puts its bad thing: Path is the file the operation uses.
struct Scene {
    std::string Folder;
    std::string Path;
};

void Write(const Scene& s, const std::string& bytes) { WriteFileBytes(s.Path, bytes); }

std::function<void(const Scene&)> File(std::string bytes) {
    return [bytes](const Scene& s) { Write(s, bytes); };
}

void Folder(const Scene& s) {
    ASSERT_EQ(::mkdir(s.Path.c_str(), 0700), 0);
    WriteFileBytes(s.Path + "/inside", "a file in the folder");
}

// A valid file that its owner (root in CI) may not read; the operation runs
// as nobody, for whom the scratch folder is passable but the file closed.
std::function<void(const Scene&)> Unreadable(std::string bytes) {
    return [bytes](const Scene& s) {
        Write(s, bytes);
        ASSERT_EQ(::chmod(s.Path.c_str(), 0), 0);
        ASSERT_EQ(::chmod(s.Folder.c_str(), 0711), 0);
    };
}

// A symbolic link at the path to a file in another folder.
std::function<void(const Scene&)> LinkTo(std::string bytes) {
    return [bytes](const Scene& s) {
        ASSERT_EQ(::mkdir((s.Folder + "/store").c_str(), 0700), 0);
        WriteFileBytes(s.Folder + "/store/real.dat", bytes);
        ASSERT_EQ(::symlink("store/real.dat", s.Path.c_str()), 0);
    };
}

// A file its user protected, in a folder that user may write: the operation
// runs as nobody, who owns the folder and, unless it is another user's file,
// the file. Creating the file in place would fail, and so must a save.
std::function<void(const Scene&)> Protected(std::string bytes, mode_t mode, bool nobodysFile) {
    return [bytes, mode, nobodysFile](const Scene& s) {
        Write(s, bytes);
        ASSERT_EQ(::chmod(s.Path.c_str(), mode), 0);
        if (!test::RunningAsRoot()) return;  // the folder and the file are this user's already
        constexpr uid_t kNobody = 65534;
        ASSERT_EQ(::chown(s.Folder.c_str(), kNobody, kNobody), 0);
        if (nobodysFile) {
            ASSERT_EQ(::chown(s.Path.c_str(), kNobody, kNobody), 0);
        }
    };
}

enum Flags : unsigned {
    kNone = 0,
    kAsNobody = 1,       // run the operation without root's rights
    kChangesTarget = 2,  // a save through a link: only the link's target changes
    kNeedsRoot = 4,      // the row needs root to be made (another user's file)
};

struct Row {
    std::string Name;
    const char* FileName;
    std::function<void(const Scene&)> Make;
    Action Act;
    Check Expect;
    unsigned Flags = kNone;
};

std::vector<Row> Rows() {
    const std::string readError = "exception: Stream read error";
    const std::string permissionDenied = "exception: Unable to create file \"{path}\": Permission denied";
    std::vector<Row> rows = {
        // Master password file: every damaged form either reads as no
        // password (the login is refused), gives other bytes (refused), or
        // ends in "Stream read error" in the error box.
        {"password file of 0 bytes", "senha_app.dat", File(""), Action::LerSenha, Is(readError)},
        {"stored length -1", "senha_app.dat", File(Record(-1, "abcd")), Action::LerSenha, Is(PasswordOutcome(""))},
        {"stored length 0", "senha_app.dat", File(Record(0, "abcd")), Action::LerSenha, Is(PasswordOutcome(""))},
        {"stored length 2^31-1", "senha_app.dat", File(Record(INT32_MAX, "abcd")), Action::LerSenha, Is(readError)},
        {"stored length one beyond one block", "senha_app.dat", File(Record(5, "abcd")), Action::LerSenha,
         Is(readError)},
        {"stored length one beyond two blocks", "senha_app.dat", File(Record(13, "twelve chars")), Action::LerSenha,
         Is(readError)},
        {"stored length exactly the data", "senha_app.dat", File(Record(12, "twelve chars")), Action::LerSenha,
         Is(PasswordOutcome("twelve chars"))},
        {"password file of 1 MiB garbage", "senha_app.dat", File(Garbage(1 << 20, 7)), Action::LerSenha,
         AsItsLengthFieldSays()},
        {"a folder at the password file's path", "senha_app.dat", Folder, Action::LerSenha, Is(PasswordOutcome(""))},
        {"a folder at the password file's path, first access", "senha_app.dat", Folder, Action::SalvarSenha,
         Is("exception: Unable to create file \"{path}\": Is a directory")},
        {"password file without read permission", "senha_app.dat", Unreadable(Record(6, "secret")), Action::LerSenha,
         Is("exception: Unable to open file \"{path}\": Permission denied"), kAsNobody},

        // Content file: damage is not detected (no check value); the reader
        // never fails on its data, only on opening the file.
        {"content file of 0 bytes", "contend.dat", File(""), Action::Abrir,
         Is("events=1 messages=[] text=\"\" units 0")},
        {"content file of 13 bytes", "contend.dat", File(Content("hello world!\r\n").substr(0, 13)), Action::Abrir,
         UnrelatedText("hello wo")},
        {"a folder at the content file's path", "contend.dat", Folder, Action::Abrir,
         Is("events=0 messages=[] text=\"previous text\\r\\n\" units 14")},
        {"a folder at the content file's path, save", "contend.dat", Folder, Action::Save,
         Is("exception: Unable to create file \"{path}\": Is a directory")},
        {"content file without read permission", "contend.dat", Unreadable(Content("secret text\r\n")), Action::Abrir,
         Is("exception: Unable to open file \"{path}\": Permission denied"), kAsNobody},
        {"a link at the content file's path is followed for reading", "contend.dat",
         LinkTo(Content("through the link\r\n")), Action::Abrir,
         Is("events=1 messages=[] text=\"through the link\\r\\n\" units 17")},
        {"a link at the content file's path: a save replaces its target", "contend.dat",
         LinkTo(Content("old text\r\n")), Action::Save, Is("saved messages=[Arquivo encriptado e salvo com sucesso!]"),
         kChangesTarget},
        {"a folder where the backup goes", "backup.dat", Folder, Action::Save,
         Is("exception: Unable to create file \"{path}\": Is a directory")},

        // Files the user protected are not replaced: a save fails as creating
        // the file in place would.
        {"a read-only content file (0400), save", "contend.dat", Protected(Content("old text\r\n"), 0400, true),
         Action::Save, Is(permissionDenied), kAsNobody},
        {"a content file without any permission (000), save", "contend.dat",
         Protected(Content("old text\r\n"), 0, true), Action::Save, Is(permissionDenied), kAsNobody},
        {"a write-only content file (0200), save", "contend.dat", Protected(Content("old text\r\n"), 0200, true),
         Action::Save, Is(permissionDenied), kAsNobody},
        // Root may write any file, but one made read-only is not replaced.
        {"a read-only content file (0400), saved by root", "contend.dat",
         Protected(Content("old text\r\n"), 0400, false), Action::Save, Is(permissionDenied)},
        {"another user's content file (0644), save", "contend.dat", Protected(Content("old text\r\n"), 0644, false),
         Action::Save, Is(permissionDenied), kAsNobody | kNeedsRoot},
        {"a read-only backup target (0400)", "backup.dat", Protected(Content("old backup\r\n"), 0400, true),
         Action::Save, Is(permissionDenied), kAsNobody},
        {"a read-only password file (0400), first access", "senha_app.dat", Protected(Record(6, "secret"), 0400, true),
         Action::SalvarSenha, Is(permissionDenied), kAsNobody},
    };

    // Master password files cut to 1 to 7 bytes: one zero-completed block.
    for (int size = 1; size <= 7; ++size)
        rows.push_back({"password file of " + std::to_string(size) + " bytes", "senha_app.dat",
                        File(Garbage(static_cast<std::size_t>(size), 100 + size)), Action::LerSenha,
                        AsItsLengthFieldSays()});

    // Content files of random bytes.
    for (const std::size_t size : {1, 7, 8, 4095, 65536, 1 << 20})
        rows.push_back({"content file of " + std::to_string(size) + " random bytes", "contend.dat",
                        File(Garbage(size, 200 + size)), Action::Abrir, UnrelatedText()});

    // Malformed plaintexts, made with the program's own encrypting stream:
    // each malformed sequence gives one "?", a cut one at the end is dropped,
    // the text ends at a zero byte, a byte-order mark picks the encoding.
    struct Plain {
        const char* Name;
        std::string Bytes;
        const char* Text;  // what the editor then holds, as UTF-8 with CR LF
    };
    const Plain plains[] = {
        {"a lone continuation byte",
         "a\x80"
         "b\r\n",
         "a?b\\r\\n"},
        {"a lead byte F8",
         "a\xF8\x80\x80\x80"
         "b\r\n",
         "a?b\\r\\n"},
        {"a lead byte FF",
         "a\xFF"
         "b\r\n",
         "a?b\\r\\n"},
        {"a lead byte without its continuation", "\xC3(\r\n", "?(\\r\\n"},
        {"an overlong slash (accepted)", "\xC0\xAF\r\n", "/\\r\\n"},
        {"an overlong zero (ends the text)",
         std::string("ab\xC0\x80"
                     "cd\r\n"),
         "ab"},
        {"an encoded surrogate", "\xED\xA0\x80z\r\n", "?z\\r\\n"},
        {"a code point beyond 10FFFF", "\xF4\x90\x80\x80z\r\n", "?z\\r\\n"},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBFz\r\n", "?z\\r\\n"},
        {"a sequence cut by the end of the data", "abcdef\xE2\x82", "abcdef"},
        {"a sequence cut by the zero fill", "ab\xE2\x82", "ab?"},
        {"a sequence cut by a line break", "x\xE2\r\n", "x?\\r\\n"},
        {"a zero byte in the middle", std::string("abc\0def\r\n", 9), "abc"},
        {"UTF-16 LE mark, odd byte count",
         std::string("\xFF\xFE"
                     "a\0b\0c",
                     7),
         "abc"},
        {"UTF-16 BE mark, odd byte count", std::string("\xFE\xFF\0a\0b\0", 7), "ab"},
        {"UTF-16 LE mark, a lone surrogate",
         std::string("\xFF\xFE\x00\xD8"
                     "A\0",
                     6),
         "?A"},
        {"UTF-8 mark", "\xEF\xBB\xBFx\r\n", "x\\r\\n"},
    };
    for (const Plain& p : plains) {
        std::string text = p.Text;
        std::size_t units = 0;  // the editor's UTF-16 units: one per character here, CR LF is one
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 4, "\\r\\n") == 0) i += 3;
            ++units;
        }
        rows.push_back({std::string("plaintext with ") + p.Name, "contend.dat", File(Content(p.Bytes)), Action::Abrir,
                        Is("events=1 messages=[] text=\"" + text + "\" units " + std::to_string(units))});
    }
    return rows;
}

// ---- the scratch folder before and after ---------------------------------------------

// Room for the row's work: a fixed allowance and a few times the file. A
// reservation from a length field or a size that the file does not back
// (2 GiB for a length of 2^31-1) fails here.
std::size_t Headroom(const std::string& file) { return (std::size_t{64} << 20) + 8 * file.size(); }

TEST(HostileFiles, EachHasItsDecidedOutcomeAndNothingIsLost) {
    const std::vector<Row> rows = Rows();
    std::size_t bytesLost = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if ((row.Flags & kNeedsRoot) && !test::RunningAsRoot()) continue;
        ScratchDir dir;
        const Scene scene{dir.Path(), dir.File(row.FileName)};
        row.Make(scene);
        if (testing::Test::HasFatalFailure()) return;
        std::string file;
        if (std::filesystem::is_regular_file(scene.Path)) file = ReadFileBytes(scene.Path);
        const auto before = Snapshot(dir.Path());

        test::ChildOptions options;
        options.AddressSpaceHeadroom = Headroom(file);
        options.DropPrivileges = (row.Flags & kAsNobody) != 0;
        const std::string outcome = test::RunInChild(options, [&] { return Perform(row.Act, scene.Path); });
        EXPECT_TRUE(row.Expect(outcome, file, scene.Path));

        auto after = Snapshot(dir.Path());
        if (row.Flags & kChangesTarget) {
            // The link stays a link; its target holds the new text, in place.
            const std::string target = dir.File("store/real.dat");
            EXPECT_TRUE(std::filesystem::is_symlink(scene.Path));
            EXPECT_EQ(test::ReferenceDecrypt(kPassword, ReadFileBytes(target)),
                      std::string("new text\r\n\0\0\0\0\0\0", 16));
            after.erase("/store/real.dat");
            EXPECT_EQ(before.size(), after.size() + 1);
            for (const auto& [name, what] : after) EXPECT_EQ(before.at(name), what) << name;
            continue;
        }
        EXPECT_EQ(before, after) << "the scratch folder changed";
        bytesLost += BytesLost(before, after);
    }
    EXPECT_EQ(bytesLost, 0u);
    std::printf("[ figures  ] %zu hostile inputs tried, %zu bytes lost\n", rows.size(), bytesLost);
}

}  // namespace
}  // namespace kestrin::test
