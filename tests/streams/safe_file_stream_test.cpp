// The safe file stream: a save replaces its target at once on Commit or not
// at all, follows links, names the path as given when it fails, and cleans
// up after a failed rename. (Saves of each kind of file through it are in
// tests/storage/safe_saves_test.cpp.)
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

#include "streams/errors.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"

namespace kestrin::test {
namespace {

using test::FaultyFileSystem;
using test::Names;
using test::ReadFileBytes;
using test::ScratchDir;
using test::WriteFileBytes;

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

}  // namespace
}  // namespace kestrin::test
