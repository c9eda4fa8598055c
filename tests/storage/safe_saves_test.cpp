// Saves of each kind of file (the content file, a backup, the master password
// file) through the safe file stream: they keep every file beside the target
// that is not their own, leave a running save alone, get by without /proc,
// and the start-up clears what killed saves left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "storage/content_codec.h"
#include "storage/master_password_file.h"
#include "streams/errors.h"
#include "streams/safe_file_stream.h"
#include "tests/support/fake_memo.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

const std::string kPassword = "correct horse";
const std::string kKeyPhrase = "LuminaGateWord4567?";

void Put(TStream& stream, const std::string& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

enum class Kind { ContentFile, Backup, PasswordFile };

struct Target {
    const char* What;
    Kind Is;
    const char* Path;  // below the scratch folder
};

const Target kTargets[] = {
    {"content file", Kind::ContentFile, "data/contend.dat"},
    {"backup", Kind::Backup, "Documents/notes"},
    {"master password file", Kind::PasswordFile, "data/senha_app.dat"},
};

void Save(const Target& target, const std::string& path, const std::u16string& text) {
    if (target.Is == Kind::PasswordFile) {
        WritePasswordFile(path, std::string(text.begin(), text.end()), kKeyPhrase);
        return;
    }
    FakeMemo memo(text);
    ScriptedDialogs dialogs;
    ASSERT_EQ(EncriptarParaArquivo(memo, path, kPassword, dialogs), TSaveResult::Written);
}

std::string Saved(const Target& target, const std::string& path) {
    if (target.Is == Kind::PasswordFile) return ReadPasswordFile(path, kKeyPhrase);
    FakeMemo memo;
    ScriptedDialogs dialogs;
    DecriptarDeArquivo(memo, path, kPassword, dialogs);
    return memo.Utf8CrLf();
}

// Files a user may keep beside a document: saves never touch them. Only a
// temporary file of an earlier save that was killed goes.
TEST(SafeSaves, UnrelatedDotFilesSurviveEveryKindOfSave) {
    for (const Target& target : kTargets) {
        for (const bool unnamedFiles : {true, false}) {
            SCOPED_TRACE(std::string(target.What) +
                         (unnamedFiles ? ", unnamed temporary file" : ", named temporary file"));
            FaultyFileSystem fileSystem;
            fileSystem.NoUnnamedFiles = !unnamedFiles;
            ScratchDir dir;
            const std::string path = dir.File(target.Path);
            const std::string folder = std::filesystem::path(path).parent_path();
            const std::string name = std::filesystem::path(path).filename();
            std::filesystem::create_directories(folder);
            const std::set<std::string> theirs = {"." + name + ".backup",
                                                  "." + name + ".old123",
                                                  "." + name + ".Ab12Cd",
                                                  "." + name + ".kestrin-save-",
                                                  "." + name + ".kestrin-save-Ab12Cd7",
                                                  "." + name + ".kestrin-save-ab-cde",
                                                  "." + name};
            for (const std::string& file : theirs) WriteFileBytes(folder + "/" + file, "the user's " + file);
            WriteFileBytes(folder + "/." + name + ".kestrin-save-Ab12Cd", "left by a killed save");
            // Only regular files are taken for leftovers.
            const std::string fifo = "." + name + ".kestrin-save-Fifo01";
            ASSERT_EQ(::mkfifo((folder + "/" + fifo).c_str(), 0600), 0);

            Save(target, path, u"first");   // creates the file
            Save(target, path, u"second");  // replaces it

            EXPECT_EQ(Saved(target, path), target.Is == Kind::PasswordFile ? "second" : "second\r\n");
            std::set<std::string> expected = theirs;
            expected.insert(name);
            expected.insert(fifo);
            EXPECT_EQ(Names(folder), expected);
            for (const std::string& file : theirs) EXPECT_EQ(ReadFileBytes(folder + "/" + file), "the user's " + file);
        }
    }
}

// Two saves of the same file at once (two Kestrins, or any two streams): the
// one that completes first leaves the other's temporary file alone, whether
// that one is still being written (a named temporary file) or already named
// and about to replace the target.
TEST(SafeSaves, ASaveThatCompletesLeavesARunningSaveAlone) {
    for (const bool unnamedFiles : {false, true}) {
        SCOPED_TRACE(unnamedFiles ? "between naming and rename" : "while writing");
        FaultyFileSystem fileSystem;
        fileSystem.NoUnnamedFiles = !unnamedFiles;
        ScratchDir dir;
        const std::string target = dir.File("t.dat");
        WriteFileBytes(target, "old content");
        const auto otherSave = [&] {
            TSafeFileStream other(target);
            Put(other, "the other save's content");
            other.Commit();
        };

        TSafeFileStream running(target);
        Put(running, "the running save's content");
        if (unnamedFiles)
            fileSystem.BeforeRename = otherSave;
        else
            otherSave();
        running.Commit();
        EXPECT_EQ(ReadFileBytes(target), "the running save's content");
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"t.dat"});
    }
}

