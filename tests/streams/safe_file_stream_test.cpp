// The safe file stream: a save replaces its target at once on Commit or not
// at all, follows links, keeps every file beside the target that is not its
// own, leaves a running save alone, and gets by without /proc.
#include "streams/safe_file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/content_codec.h"
#include "storage/master_password_file.h"
#include "streams/errors.h"
#include "tests/support/fake_memo.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scripted_dialogs.h"

namespace kestrin::test {
namespace {

using test::FakeMemo;
using test::FaultyFileSystem;
using test::Names;
using test::ReadFileBytes;
using test::ScratchDir;
using test::ScriptedDialogs;
using test::WriteFileBytes;

const std::string kPassword = "correct horse";
const std::string kKeyPhrase = "LuminaGateWord4567?";

void Put(TStream& stream, const std::string& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

TEST(SafeFileStream, CommitReplacesTheTargetAtOnce) {
    ScratchDir dir;
    const std::string target = dir.File("t.dat");
    WriteFileBytes(target, "old content");
    // A temporary file left by an earlier killed save does not stand in the
    // way, and a completed save clears it away.
    WriteFileBytes(dir.File(".t.dat.kestrin-save-AAAAAA"), "leftover");

    FaultyFileSystem fileSystem;  // no faults: it records the folders flushed
    const mode_t oldMask = ::umask(0);
    {
        TSafeFileStream stream(target);
        Put(stream, "new");
        Put(stream, " content");
        EXPECT_EQ(ReadFileBytes(target), "old content") << "the target changes only on Commit";
        if (stream.TempName().empty()) {
            // An unnamed temporary file: a kill now would leave nothing behind.
            EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"t.dat", ".t.dat.kestrin-save-AAAAAA"}));
        } else {
            EXPECT_EQ(std::filesystem::path(stream.TempName()).parent_path(), dir.Path());
            EXPECT_EQ(ReadFileBytes(stream.TempName()), "new content");
        }
        stream.Commit();
    }
    ::umask(oldMask);

    EXPECT_EQ(ReadFileBytes(target), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only whatever the umask";
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"t.dat"}));
    // The rename is made durable in the folder that holds the target.
    EXPECT_EQ(fileSystem.SyncedFolders, std::vector<std::string>{std::filesystem::canonical(dir.Path()).string()});
}

// Writes out of order (a seek back, a cut) are read back from the file as it
// ends up, not as the bytes were written.
TEST(SafeFileStream, WritesOutOfOrderAreCheckedAsTheFileEndsUp) {
    struct Case {
        const char* What;
        std::function<void(TSafeFileStream&)> Write;
        std::string Expected;
    };
    const Case cases[] = {
        {"a seek back over written bytes",
         [](TSafeFileStream& stream) {
             Put(stream, "0123456789abcdef");
             stream.Seek(0, TSeekOrigin::soBeginning);
             Put(stream, "NEWBYTES");
         },
         "NEWBYTES89abcdef"},
        {"a cut below what was written",
         [](TSafeFileStream& stream) {
             Put(stream, "0123456789abcdef");
             stream.SetSize(4);
         },
         "0123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchDir dir;
        const std::string target = dir.File("t.dat");
        WriteFileBytes(target, "old content");
        TSafeFileStream stream(target);
        c.Write(stream);
        stream.Commit();
        EXPECT_EQ(ReadFileBytes(target), c.Expected);
    }
}

TEST(SafeFileStream, WithoutCommitNothingChanges) {
    ScratchDir dir;
    WriteFileBytes(dir.File("existing.dat"), "old content");
    {
        TSafeFileStream stream(dir.File("existing.dat"));
        Put(stream, "abandoned");
    }
    {
        TSafeFileStream stream(dir.File("new.dat"));
        Put(stream, "abandoned");
    }
    EXPECT_EQ(ReadFileBytes(dir.File("existing.dat")), "old content");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"existing.dat"});
}

TEST(SafeFileStream, SymbolicLinksAreFollowedAndKept) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0700), 0);
    WriteFileBytes(dir.File("real/target.dat"), "old");
    ASSERT_EQ(::symlink("real/target.dat", dir.File("link.dat").c_str()), 0);
    ASSERT_EQ(::symlink("link.dat", dir.File("link-to-link.dat").c_str()), 0);
    ASSERT_EQ(::symlink("real/not-yet.dat", dir.File("dangling.dat").c_str()), 0);

    for (const char* name : {"link.dat", "link-to-link.dat", "dangling.dat"}) {
        TSafeFileStream stream(dir.File(name));
        EXPECT_EQ(stream.FileName(), dir.File(name));
        Put(stream, std::string("via ") + name);
        stream.Commit();
    }

    EXPECT_EQ(ReadFileBytes(dir.File("real/target.dat")), "via link-to-link.dat");
    EXPECT_EQ(ReadFileBytes(dir.File("real/not-yet.dat")), "via dangling.dat");
    for (const char* name : {"link.dat", "link-to-link.dat", "dangling.dat"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name))) << name;
    EXPECT_EQ(Names(dir.File("real")), (std::set<std::string>{"target.dat", "not-yet.dat"}));
}

std::string CreateErrorText(const std::string& path) {
    try {
        TSafeFileStream stream(path);
    } catch (const EFCreateError& error) {
        return error.what();
    }
    return "no error";
}

TEST(SafeFileStream, CreationFailuresNameThePathAsGiven) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
    const std::string missing = dir.File("missing/file.dat");
    EXPECT_EQ(CreateErrorText(missing), "Unable to create file \"" + missing + "\": No such file or directory");
    EXPECT_EQ(CreateErrorText(dir.File("folder")),
              "Unable to create file \"" + dir.File("folder") + "\": Is a directory");
    // Renaming over a device would replace the device node itself.
    EXPECT_NE(CreateErrorText("/dev/null"), "no error");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"folder"});
}

TEST(SafeFileStream, AFailedRenameIsReportedAndCleanedUp) {
    ScratchDir dir;
    const std::string target = dir.File("t.dat");
    std::optional<TSafeFileStream> stream(std::in_place, target);
    Put(*stream, "content");
    // Meanwhile something takes the name, and rename cannot replace it.
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    WriteFileBytes(dir.File("t.dat/inside"), "x");
    try {
        stream->Commit();
        FAIL() << "no error";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Unable to create file \"" + target + "\": ", 0), 0u) << error.what();
    }
    stream.reset();
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"t.dat"});
}

// ---- saves through the codec and the master password file -------------------------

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
