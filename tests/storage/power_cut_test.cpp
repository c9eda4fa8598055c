// Power cuts after every step of a save, a password change (with each fault
// of the change's table), its undo and its recovery, and the copy kept
// before a restore: whatever part of the unflushed steps reached the disk,
// the next start finds the pair under one password, the one the user was
// last told of (either, while a change had not yet said it was done), and
// the document whole.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "storage/before_restore.h"
#include "storage/data_folder.h"
#include "storage/document_session.h"
#include "storage/document_session_testing.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "storage/protected_format_testing.h"
#include "streams/safe_file_stream.h"
#include "tests/support/fake_memo.h"
#include "tests/support/power_cut_file_system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

const std::string kKey = "LuminaGateWord4567?";
const std::string kOld = "old password";
const std::string kNew = "new p\xC3\xA1ssword";
const std::string kDocument = "bank: 1234\r\npin: 9876\r\n";
const std::string kTyped = kDocument + "typed later\r\n";

// What a start after a cut must find: the stored password one of
// Passwords, the document under it one of Texts.
struct TExpected {
    std::set<std::string> Passwords, Texts;
};

std::set<std::string> Both(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> both;
    for (const std::string& x : a)
        if (b.count(x) != 0) both.insert(x);
    return both;
}

// A data folder with the document under kOld, and a session logged in on it.
struct TFolder {
    ScratchDir Dir;
    std::string Path = Dir.Path() + "/";
    std::string PasswordFile = Path + ARQUIVO_SENHA;
    std::string ContentFile = Path + ARQUIVO_CONTEUDO;
    ScriptedDialogs Dialogs;
    FakeMemo Memo = FakeMemo::FromUtf8(kDocument);
    TDocumentSession Session{Path, kKey};

    TFolder() {
        WritePasswordFile(PasswordFile, kOld, kKey);
        WriteContentFile(ContentFile, kDocument, kOld);
        Session.SetPassword(kOld);
    }

    // A start on Disk as the program makes it (killed saves' leftovers
    // cleared, an earlier change finished or dropped), then the pair is read.
    // Returns the stored password ("" where the start fails).
    std::string Start(const TDiskFiles& disk, std::string& text) {
        PowerCutFileSystem::Lay(Dir.Path(), disk);
        try {
            RemoveSaveLeftovers(Path);
            TDocumentSession::FinishEarlierChange(Path);
            if (!TDocumentSession::IsProtectedFolder(Path)) {
                const std::string password = ReadPasswordFile(PasswordFile, kKey);
                text = ReadContentFile(ContentFile, password);
                return password;
            }
            // A protected folder tells its password only by opening with it.
            for (const std::string& password : {kOld, kNew}) {
                TDocumentSession session(Path, kKey);
                if (session.LogInProtected(password) != TProtectedStatus::Opened) continue;
                session.SetPassword(password);
                FakeMemo memo;
                ScriptedDialogs dialogs;
                text = session.Load(memo, dialogs) == TLoadResult::Loaded ? memo.Utf8CrLf() : "(not loaded)";
                return password;
            }
            text = "(no password opens it)";
            return "";
        } catch (const std::exception& error) {
            text = error.what();
            return "";
        }
    }

