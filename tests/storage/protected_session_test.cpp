// A data folder switched to the protected format and back through the
// document's session: every operation writes the folder's format, reads
// both, derives a key only where the issue of a new salt or password needs
// it, and a file in the other format is never taken for the document.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#ifndef _WIN32
#include "tests/support/child_process.h"
#endif

#include "storage/before_restore.h"
#include "storage/data_folder.h"
#include "storage/document_session.h"
#include "storage/document_session_testing.h"
#include "storage/master_password_file.h"
#include "storage/password_change.h"
#include "storage/protected_format.h"
#include "storage/protected_format_testing.h"
#include "tests/support/fake_memo.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

const std::string kKey = "LuminaGateWord4567?";
const std::string kP0 = "first password";
const std::string kP1 = "second p\xC3\xA1ssword";
const std::string kP2 = "third password";
const std::string kDocument = "bank: 1234\r\npin: 9876\r\n";

class ProtectedSession : public ::testing::Test {
public:
    void SetUp() override { UseKdfSettingsForTests({kTestKdf, kTestKdfBounds}); }
    void TearDown() override { UseKdfSettingsForTests({}); }

    ScratchDir Dir;
    std::string Path = Dir.Path() + "/";
    std::string PasswordFile = Path + ARQUIVO_SENHA;
    std::string ContentFile = Path + ARQUIVO_CONTEUDO;
    ScriptedDialogs Dialogs;
    FakeMemo Memo;
    std::unique_ptr<TDocumentSession> Session;
    int Derivations = 0;

    // A start and a login as the program makes them, in the folder's format.
    // Returns whether the password was taken.
    bool LogIn(const std::string& typed) {
        TDocumentSession::FinishEarlierChange(Path);
        Session = std::make_unique<TDocumentSession>(Path, kKey);
        Session->RunLongWork = [this](const std::function<void()>& work) {
            ++Derivations;
            work();
        };
        if (TDocumentSession::IsProtectedFolder(Path)) {
            if (Session->LogInProtected(typed, Session->RunLongWork) != TProtectedStatus::Opened) return false;
        } else {
            if (ReadPasswordFile(PasswordFile, kKey) != typed) return false;
        }
        Session->SetPassword(typed);
        return true;
    }

    // Logs in and loads; the document's text as UTF-8, or a note of what failed.
    std::string Open(const std::string& typed) {
        if (!LogIn(typed)) return "(password refused)";
        Memo = FakeMemo();
        const TLoadResult result = Session->Load(Memo, Dialogs);
        if (result != TLoadResult::Loaded) return "(load result " + std::to_string(static_cast<int>(result)) + ")";
        return Memo.Utf8CrLf();
    }

