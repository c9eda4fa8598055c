// A save flushes its finished file before the rename and the folder after
// it: this executable is linked with fsync and rename wrapped (-Wl,--wrap),
// so that it sees the real calls of the save's file system, in their order.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "streams/safe_file_stream.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/scratch_dir.h"

namespace {

bool gWatching = false;
std::vector<std::string> gCalls;  // "fsync file <inode>", "fsync folder <inode>", "rename"

std::string Flushed(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "fsync of a bad descriptor";
    return std::string(S_ISDIR(st.st_mode) ? "fsync folder " : "fsync file ") + std::to_string(st.st_ino);
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __wrap_fsync(int fd) {
    if (gWatching) gCalls.push_back(Flushed(fd));
    return __real_fsync(fd);
}
int __wrap_rename(const char* from, const char* to) {
    if (gWatching) gCalls.push_back("rename");
    return __real_rename(from, to);
}
}

namespace kestrin::test {
namespace {

std::string Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "none";
}

TEST(SaveSync, TheFileIsFlushedBeforeTheRenameAndTheFolderAfterIt) {
    for (const bool unnamedFiles : {true, false}) {
        SCOPED_TRACE(unnamedFiles ? "unnamed temporary file" : "named temporary file");
        test::FaultyFileSystem fileSystem;
        fileSystem.NoUnnamedFiles = !unnamedFiles;
        test::ScratchDir dir;
        const std::string target = dir.File("doc.dat");
        test::WriteFileBytes(target, "old content");
        gCalls.clear();
        gWatching = true;
        {
            TSafeFileStream stream(target);
            stream.WriteBuffer("new content", 11);
            stream.Commit();
        }
        gWatching = false;
        // The renamed file keeps the temporary file's inode.
        const std::vector<std::string> expected = {"fsync file " + Inode(target), "rename",
                                                   "fsync folder " + Inode(dir.Path())};
        EXPECT_EQ(gCalls, expected);
    }
}

}  // namespace
}  // namespace kestrin::test