    // Every disk the cuts may leave, with what the user had been told by
    // then (Told: from which cut on each holds).
    void ExpectEveryCutOpens(const std::vector<TPowerCut>& cuts,
                             const std::vector<std::pair<std::size_t, TExpected>>& told) {
        std::map<TDiskFiles, std::pair<TExpected, std::string>> disks;  // with the first cut that left it
        std::size_t phase = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            while (phase + 1 < told.size() && told[phase + 1].first <= i) ++phase;
            const TExpected& expected = told[phase].second;
            for (const TDiskFiles& disk : cuts[i].Disks) {
                auto [at, fresh] = disks.try_emplace(disk, expected, cuts[i].After);
                if (!fresh) {
                    at->second.first.Passwords = Both(at->second.first.Passwords, expected.Passwords);
                    at->second.first.Texts = Both(at->second.first.Texts, expected.Texts);
                }
            }
        }
        for (const auto& [disk, expectation] : disks) {
            const auto& [expected, after] = expectation;
            std::string text;
            const std::string password = Start(disk, text);
            EXPECT_EQ(expected.Passwords.count(password), 1u) << "a cut after " << after << ": " << password;
            EXPECT_EQ(expected.Texts.count(text), 1u) << "a cut after " << after << ": " << text;
            for (const std::string& name : Names(Dir.Path())) {  // nothing of a save or a change is left
                const bool leftover = name.find(".kestrin-save-") != std::string::npos ||
                                      name.find("password-change") != std::string::npos;
                EXPECT_FALSE(leftover) << "a cut after " << after << ": " << name;
            }
            if (disk.count(kPasswordChangeMarker) != 0)
                ExpectEveryCutOfTheRecoveryEndsAlike(disk, password, text, after);
        }
    }

    // A start that finishes or drops a change, cut after each of its steps:
    // the start after that ends as the uncut one did.
    void ExpectEveryCutOfTheRecoveryEndsAlike(const TDiskFiles& disk, const std::string& password,
                                              const std::string& text, const std::string& after) {
        PowerCutFileSystem::Lay(Dir.Path(), disk);
        std::vector<TPowerCut> cuts;
        {
            PowerCutFileSystem fileSystem(Path);
            TDocumentSession::FinishEarlierChange(Path);
            cuts = fileSystem.Cuts();
            EXPECT_EQ(fileSystem.Unseen(), std::vector<std::string>{});
        }
        for (const TPowerCut& cut : cuts) {
            for (const TDiskFiles& next : cut.Disks) {
                std::string nextText;
                EXPECT_EQ(Start(next, nextText), password)
                    << "a cut after " << after << ", then one in the start after " << cut.After;
                EXPECT_EQ(nextText, text);
            }
        }
    }
};

// A save of new text, with the faults it may meet: the content file under
// the one password, the old text or the new one whole, the new one once the
// save said it was done.
TEST(PowerCuts, AfterEachStepOfASave) {
    struct Fault {
        const char* Name;
        int FaultyFileSystem::*Call;
        int Number;
    };
    const Fault faults[] = {
        {"no fault", nullptr, 0},
        {"the flush of the new file fails", &FaultyFileSystem::FailingSync, 1},
        {"the rename fails", &FaultyFileSystem::FailingRename, 1},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.Name);
        TFolder f;
        std::vector<TPowerCut> cuts;
        std::vector<std::pair<std::size_t, TExpected>> told{{0, {{kOld}, {kDocument, kTyped}}}};
        {
            PowerCutFileSystem disk(f.Path);
            if (fault.Call != nullptr) disk.*fault.Call = fault.Number;
            f.Memo = FakeMemo::FromUtf8(kTyped);
            bool saved = false;
            try {
                saved = f.Session.Save(f.Memo, f.Dialogs) == TSaveResult::Written;
            } catch (const std::exception&) {
            }
            EXPECT_EQ(saved, fault.Call == nullptr);
            disk.Cut("the save's answer");
            told.push_back({disk.Cuts().size() - 1, {{kOld}, {saved ? kTyped : kDocument}}});
            cuts = disk.Cuts();
            EXPECT_EQ(disk.Unseen(), std::vector<std::string>{});
        }
        f.ExpectEveryCutOpens(cuts, told);
    }
}

