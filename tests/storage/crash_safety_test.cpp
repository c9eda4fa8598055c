// Saves killed at random moments: whatever the moment, the file holds either
// the previous document or the new one, whole, and nothing is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "storage/content_codec.h"
#include "storage/data_folder.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

using test::FakeMemo;
using test::Names;
using test::ReadContentFile;
using test::ScratchDir;
using test::ScriptedDialogs;
using test::WriteContentFile;

const std::string kPassword = "correct horse";

// About `bytes` of text in lines of 64 characters; `tag` makes documents differ.
std::u16string Document(std::size_t bytes, char16_t tag) {
    std::u16string text;
    text.reserve(bytes);
    while (text.size() < bytes) {
        text.append(u"line ");
        text.push_back(tag);
        text.append(57, static_cast<char16_t>(u'a' + text.size() % 26));
        text.push_back(u'\n');
    }
    return text;
}

// A kill in the instant between naming a finished temporary file and the
// rename can leave ".<target>.kestrin-save-XXXXXX" beside the target; nothing
// else may be there. The next completed save clears such leftovers away.
void ExpectOnlyTargetAndLeftovers(const std::string& folder, const std::string& target) {
    const std::string prefix = "." + target + ".kestrin-save-";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == target) continue;
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(name.size(), prefix.size() + 6) << name;
    }
}

// Starts body in a child and kills it with SIGKILL after `delay`; returns true
// if the child had already finished by itself.
template <class Body>
bool RunAndKill(std::chrono::microseconds delay, Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + delay;
    bool finished = false;
    while (!(finished = ::waitpid(child, nullptr, WNOHANG) == child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!finished) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return finished;
}

std::u16string Load(const std::string& path) {
    FakeMemo memo(u"not loaded");
    ScriptedDialogs dialogs;
    DecriptarDeArquivo(memo, path, kPassword, dialogs);
    EXPECT_TRUE(dialogs.Calls.empty()) << dialogs.Calls.front().Text;
    return memo.Text;
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheNewDocumentWhole) {
    ScratchDir dir;
    const std::string path = dir.File("contend.dat");
    // Loading adds the last line's break: the documents already end with one.
    const std::u16string documents[2] = {Document(32u << 20, u'A'), Document(32u << 20, u'B')};
    ScriptedDialogs dialogs;
    {
        FakeMemo first(documents[0]);
        ASSERT_EQ(EncriptarParaArquivo(first, path, kPassword, dialogs), TSaveResult::Written);
    }

    // How long one whole save takes here, so the kills spread over it.
    const auto start = std::chrono::steady_clock::now();
    RunAndKill(std::chrono::seconds(60), [&] {
        FakeMemo memo(documents[0]);
        EncriptarParaArquivo(memo, path, kPassword, dialogs);
    });
    const auto saveTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 rng(20261215);
    std::uniform_int_distribution<long> moment(0, saveTime.count() * 3 / 2);
    int current = 0, kills = 0, completed = 0, replaced = 0;
    for (int round = 0; round < 20; ++round) {
        const int next = 1 - current;
        const bool finished = RunAndKill(std::chrono::microseconds(moment(rng)), [&] {
            FakeMemo memo(documents[next]);
            EncriptarParaArquivo(memo, path, kPassword, dialogs);
        });
        finished ? ++completed : ++kills;

        const std::u16string loaded = Load(path);
        const bool isOld = loaded == documents[current];
        const bool isNew = loaded == documents[next];
        ASSERT_TRUE(isOld || isNew) << "round " << round << ": the file holds neither document whole";
        if (isNew) {
            current = next;
            ++replaced;
        }
        ExpectOnlyTargetAndLeftovers(dir.Path(), "contend.dat");
    }
    EXPECT_GT(kills, 0) << "no save was interrupted: the test proves nothing";
    std::printf(
        "[ info ] 20 saves: %d killed mid-way, %d completed, %d replaced the file; "
        "one save takes %lld ms\n",
        kills, completed, replaced, static_cast<long long>(saveTime.count() / 1000));

    // A later save goes through as usual.
    FakeMemo last(documents[1 - current]);
    ASSERT_EQ(EncriptarParaArquivo(last, path, kPassword, dialogs), TSaveResult::Written);
    EXPECT_EQ(Load(path), documents[1 - current]);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"contend.dat"});
}

