// The document's session under faults that last and repeat: after every
// sequence of failed and retried saves, password changes, kills and starts,
// the master password file and the content file are under one password, the
// document opens with it, and it is the password the session works under (or
// the one the user was told of last).
#include "storage/document_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include "tests/support/child_process.h"
#endif

#include "storage/before_restore.h"
#include "storage/data_folder.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "streams/safe_file_stream_testing.h"
#include "tests/support/fake_memo.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

const std::string kKey = "LuminaGateWord4567?";
const std::string kP0 = "first password";
const std::string kP1 = "second p\xC3\xA1ssword";
const std::string kP2 = "third password";
const std::string kDocument = "bank: 1234\r\npin: 9876\r\n";

// A data folder with the document under kP0, and a session logged in on it.
struct TSessionFolder {
    ScratchDir Dir;
    std::string Path = Dir.Path() + "/";
    std::string PasswordFile = Path + ARQUIVO_SENHA;
    std::string ContentFile = Path + ARQUIVO_CONTEUDO;
    ScriptedDialogs Dialogs;
    FakeMemo Memo;
    std::unique_ptr<TDocumentSession> Session;

    TSessionFolder() {
        WritePasswordFile(PasswordFile, kP0, kKey);
        WriteContentFile(ContentFile, kDocument, kP0);
        LogIn(kP0);
    }

    // A start and a login as the program makes them: an earlier change
    // finished first (thrown: nobody logs in), then the stored password.
    void LogIn(const std::string& typed) {
        TDocumentSession::FinishEarlierChange(Path);
        ASSERT_EQ(ReadPasswordFile(PasswordFile, kKey), typed);
        Session = std::make_unique<TDocumentSession>(Path, kKey);
        Session->SetPassword(typed);
        Memo = FakeMemo();
        ASSERT_EQ(Session->Load(Memo, Dialogs), TLoadResult::Loaded);
    }

    void Type(const std::string& utf8) { Memo = FakeMemo::FromUtf8(Memo.Utf8CrLf() + utf8); }