    std::string Change(const std::string& password, bool protect,
                       const std::function<void(TPasswordChangeStep)>& afterStep = {}) {
        try {
            Session->ChangePassword(Memo, password, protect, text::BestTextKernel(), afterStep);
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }

    void StartCompatible() {
        WritePasswordFile(PasswordFile, kP0, kKey);
        WriteContentFile(ContentFile, kDocument, kP0);
    }

    // The text a compatible load of kDocument gives, for comparisons.
    static std::string DocumentText() {
        ScratchDir dir;
        const std::string path = dir.File("doc");
        WriteContentFile(path, kDocument, "pw");
        return ReadContentFile(path, "pw");
    }
};

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

TEST_F(ProtectedSession, ASwitchedFolderRoundTripsThroughEveryOperation) {
    StartCompatible();
    const std::string text = DocumentText();
    ASSERT_EQ(Open(kP0), text);
    EXPECT_FALSE(Session->Protected());

    ASSERT_EQ(Change(kP1, true), "");
    EXPECT_TRUE(Session->Protected());
    EXPECT_EQ(DetectFileFormat(PasswordFile), TFileFormat::Protected);
    EXPECT_EQ(DetectFileFormat(ContentFile), TFileFormat::Protected);
    // No password in either file, not even encrypted, and no key phrase.
    for (const std::string& file : {PasswordFile, ContentFile}) {
        const std::string bytes = ReadFileBytes(file);
        for (const std::string& secret : {kP0, kP1, kKey, std::string("1234")})
            EXPECT_FALSE(Contains(bytes, secret)) << file << " holds " << secret;
    }
    EXPECT_EQ(Names(Dir.Path()), (std::set<std::string>{ARQUIVO_CONTEUDO, ARQUIVO_SENHA}));

    // Only the new password opens it; the login derives the key once, and
    // neither the load nor saves nor a backup derive again.
    EXPECT_EQ(Open(kP0), "(password refused)");
    Derivations = 0;
    ASSERT_EQ(Open(kP1), text);
    EXPECT_TRUE(Session->Protected());
    const std::string saved = ReadFileBytes(ContentFile);
    Memo = FakeMemo::FromUtf8(Memo.Utf8CrLf() + "typed later\r\n");
    const std::string typed = Memo.Utf8CrLf();
    ASSERT_EQ(Session->Save(Memo, Dialogs), TSaveResult::Written);
    const std::string first = ReadFileBytes(ContentFile);
    ASSERT_EQ(Session->Save(Memo, Dialogs), TSaveResult::Written);
    EXPECT_NE(ReadFileBytes(ContentFile), first);  // a fresh nonce each time
    EXPECT_NE(first, saved);
    const std::string backup = Dir.File("backup.dat");
    ASSERT_EQ(Session->Backup(Memo, backup, Dialogs), TSaveResult::Written);
    EXPECT_EQ(DetectFileFormat(backup), TFileFormat::Protected);
    EXPECT_EQ(Dialogs.Messages().back(), "Arquivo encriptado e salvo com sucesso!");
    EXPECT_EQ(Derivations, 1);

    // A restore of that backup under the folder's password derives nothing;
    // a wrong password is refused and the editor keeps its text.
    ASSERT_EQ(Session->Restore(Memo, backup, kP1, Dialogs), TLoadResult::Loaded);
    EXPECT_EQ(Memo.Utf8CrLf(), typed);
    EXPECT_EQ(Derivations, 1);
    Memo = FakeMemo::FromUtf8("the editor's own text");
    Dialogs.Clear();
    EXPECT_EQ(Session->Restore(Memo, backup, "wrong", Dialogs), TLoadResult::Refused);
    EXPECT_EQ(Memo.Utf8CrLf(), FakeMemo::FromUtf8("the editor's own text").Utf8CrLf());
    ASSERT_EQ(Dialogs.Kinds(), std::vector<std::string>{"MessageBox"});
    EXPECT_EQ(Dialogs.Calls[0].Text, "Wrong password!");
    EXPECT_EQ(Dialogs.Calls[0].Caption, "Access denied!");

    // An old compatible backup restores; the next save keeps the protected
    // file first and protects the restored text.
    const std::string old = Dir.File("old.dat");
    WriteContentFile(old, "from the old backup\r\n", kP0);
    ASSERT_EQ(Session->Restore(Memo, old, kP0, Dialogs), TLoadResult::Loaded);
    EXPECT_FALSE(Session->HoldsFileAsItIs());
    const std::string beforeRestore = ReadFileBytes(ContentFile);
    ASSERT_EQ(Session->Save(Memo, Dialogs), TSaveResult::Written);
    EXPECT_EQ(ReadFileBytes(BeforeRestorePath(ContentFile)), beforeRestore);
    EXPECT_EQ(DetectFileFormat(ContentFile), TFileFormat::Protected);
    EXPECT_EQ(Open(kP1), FakeMemo::FromUtf8("from the old backup\r\n").Utf8CrLf());

    // A protected backup made under another password (another salt) derives
    // its own key once.
    ASSERT_EQ(Change(kP2, true), "");
    Derivations = 0;
    ASSERT_EQ(Session->Restore(Memo, backup, kP1, Dialogs), TLoadResult::Loaded);
    EXPECT_EQ(Memo.Utf8CrLf(), typed);
    EXPECT_EQ(Derivations, 1);
    ASSERT_EQ(Session->Save(Memo, Dialogs), TSaveResult::Written);
    // The same password typed again keeps it, under a new salt: the backup
    // made before derives its own key as well.
    ASSERT_EQ(Change(kP2, true), "");
    const std::string backup2 = Dir.File("backup2.dat");
    ASSERT_EQ(Session->Backup(Memo, backup2, Dialogs), TSaveResult::Written);
    ASSERT_EQ(Change(kP2, true), "");
    Derivations = 0;
    ASSERT_EQ(Session->Restore(Memo, backup2, kP2, Dialogs), TLoadResult::Loaded);
    EXPECT_EQ(Memo.Utf8CrLf(), typed);
    EXPECT_EQ(Derivations, 1);

    // And back: compatible files that the old format's readers open.
    ASSERT_EQ(Change(kP0, false), "");
    EXPECT_FALSE(Session->Protected());
    EXPECT_EQ(ReadPasswordFile(PasswordFile, kKey), kP0);
    EXPECT_EQ(ReadContentFile(ContentFile, kP0), typed);
    EXPECT_EQ(Open(kP0), typed);
    // The protected backup still restores in the compatible folder.
    ASSERT_EQ(Session->Restore(Memo, backup, kP1, Dialogs), TLoadResult::Loaded);
    EXPECT_EQ(Memo.Utf8CrLf(), typed);
}

// A key serves only the password it was derived from: a session told
// another password derives again, and a password the folder's verifier does
// not open writes nothing.
TEST_F(ProtectedSession, AKeyServesOnlyThePasswordItCameFrom) {
    StartCompatible();
    ASSERT_EQ(Open(kP0), DocumentText());
    ASSERT_EQ(Change(kP1, true), "");
    const std::string before = ReadFileBytes(ContentFile);
    Session->SetPassword(kP2);
    EXPECT_THROW(Session->Save(Memo, Dialogs), EProtectedFormatError);
    EXPECT_EQ(ReadFileBytes(ContentFile), before);
}

// What stands in the folder instead of the document: never taken for it, the
// user is told, and the first save keeps that file before replacing it.
TEST_F(ProtectedSession, AFileThatIsNotTheFoldersDocumentIsNeverTakenForIt) {
    const struct {
        const char* Name;
        std::function<void(ProtectedSession&)> Arrange;  // from a protected folder under kP1
        std::string Message;
    } cases[] = {
        {"a compatible content file in a protected folder",
         [](ProtectedSession& t) { WriteContentFile(t.ContentFile, "older program\r\n", kP1); },
         "The document is in the compatible format, but this folder is protected: it was not opened."},
        {"a protected content file beside a compatible master password file",
         [](ProtectedSession& t) { WritePasswordFile(t.PasswordFile, kP1, kKey); },
         "The document is in the protected format, but this folder's master password file is not: it was not "
         "opened."},
        {"a protected content file with a changed byte",
         [](ProtectedSession& t) {
             std::string bytes = ReadFileBytes(t.ContentFile);
             bytes[bytes.size() - 20] ^= 0x01;
             WriteFileBytes(t.ContentFile, bytes);
         },
         ProtectedStatusMessage(TProtectedStatus::Damaged)},
        {"a protected content file cut short",
         [](ProtectedSession& t) {
             const std::string bytes = ReadFileBytes(t.ContentFile);
             WriteFileBytes(t.ContentFile, bytes.substr(0, bytes.size() - 1));
         },
         ProtectedStatusMessage(TProtectedStatus::Damaged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Dir.Path());
        std::filesystem::create_directories(Dir.Path());
        StartCompatible();
        ASSERT_EQ(Open(kP0), DocumentText());
        ASSERT_EQ(Change(kP1, true), "");
        c.Arrange(*this);
        const std::string found = ReadFileBytes(ContentFile);
        ASSERT_TRUE(LogIn(kP1));
        Memo = FakeMemo::FromUtf8("design text");
        Dialogs.Clear();
        EXPECT_EQ(Session->Load(Memo, Dialogs), TLoadResult::Failed);
        EXPECT_EQ(Dialogs.Messages(), std::vector<std::string>{c.Message});
        EXPECT_EQ(Memo.Utf8CrLf(), FakeMemo::FromUtf8("design text").Utf8CrLf());
        EXPECT_FALSE(Session->HoldsFileAsItIs());
        EXPECT_EQ(ReadFileBytes(ContentFile), found);
        ASSERT_EQ(Session->Save(Memo, Dialogs), TSaveResult::Written);
        EXPECT_EQ(ReadFileBytes(BeforeRestorePath(ContentFile)), found);
    }
}

#ifndef _WIN32

// The switch killed after each step, both ways: the next start opens the
// pair in one format, under the old password before the commit and the new
// one from it on.
TEST_F(ProtectedSession, ASwitchKilledAtEachStepLeavesAPairThatOpens) {
    using S = TPasswordChangeStep;
    const S steps[] = {S::PasswordStaged,  S::ContentStaged, S::MarkerWritten, S::PasswordReplaced,
                       S::ContentReplaced, S::FolderFlushed, S::MarkerRemoved};
    const std::string text = DocumentText();
    for (const bool toProtected : {true, false}) {
        for (const S step : steps) {
            const std::string context = std::string(toProtected ? "to protected" : "to compatible") +
                                        ", killed after step " + std::to_string(static_cast<int>(step));
            SCOPED_TRACE(context);
            std::filesystem::remove_all(Dir.Path());
            std::filesystem::create_directories(Dir.Path());
            StartCompatible();
            ASSERT_EQ(Open(kP0), text);
            if (!toProtected) {
                ASSERT_EQ(Change(kP0, true), "");  // start from a protected folder under kP0
                ASSERT_EQ(Open(kP0), text);
            }
            ASSERT_TRUE(KilledInChild([&](const auto& die) {
                Change(kP1, toProtected, [&](S done) {
                    if (done == step) die();
                });
            }));
            const bool committed = step >= S::MarkerWritten;
            EXPECT_EQ(Open(committed ? kP1 : kP0), text);
            EXPECT_EQ(Session->Protected(), committed ? toProtected : !toProtected);
            EXPECT_EQ(Names(Dir.Path()), (std::set<std::string>{ARQUIVO_CONTEUDO, ARQUIVO_SENHA}));
        }
    }
}

#endif

}  // namespace
}  // namespace kestrin::test