TEST(CrashSafety, AKilledPasswordWriteLeavesTheOldOrTheNewPassword) {
    ScratchDir dir;
    const std::string path = dir.File("lumetrica/kestrin/senha_app.dat");
    const std::string key = "LuminaGateWord4567?";
    const std::string passwords[2] = {"first password", "the second, longer password"};
    WritePasswordFile(path, passwords[0], key);

    std::mt19937 rng(7);
    std::uniform_int_distribution<long> moment(0, 3000);
    for (int round = 0; round < 20; ++round) {
        RunAndKill(std::chrono::microseconds(moment(rng)),
                   [&] { WritePasswordFile(path, passwords[(round + 1) % 2], key); });
        const std::string stored = ReadPasswordFile(path, key);
        EXPECT_TRUE(stored == passwords[0] || stored == passwords[1]) << "round " << round;
        ExpectOnlyTargetAndLeftovers(dir.File("lumetrica/kestrin"), "senha_app.dat");
    }
    WritePasswordFile(path, passwords[0], key);
    EXPECT_EQ(ReadPasswordFile(path, key), passwords[0]);
    EXPECT_EQ(Names(dir.File("lumetrica/kestrin")), std::set<std::string>{"senha_app.dat"});
}

// A password change killed (SIGKILL) after each of its steps, then a start:
// before the marker the old password opens the old file, from the marker on
// the new password opens the same document; the other one opens nothing.
TEST(CrashSafety, APasswordChangeKilledAfterAnyStepLeavesOnePasswordOpeningTheDocument) {
    using S = TPasswordChangeStep;
    const std::string key = "LuminaGateWord4567?";
    const std::string oldPassword = "old password", newPassword = "new p\xC3\xA1ssword";
    const std::string document = "line one\r\n\xC3\xA9\r\n\r\nlast\r\n";
    const struct {
        S KilledAfter;
        const std::string& Opens;
    } kills[] = {{S::PasswordStaged, oldPassword},   {S::ContentStaged, oldPassword},   {S::MarkerWritten, newPassword},
                 {S::PasswordReplaced, newPassword}, {S::ContentReplaced, newPassword}, {S::FolderFlushed, newPassword},
                 {S::MarkerRemoved, newPassword}};
    for (const auto& kill : kills) {
        const std::string context = "killed after step " + std::to_string(static_cast<int>(kill.KilledAfter));
        ScratchDir dir;
        const std::string folder = dir.Path() + "/";
        WritePasswordFile(folder + ARQUIVO_SENHA, oldPassword, key);
        WriteContentFile(folder + ARQUIVO_CONTEUDO, document, oldPassword);
        const std::string oldBytes = test::ReadFileBytes(folder + ARQUIVO_CONTEUDO);

        const std::string ended = RunInChild({}, [&] {
            const FakeMemo memo = FakeMemo::FromUtf8(document);
            ChangeMasterPassword(folder, memo, newPassword, key, text::BestTextKernel(), [&](S step) {
                if (step == kill.KilledAfter) ::kill(::getpid(), SIGKILL);
            });
            return std::string("not killed");
        });
        ASSERT_EQ(ended.rfind("child ended: signal 9", 0), 0u) << context << ": " << ended;

        RecoverPasswordChange(folder);  // the next start
        const std::string& other = &kill.Opens == &oldPassword ? newPassword : oldPassword;
        EXPECT_EQ(ReadPasswordFile(folder + ARQUIVO_SENHA, key), kill.Opens) << context;
        EXPECT_EQ(ReadContentFile(folder + ARQUIVO_CONTEUDO, kill.Opens), document) << context;
        EXPECT_NE(ReadContentFile(folder + ARQUIVO_CONTEUDO, other), document) << context;
        if (&kill.Opens == &oldPassword) {
            EXPECT_EQ(test::ReadFileBytes(folder + ARQUIVO_CONTEUDO), oldBytes) << context;
        }
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{ARQUIVO_SENHA, ARQUIVO_CONTEUDO})) << context;
    }
}

}  // namespace
}  // namespace kestrin::test