    bool Save() {
        try {
            return Session->Save(Memo, Dialogs) == TSaveResult::Written;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The change as the window makes it: thrown leaves the session's
    // password; a returned outcome means the new one holds.
    std::string Change(const std::string& newPassword, std::string* problem = nullptr,
                       const std::function<void(TPasswordChangeStep)>& afterStep = {}) {
        try {
            const TPasswordChangeOutcome outcome =
                Session->ChangePassword(Memo, newPassword, false, text::BestTextKernel(), afterStep);
            if (problem != nullptr) *problem = outcome.Problem;
        } catch (const std::exception& error) {
            if (problem != nullptr) *problem = error.what();
        }
        return Session->Password();
    }

    // The invariant, after a start with no fault left: the stored password
    // is `password`, the document opens with it and holds `text`, and
    // nothing of a change is left in the folder.
    void ExpectOpensWith(const std::string& password, const std::string& text, const std::string& context) {
        SCOPED_TRACE(context);
        TDocumentSession::FinishEarlierChange(Path);
        EXPECT_EQ(ReadPasswordFile(PasswordFile, kKey), password);
        EXPECT_EQ(ReadContentFile(ContentFile, password), text);
        for (const std::string& name : Names(Dir.Path()))
            EXPECT_EQ(name.find("password-change"), std::string::npos) << name;
    }
};

// Faults that last (a file held by another program) and come back.
TEST(DocumentSession, FaultsThatLastAndRepeatNeverSplitThePair) {
    struct Sequence {
        const char* Name;
        // Runs the sequence; returns the password the user was last told of
        // (the login's, or the one a change said it made).
        std::function<std::string(TSessionFolder&, FaultyFileSystem&)> Run;
        std::string Text;  // what the document holds at the end
    };
    const std::string typed = kDocument + "typed later\r\n";
    const Sequence sequences[] = {
        {"a change whose content rename fails, then works; then a save",
         [&](TSessionFolder& f, FaultyFileSystem& disk) {
             disk.Held = {ARQUIVO_CONTEUDO};
             std::string problem;
             const std::string now = f.Change(kP1, &problem);
             EXPECT_EQ(now, kP1);  // committed: the new password holds
             EXPECT_NE(problem, "");
             f.Type("typed later");
             EXPECT_FALSE(f.Save());  // the change cannot be finished yet: nothing written
             disk.Held.clear();
             EXPECT_TRUE(f.Save());
             return now;
         },
         typed},
        {"a second change while the first cannot finish",
         [&](TSessionFolder& f, FaultyFileSystem& disk) {
             disk.Held = {ARQUIVO_CONTEUDO};
             EXPECT_EQ(f.Change(kP1), kP1);
             std::string problem;
             EXPECT_EQ(f.Change(kP2, &problem), kP1);  // refused: nothing of it is adopted
             EXPECT_EQ(problem.rfind("An earlier password change could not be finished: ", 0), 0u) << problem;
             EXPECT_FALSE(PasswordChangePending(f.Path) && std::filesystem::exists(StagedPath(f.PasswordFile)));
             disk.Held.clear();
             f.Type("typed later");
             EXPECT_TRUE(f.Save());
             return kP1;
         },
         typed},
        {"a start whose recovery fails, then a login and a save once the fault is gone",
         [&](TSessionFolder& f, FaultyFileSystem& disk) {
             disk.Held = {ARQUIVO_CONTEUDO};
             EXPECT_EQ(f.Change(kP1), kP1);
             f.Session.reset();                                      // the program ends
             EXPECT_THROW(f.LogIn(kP0), EPasswordChangeUnfinished);  // nobody logs in
             EXPECT_THROW(f.LogIn(kP1), EPasswordChangeUnfinished);
             disk.Held.clear();
             f.LogIn(kP1);
             f.Type("typed later");
             EXPECT_TRUE(f.Save());
             return kP1;
         },
         typed},
        {"the marker cannot be removed for a while; a change meanwhile is refused",
         [&](TSessionFolder& f, FaultyFileSystem& disk) {
             disk.Held = {kPasswordChangeMarker};
             std::string problem;
             EXPECT_EQ(f.Change(kP1, &problem), kP1);
             EXPECT_NE(problem, "");
             EXPECT_EQ(f.Change(kP2), kP1);
             EXPECT_FALSE(f.Save());
             disk.Held.clear();
             EXPECT_EQ(f.Change(kP2), kP2);
             return kP2;
         },
         kDocument},
        {"the first rename fails and the marker stays: committed, finished later",
         [&](TSessionFolder& f, FaultyFileSystem& disk) {
             disk.Held = {ARQUIVO_SENHA, kPasswordChangeMarker};
             EXPECT_EQ(f.Change(kP1), kP1);
             disk.Held.clear();
             f.Type("typed later");
             EXPECT_TRUE(f.Save());
             return kP1;
         },
         typed},
        {"the first rename fails and the marker goes: undone, the old password holds",
         [&](TSessionFolder& f, FaultyFileSystem& disk) {
             disk.Held = {ARQUIVO_SENHA};
             EXPECT_EQ(f.Change(kP1), kP0);
             EXPECT_EQ(f.Change(kP1), kP0);
             disk.Held.clear();
             f.Type("typed later");
             EXPECT_TRUE(f.Save());
             return kP0;
         },
         typed},
        {"the folder cannot be flushed before the marker: undone",
         [&](TSessionFolder& f, FaultyFileSystem& disk) {
             disk.FailingSyncFolder = 3;  // after the two staged files' own
             EXPECT_EQ(f.Change(kP1), kP0);
             return kP0;
         },
         kDocument},
    };
    for (const Sequence& sequence : sequences) {
        TSessionFolder folder;
        std::string told;
        {
            FaultyFileSystem disk;
            told = sequence.Run(folder, disk);
        }
        folder.ExpectOpensWith(told, sequence.Text, sequence.Name);
    }
}

// A restore, five saves that fail, then one that works: exactly one new
// kept copy, of the document from before the restore; the older ones as
// they were. Likewise for the password change's keep.
TEST(DocumentSession, OneRestoreKeepsOneCopyWhateverFailsInBetween) {
    for (const bool byChange : {false, true}) {
        SCOPED_TRACE(byChange ? "kept by a password change" : "kept by a save");
        TSessionFolder f;
        const std::string original = ReadFileBytes(f.ContentFile);
        WriteFileBytes(BeforeRestorePath(f.ContentFile), "older copy");
        const std::string backup = f.Dir.File("backup.dat");
        WriteContentFile(backup, "restored text\r\n", kP0);
        ASSERT_EQ(f.Session->Restore(f.Memo, backup, kP0, f.Dialogs), TLoadResult::Loaded);
        EXPECT_FALSE(f.Session->HoldsFileAsItIs());
        EXPECT_FALSE(f.Session->MayBackUp(false));
        {
            // A change fails before its commit where the password file is
            // held; a save where the content file is.
            FaultyFileSystem disk;
            disk.Held = {byChange ? ARQUIVO_SENHA : ARQUIVO_CONTEUDO};
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (byChange)
                    EXPECT_EQ(f.Change(kP1), kP0);
                else
                    EXPECT_FALSE(f.Save());
            }
        }
        if (byChange)
            EXPECT_EQ(f.Change(kP1), kP1);
        else
            EXPECT_TRUE(f.Save());
        EXPECT_TRUE(f.Session->HoldsFileAsItIs());
        EXPECT_EQ(ReadFileBytes(BeforeRestorePath(f.ContentFile)), original);
        EXPECT_EQ(ReadFileBytes(BeforeRestorePath(f.ContentFile, 1)), "older copy");
        EXPECT_FALSE(std::filesystem::exists(BeforeRestorePath(f.ContentFile, 2)));
        // The next save replaces a file the editor held: nothing more is kept.
        f.Type("x");
        EXPECT_TRUE(f.Save());
        EXPECT_FALSE(std::filesystem::exists(BeforeRestorePath(f.ContentFile, 2)));
    }
}

// A read-only content file and a restore: the save is refused, and the copy
// it kept is a file of Kestrin's own mode, so that once the content file is
// writable again the next save works (and keeps no second copy).
TEST(DocumentSession, AKeptCopyOfAReadOnlyFileDoesNotStopLaterSaves) {
    TSessionFolder f;
    const std::string original = ReadFileBytes(f.ContentFile);
    const auto perms = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                       std::filesystem::perms::others_write;
    std::filesystem::permissions(Utf8Path(f.ContentFile), perms, std::filesystem::perm_options::remove);
    const std::string backup = f.Dir.File("backup.dat");
    WriteContentFile(backup, "restored text\r\n", kP0);
    ASSERT_EQ(f.Session->Restore(f.Memo, backup, kP0, f.Dialogs), TLoadResult::Loaded);
    EXPECT_FALSE(f.Save());
    EXPECT_FALSE(f.Save());
    std::filesystem::permissions(Utf8Path(f.ContentFile), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_TRUE(f.Save());
    EXPECT_EQ(ReadFileBytes(BeforeRestorePath(f.ContentFile)), original);
    EXPECT_FALSE(std::filesystem::exists(BeforeRestorePath(f.ContentFile, 1)));
    const auto kept = std::filesystem::status(Utf8Path(BeforeRestorePath(f.ContentFile))).permissions();
    EXPECT_NE(kept & std::filesystem::perms::owner_write, std::filesystem::perms::none);
#ifndef _WIN32
    EXPECT_EQ(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

// A document the editor does not hold as it is (not text with this
// password): a backup would hold garbled text, so it is refused until a
// save has kept the file and written the editor's text.
TEST(DocumentSession, NoBackupOfADocumentNotHeldAsItIs) {
    TSessionFolder f;
    WriteContentFile(f.ContentFile, kDocument, "another password");
    f.Session = std::make_unique<TDocumentSession>(f.Path, kKey);
    f.Session->SetPassword(kP0);
    EXPECT_EQ(f.Session->Load(f.Memo, f.Dialogs), TLoadResult::NotText);
    EXPECT_FALSE(f.Session->MayBackUp(false));
    EXPECT_THROW(f.Session->Backup(f.Memo, f.Dir.File("backup.dat"), f.Dialogs), std::logic_error);
    EXPECT_FALSE(std::filesystem::exists(f.Dir.File("backup.dat")));
    EXPECT_TRUE(f.Save());
    EXPECT_TRUE(f.Session->MayBackUp(false));
    EXPECT_FALSE(f.Session->MayBackUp(true));
}

// A target that a save would refuse (read-only) is refused by the change
// before anything is staged, with the save's own message.
TEST(DocumentSession, AChangeRefusesAReadOnlyTarget) {
    for (const char* name : {ARQUIVO_CONTEUDO, ARQUIVO_SENHA}) {
        SCOPED_TRACE(name);
        TSessionFolder f;
        const std::string target = f.Path + name;
        const std::string before = ReadFileBytes(target);
        std::filesystem::permissions(Utf8Path(target),
                                     std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
        std::string problem;
        EXPECT_EQ(f.Change(kP1, &problem), kP0);
        EXPECT_EQ(problem.rfind("Unable to create file \"" + target + "\": ", 0), 0u) << problem;
        EXPECT_EQ(ReadFileBytes(target), before);
        std::filesystem::permissions(Utf8Path(target), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        f.ExpectOpensWith(kP0, kDocument, name);
    }
}

#ifndef _WIN32

// Symbolic links at either file are followed as saves follow them: the file
// they name is replaced, under the new password, and the link stays.
TEST(DocumentSession, AChangeFollowsLinksAndKeepsThem) {
    for (const char* name : {ARQUIVO_CONTEUDO, ARQUIVO_SENHA}) {
        SCOPED_TRACE(name);
        TSessionFolder f;
        std::filesystem::create_directories(f.Dir.File("elsewhere"));
        const std::string real = f.Dir.File(std::string("elsewhere/") + name);
        std::filesystem::rename(f.Path + name, real);
        std::filesystem::create_symlink(real, f.Path + name);
        EXPECT_EQ(f.Change(kP1), kP1);
        EXPECT_TRUE(std::filesystem::is_symlink(f.Path + name));
        f.ExpectOpensWith(kP1, kDocument, name);
        EXPECT_EQ(Names(f.Dir.File("elsewhere")), std::set<std::string>{name});
    }
}

// A file system that ends the process after a given rename, as a kill in
// the middle of a recovery would.
struct DiesAfterRename : FaultyFileSystem {
    int Left;
    explicit DiesAfterRename(int renames) : Left(renames) {}
    int Rename(const std::string& From, const std::string& To) override {
        const int result = FaultyFileSystem::Rename(From, To);
        if (--Left == 0) ::_exit(99);
        return result;
    }
};

// Killed after each step of a change, and during the recovery of a change
// killed after its commit: the next start opens the pair with one password,
// the old one before the commit and the new one from it on.
TEST(DocumentSession, KillsAtEachStepOfAChangeAndOfItsRecovery) {
    using S = TPasswordChangeStep;
    const std::pair<S, const std::string*> steps[] = {
        {S::PasswordStaged, &kP0},  {S::ContentStaged, &kP0}, {S::MarkerWritten, &kP1}, {S::PasswordReplaced, &kP1},
        {S::ContentReplaced, &kP1}, {S::FolderFlushed, &kP1}, {S::MarkerRemoved, &kP1},
    };
    for (const auto& [step, expected] : steps) {
        for (int recoveryRenames : {0, 1, 2}) {
            const std::string context = "killed after step " + std::to_string(static_cast<int>(step)) +
                                        (recoveryRenames > 0 ? ", then during the recovery after " +
                                                                   std::to_string(recoveryRenames) + " rename(s)"
                                                             : std::string());
            TSessionFolder f;
            ASSERT_TRUE(KilledInChild([&](const auto& die) {
                f.Change(kP1, nullptr, [&](S done) {
                    if (done == step) die();
                });
            })) << context;
            if (recoveryRenames > 0) {
                KilledInChild([&](const auto&) {
                    DiesAfterRename disk(recoveryRenames);
                    TDocumentSession::FinishEarlierChange(f.Path);
                });
            }
            f.ExpectOpensWith(*expected, kDocument, context);
        }
    }
}

// A marker that stayed where a change had finished (an earlier build let a
// failed removal go), then a change killed while staging: the stale marker
// names other files, so the half-staged pair is dropped, never renamed.
TEST(DocumentSession, AStaleMarkerNeverFinishesAHalfStagedChange) {
    TSessionFolder f;
    std::string staleMarker;
    EXPECT_EQ(f.Change(kP1, nullptr,
                       [&](TPasswordChangeStep step) {
                           if (step == TPasswordChangeStep::FolderFlushed)
                               staleMarker = ReadFileBytes(f.Path + kPasswordChangeMarker);
                       }),
              kP1);
    ASSERT_TRUE(KilledInChild([&](const auto& die) {
        f.Change(kP2, nullptr, [&](TPasswordChangeStep step) {
            if (step == TPasswordChangeStep::PasswordStaged) die();
        });
    }));
    WriteFileBytes(f.Path + kPasswordChangeMarker, staleMarker);
    ASSERT_TRUE(std::filesystem::exists(StagedPath(f.PasswordFile)));
    f.ExpectOpensWith(kP1, kDocument, "after the next start");
}

// An undone change whose marker a power cut brought back beside only one
// of its staged files (the staged password file's removal reached the disk,
// the marker's did not): the password file was never replaced, so the
// staged content file must not be either.
TEST(DocumentSession, AMarkerBackBesideHalfOfAnUndoneChangeFinishesNothing) {
    TSessionFolder f;
    ASSERT_TRUE(KilledInChild([&](const auto& die) {
        f.Change(kP1, nullptr, [&](TPasswordChangeStep step) {
            if (step == TPasswordChangeStep::MarkerWritten) die();
        });
    }));
    std::filesystem::remove(StagedPath(f.PasswordFile));
    f.ExpectOpensWith(kP0, kDocument, "after the next start");
}

#endif

}  // namespace
}  // namespace kestrin::test