// A change of the master password, with each fault of its table, then a
// save: before the change answers, a start finds the old password or the
// new one; after it, the one it told of ("Password changed!" or the error),
// also when the change was undone, and whichever start finishes it. The
// same for the change that switches the folder to the protected format.
TEST(PowerCuts, AfterEachStepOfAPasswordChangeItsUndoAndItsRecovery) {
    UseKdfSettingsForTests({kTestKdf, kTestKdfBounds});
    using Call = int FaultyFileSystem::*;
    constexpr Call kSync = &FaultyFileSystem::FailingSync, kRename = &FaultyFileSystem::FailingRename,
                   kRemove = &FaultyFileSystem::FailingRemove, kSyncFolder = &FaultyFileSystem::FailingSyncFolder;
    struct Fault {
        const char* Step;
        std::vector<std::pair<Call, int>> Calls;  // which call of each kind fails
        std::set<std::string> Held = {};          // files another program holds throughout
    };
    const Fault faults[] = {
        {"no fault", {}},
        {"flushing the staged password file", {{kSync, 1}}},
        {"naming the staged content file", {{kRename, 2}}},
        {"flushing the folder before the marker", {{kSyncFolder, 3}}},
        {"naming the marker", {{kRename, 3}}},
        {"flushing the folder after the marker", {{kSyncFolder, 5}}},
        {"replacing the password file", {{kRename, 4}}},
        {"replacing the password file, the marker stays", {{kRename, 4}, {kRemove, 1}}},
        {"replacing the content file", {{kRename, 5}}},
        {"flushing the folder after the renames", {{kSyncFolder, 6}}},
        {"removing the marker", {{kRemove, 1}}},
        {"the password file held: undone", {}, {ARQUIVO_SENHA}},
        {"the content file held: committed, and the save is refused", {}, {ARQUIVO_CONTEUDO}},
        {"the marker held: finished but for its removal", {}, {kPasswordChangeMarker}},
    };
    for (const bool protect : {false, true})
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(fault.Step) + (protect ? ", switching to protected" : ""));
            TFolder f;
            std::vector<TPowerCut> cuts;
            std::vector<std::pair<std::size_t, TExpected>> told{{0, {{kOld, kNew}, {kDocument}}}};
            {
                PowerCutFileSystem disk(f.Path);
                for (const auto& [call, number] : fault.Calls) disk.*call = number;
                disk.Held = fault.Held;
                std::string now = kOld;
                try {
                    f.Session.ChangePassword(f.Memo, kNew, protect);
                    now = kNew;
                } catch (const std::exception&) {
                }
                EXPECT_EQ(f.Session.Password(), now);
                disk.Cut("the change's answer");
                told.push_back({disk.Cuts().size() - 1, {{now}, {kDocument}}});

                told.push_back({disk.Cuts().size(), {{now}, {kDocument, kTyped}}});
                f.Memo = FakeMemo::FromUtf8(kTyped);
                bool saved = false;
                try {
                    saved = f.Session.Save(f.Memo, f.Dialogs) == TSaveResult::Written;
                } catch (const std::exception&) {
                }
                disk.Cut("the save's answer");
                told.push_back({disk.Cuts().size() - 1, {{now}, {saved ? kTyped : kDocument}}});
                cuts = disk.Cuts();
                EXPECT_EQ(disk.Unseen(), std::vector<std::string>{});
            }
            f.ExpectEveryCutOpens(cuts, told);
        }
    UseKdfSettingsForTests({});
}

// A restore, then the save that keeps the file it replaces: neither the
// document from before the restore nor the older kept copy is ever lost, and
// once the save is done each is where the copies' order puts it.
TEST(PowerCuts, AfterEachStepOfTheSaveThatKeepsTheFileBeforeARestore) {
    TFolder f;
    const std::string original = ReadFileBytes(f.ContentFile);
    const std::string kept = BeforeRestorePath(f.ContentFile), older = BeforeRestorePath(f.ContentFile, 1);
    WriteFileBytes(kept, "older copy");
    const std::string restored = "restored text\r\n";
    ScratchDir elsewhere;
    WriteContentFile(elsewhere.File("backup.dat"), restored, kOld);
    ASSERT_EQ(f.Session.Restore(f.Memo, elsewhere.File("backup.dat"), kOld, f.Dialogs), TLoadResult::Loaded);
    std::vector<TPowerCut> cuts;
    {
        PowerCutFileSystem disk(f.Path);
        EXPECT_EQ(f.Session.Save(f.Memo, f.Dialogs), TSaveResult::Written);
        disk.Cut("the save's answer");
        cuts = disk.Cuts();
        EXPECT_EQ(disk.Unseen(), std::vector<std::string>{});
    }
    const auto holds = [](const TDiskFiles& disk, const std::string& path, const std::string& bytes) {
        const auto found = disk.find(platform::NameOf(path));
        return found != disk.end() && found->second == bytes;
    };
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        for (const TDiskFiles& disk : cuts[i].Disks) {
            SCOPED_TRACE("a cut after " + cuts[i].After);
            EXPECT_TRUE(holds(disk, f.ContentFile, original) || holds(disk, kept, original));
            EXPECT_TRUE(holds(disk, kept, "older copy") || holds(disk, older, "older copy"));
            std::string text;
            EXPECT_EQ(f.Start(disk, text), kOld);
            EXPECT_TRUE(text == kDocument || text == restored) << text;
            if (i + 1 == cuts.size()) {
                EXPECT_EQ(text, restored);
                EXPECT_TRUE(holds(disk, kept, original));
                EXPECT_TRUE(holds(disk, older, "older copy"));
            }
        }
    }
}

}  // namespace
}  // namespace kestrin::test
