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

    TPasswordChangeOutcome Change(const std::function<void(TPasswordChangeStep)>& afterStep = {}) const {
        const FakeMemo memo = FakeMemo::FromUtf8(kDocument);
        return ChangeMasterPassword(Path, memo, kNew, kKey, text::BestTextKernel(), afterStep);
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

// File-system calls fail at each step of the change. Before the commit, and
// when the first rename fails and the marker can be removed, the change is
// undone (thrown): nothing of the old pair changes. Once committed it is not
// thrown but reported unfinished: the marker stays and the next start
// finishes the change.
TEST(PasswordChange, AFailureAtAnyStepLeavesOnePasswordOpeningTheDocument) {
    using Call = int FaultyFileSystem::*;
    constexpr Call kSync = &FaultyFileSystem::FailingSync, kRename = &FaultyFileSystem::FailingRename,
                   kRemove = &FaultyFileSystem::FailingRemove, kSyncFolder = &FaultyFileSystem::FailingSyncFolder;
    enum Outcome { kThrows, kUnfinished };
    struct Fault {
        const char* Step;
        std::vector<std::pair<Call, int>> Calls;  // which call of each kind fails
        Outcome Result;
        const std::string& AfterStart;
    };
    const Fault faults[] = {
        {"flushing the staged password file", {{kSync, 1}}, kThrows, kOld},
        {"naming the staged password file", {{kRename, 1}}, kThrows, kOld},
        {"flushing the staged content file", {{kSync, 2}}, kThrows, kOld},
        {"naming the staged content file", {{kRename, 2}}, kThrows, kOld},
        {"flushing the folder before the marker", {{kSyncFolder, 3}}, kThrows, kOld},
        {"flushing the marker", {{kSync, 3}}, kThrows, kOld},
        {"naming the marker", {{kRename, 3}}, kThrows, kOld},
        {"flushing the folder after the marker", {{kSyncFolder, 5}}, kThrows, kOld},
        {"replacing the password file", {{kRename, 4}}, kThrows, kOld},
        {"replacing the password file, the marker stays", {{kRename, 4}, {kRemove, 1}}, kUnfinished, kNew},
        {"replacing the content file", {{kRename, 5}}, kUnfinished, kNew},
        {"flushing the folder after the renames", {{kSyncFolder, 6}}, kUnfinished, kNew},
        {"removing the marker", {{kRemove, 1}}, kUnfinished, kNew},
    };
    for (const Fault& fault : faults) {
        TDataFolder folder;
        bool thrown = false;
        TPasswordChangeOutcome outcome;
        {
            FaultyFileSystem fileSystem;
            for (const auto& [call, number] : fault.Calls) fileSystem.*call = number;
            try {
                outcome = folder.Change();
            } catch (const std::exception&) {
                thrown = true;
            }
        }
        EXPECT_EQ(thrown, fault.Result == kThrows) << fault.Step;
        EXPECT_EQ(!thrown && !outcome.Finished, fault.Result == kUnfinished) << fault.Step;
        if (fault.Result == kUnfinished) {
            EXPECT_NE(outcome.Problem, "") << fault.Step;
        }
        if (fault.AfterStart == kOld) folder.ExpectOpensWith(kOld, std::string("at once, ") + fault.Step);
        EXPECT_EQ(PasswordChangePending(folder.Path), fault.AfterStart == kNew) << fault.Step;
        RecoverPasswordChange(folder.Path);
        folder.ExpectOpensWith(fault.AfterStart, std::string("after a start, ") + fault.Step);
    }
}

// A committed change that cannot finish (the content file is held), then a
// second change that would fail while staging (a disk that refuses a
// flush): the second never starts, so its clean-up cannot take the first's
// staged file; once the file is free, a start finishes the first change.
TEST(PasswordChange, ASecondChangeNeverStartsBesideAnUnfinishedOne) {
    TDataFolder folder;
    {
        FaultyFileSystem fileSystem;
        fileSystem.Held = {ARQUIVO_CONTEUDO};
        EXPECT_FALSE(folder.Change().Finished);
        fileSystem.FailingSync = 3;  // the second change's first flush
        const FakeMemo memo = FakeMemo::FromUtf8(kDocument);
        EXPECT_THROW(ChangeMasterPassword(folder.Path, memo, "a third password", kKey), EPasswordChangeUnfinished);
        EXPECT_THROW(RecoverPasswordChange(folder.Path), EPasswordChangeUnfinished);
    }
    RecoverPasswordChange(folder.Path);
    folder.ExpectOpensWith(kNew, "after a start once the file is free");
}

}  // namespace
}  // namespace kestrin::test
