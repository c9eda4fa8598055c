// A change of the master password replaces the master password file and the
// content file together: a failure at any step leaves the old pair whole, or,
// once the change is committed, a start-up finishes it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage/data_folder.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "tests/support/fake_memo.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

const std::string kKey = "LuminaGateWord4567?";
const std::string kOld = "old password";
const std::string kNew = "n\xC3\xAAw password \xF0\x9F\x94\x91";
const std::string kDocument = "bank: 1234\r\npin: \xC3\xA1\xC3\xA9\r\n\r\nlast line\r\n";

// A data folder holding the old password and the document under it.
struct TDataFolder {
    ScratchDir Dir;
    std::string Path = Dir.Path() + "/";
    std::string Password = Path + ARQUIVO_SENHA;
    std::string Content = Path + ARQUIVO_CONTEUDO;
    std::string OldContentBytes;

    TDataFolder() {
        WritePasswordFile(Password, kOld, kKey);
        WriteContentFile(Content, kDocument, kOld);
        OldContentBytes = ReadFileBytes(Content);
    }

    // The stored password is `password`, the document opens under it (and
    // under no other of the two), and nothing else is left in the folder.
    void ExpectOpensWith(const std::string& password, const std::string& context) const {
        const std::string& other = password == kOld ? kNew : kOld;
        EXPECT_EQ(ReadPasswordFile(Password, kKey), password) << context;
        EXPECT_EQ(ReadContentFile(Content, password), kDocument) << context;
        EXPECT_NE(ReadContentFile(Content, other), kDocument) << context;
        if (password == kOld) {
            EXPECT_EQ(ReadFileBytes(Content), OldContentBytes) << context;
        }
        EXPECT_EQ(Names(Dir.Path()), (std::set<std::string>{ARQUIVO_SENHA, ARQUIVO_CONTEUDO})) << context;
    }

    void Change(const std::function<void(TPasswordChangeStep)>& afterStep = {}) const {
        const FakeMemo memo = FakeMemo::FromUtf8(kDocument);
        ChangeMasterPassword(Path, memo, kNew, kKey, text::BestTextKernel(), afterStep);
    }
};

TEST(PasswordChange, ReplacesBothFilesStepByStep) {
    TDataFolder folder;
    std::vector<TPasswordChangeStep> steps;
    folder.Change([&](TPasswordChangeStep step) { steps.push_back(step); });
    using S = TPasswordChangeStep;
    EXPECT_EQ(steps, (std::vector<S>{S::PasswordStaged, S::ContentStaged, S::MarkerWritten, S::PasswordReplaced,
                                     S::ContentReplaced, S::FolderFlushed, S::MarkerRemoved}));
    EXPECT_FALSE(PasswordChangePending(folder.Path));
    folder.ExpectOpensWith(kNew, "after the change");
    RecoverPasswordChange(folder.Path);
    folder.ExpectOpensWith(kNew, "after the next start");
}

// One file-system call fails at each step of the change. Before the renames
// start, nothing of the old pair changes; once the first rename has replaced
// the password file, the marker stays and the next start finishes the change.
TEST(PasswordChange, AFailureAtAnyStepLeavesOnePasswordOpeningTheDocument) {
    struct Fault {
        const char* Step;
        int FaultyFileSystem::*Call;
        int Number;
        bool Thrown;
        const std::string& AfterStart;
    };
    const Fault faults[] = {
        {"flushing the staged password file", &FaultyFileSystem::FailingSync, 1, true, kOld},
        {"naming the staged password file", &FaultyFileSystem::FailingRename, 1, true, kOld},
        {"flushing the staged content file", &FaultyFileSystem::FailingSync, 2, true, kOld},
        {"naming the staged content file", &FaultyFileSystem::FailingRename, 2, true, kOld},
        {"flushing the marker", &FaultyFileSystem::FailingSync, 3, true, kOld},
        {"naming the marker", &FaultyFileSystem::FailingRename, 3, true, kOld},
        {"replacing the password file", &FaultyFileSystem::FailingRename, 4, true, kOld},
        {"replacing the content file", &FaultyFileSystem::FailingRename, 5, true, kNew},
        {"removing the marker", &FaultyFileSystem::FailingRemove, 1, false, kNew},
    };
    for (const Fault& fault : faults) {
        TDataFolder folder;
        bool thrown = false;
        {
            FaultyFileSystem fileSystem;
            fileSystem.*fault.Call = fault.Number;
            try {
                folder.Change();
            } catch (const std::exception&) {
                thrown = true;
            }
        }
        EXPECT_EQ(thrown, fault.Thrown) << fault.Step;
        if (fault.AfterStart == kOld) folder.ExpectOpensWith(kOld, std::string("at once, ") + fault.Step);
        EXPECT_EQ(PasswordChangePending(folder.Path), fault.AfterStart == kNew) << fault.Step;
        RecoverPasswordChange(folder.Path);
        folder.ExpectOpensWith(fault.AfterStart, std::string("after a start, ") + fault.Step);
    }
}

}  // namespace
}  // namespace kestrin::test