// An unnamed temporary file gets its name once it is complete. Without /proc
// (a chroot, a small container) it cannot be named: the save goes through a
// named one instead. Any other failure to name it fails the save with the
// system's text and keeps the old file.
TEST(SafeSaves, AnUnnamedFileThatCannotBeNamed) {
    struct Case {
        int Error;
        const char* Outcome;  // the error's text, or "saved"
    };
    const Case cases[] = {
        {ENOENT, "saved"},
        {EIO, "Input/output error"},
        {EACCES, "Permission denied"},
    };
    for (const Case& c : cases) {
        for (const Target& target : kTargets) {
            SCOPED_TRACE(std::string(target.What) + ", " + c.Outcome);
            FaultyFileSystem fileSystem;
            fileSystem.NameError = c.Error;
            ScratchDir dir;
            const std::string path = dir.File(target.Path);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteFileBytes(path, "old content");
            std::string outcome = "saved";
            try {
                Save(target, path, u"new text");
            } catch (const EStreamError& error) {
                outcome = error.what();
            }
            if (c.Error == ENOENT) {
                EXPECT_EQ(outcome, "saved");
                EXPECT_EQ(Saved(target, path), target.Is == Kind::PasswordFile ? "new text" : "new text\r\n");
            } else {
                EXPECT_EQ(outcome, "Unable to create file \"" + path + "\": " + c.Outcome);
                EXPECT_EQ(ReadFileBytes(path), "old content");
            }
            EXPECT_EQ(Names(std::filesystem::path(path).parent_path()),
                      std::set<std::string>{std::filesystem::path(path).filename()});
        }
    }
}

// At start-up the data folder is cleared of what killed saves of any of its
// files left behind, under the same rule as after a save.
TEST(SafeSaves, StartUpClearsLeftoversOfEveryFileInTheFolder) {
    FaultyFileSystem fileSystem;
    fileSystem.NoUnnamedFiles = true;  // a running save's file has its name from the start
    ScratchDir dir;
    const std::set<std::string> leftovers = {".contend.dat.kestrin-save-Ab12Cd", ".senha_app.dat.kestrin-save-000000",
                                             ".contend.dat.before-restore.kestrin-save-zzzzzz"};
    const std::set<std::string> theirs = {".contend.dat.backup", ".kestrin-save-Ab12Cd",
                                          "contend.dat.kestrin-save-Ab12Cd", ".contend.dat.kestrin-save-ab-cde",
                                          ".contend.dat.kestrin-save-Ab12Cd7"};
    for (const std::string& file : leftovers) WriteFileBytes(dir.File(file), "left by a killed save");
    for (const std::string& file : theirs) WriteFileBytes(dir.File(file), "the user's " + file);
    TSafeFileStream running(dir.File("contend.dat"));
    Put(running, "a save still running");

    RemoveSaveLeftovers(dir.Path() + "/");

    std::set<std::string> expected = theirs;
    expected.insert(std::filesystem::path(running.TempName()).filename());
    EXPECT_EQ(Names(dir.Path()), expected);
    for (const std::string& file : theirs) EXPECT_EQ(ReadFileBytes(dir.File(file)), "the user's " + file);
}

}  // namespace
}  // namespace kestrin::test
